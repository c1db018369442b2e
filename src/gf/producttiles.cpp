#include "gf/producttiles.h"

#include "gf/multiplyadd.h"

#include <algorithm>

namespace quillet {

namespace {

// One output tile stays in the first-level cache while the group's input tiles pass through it.
constexpr std::size_t kTileBytes = 16u << 10;

} // namespace

void ForEachProductTile(std::size_t outputs, std::size_t inputs, std::size_t bytes, std::size_t align,
                        const std::function<void(std::size_t, std::size_t, std::size_t, std::size_t)>& apply)
{
    if (outputs == 0 || inputs == 0)
        return;
    align = std::max<std::size_t>(align, 1);
    const std::size_t tile = std::max(kTileBytes / align, std::size_t{1}) * align;
    ParallelRanges(bytes, align, [&](std::size_t begin, std::size_t end) {
        for (std::size_t from = begin; from < end; from += tile) {
            const std::size_t to = std::min(end, from + tile);
            for (std::size_t output = 0; output < outputs; ++output)
                for (std::size_t input = 0; input < inputs; ++input)
                    apply(output, input, from, to);
        }
    });
}

} // namespace quillet
