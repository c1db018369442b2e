#pragma once

#include <string>

namespace quillet {

// Moves a file or a directory (with everything in it) to the freedesktop.org trash. False when it
// could not: the item stays where it was.
bool MoveToTrash(const std::string& path);

} // namespace quillet
