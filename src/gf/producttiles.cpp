// SPDX-License-Identifier: GPL-3.0-or-later
#include "gf/producttiles.h"

#include "gf/multiplyadd.h"

#include <algorithm>
#include <system_error>
#include <utility>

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

BackgroundProducts::~BackgroundProducts()
{
    // What it threw no longer matters to anyone; the buffers it reads must outlive it.
    if (m_running.valid())
        m_running.wait();
}

void BackgroundProducts::Start(std::size_t outputs, std::size_t inputs, std::size_t bytes, std::size_t align,
                               ProductFunction apply)
{
    Wait();
    auto run = [=, apply = std::move(apply)] { ForEachProductTile(outputs, inputs, bytes, align, apply); };
    try {
        m_running = std::async(std::launch::async, run);
    } catch (const std::system_error&) {
        run();
    }
}

void BackgroundProducts::Wait()
{
    if (m_running.valid())
        m_running.get();
}

} // namespace quillet
