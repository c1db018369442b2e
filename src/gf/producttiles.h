// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A repair adds many inputs into many outputs. Taking one input at a time through every output
// streams all outputs through memory once per input; cutting the byte range into tiles and passing
// a group of inputs through each tile of an output keeps that tile in the caches meanwhile.

#include <cstddef>
#include <functional>
#include <future>

namespace quillet {

// Runs apply(output, input, begin, end) for every output below `outputs` and every input below
// `inputs`, over [0, bytes) cut into tiles whose bounds are multiples of `align` (except the end).
// Tiles are shared out over the cores (ParallelRanges); within a tile, one output takes every input
// before the next output starts. apply must give the same result whatever the cut and order (XOR
// accumulation does).
void ForEachProductTile(std::size_t outputs, std::size_t inputs, std::size_t bytes, std::size_t align,
                        const std::function<void(std::size_t, std::size_t, std::size_t, std::size_t)>& apply);

using ProductFunction = std::function<void(std::size_t, std::size_t, std::size_t, std::size_t)>;

// One ForEachProductTile at a time on a thread of its own, so that the caller can read the next
// inputs meanwhile. Start waits for the products before; so does the destructor.
class BackgroundProducts {
public:
    BackgroundProducts() = default;
    ~BackgroundProducts();
    BackgroundProducts(const BackgroundProducts&) = delete;
    BackgroundProducts& operator=(const BackgroundProducts&) = delete;

    // Without a thread to be had, runs the products before returning.
    void Start(std::size_t outputs, std::size_t inputs, std::size_t bytes, std::size_t align, ProductFunction apply);
    // Returns once the products started last are done; rethrows what apply threw.
    void Wait();

private:
    std::future<void> m_running;
};

} // namespace quillet
