// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quillet {

// A small message box per thread, addressed by thread identifier: what the scanner waits on for the
// window's acknowledgement of a found set.
void PostThreadMessage(int threadId, int message);

// Blocks the calling thread until `message` arrives in its own box; other messages are discarded.
void WaitForThreadMessage(int message);

} // namespace quillet
