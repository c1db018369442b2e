// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace quillet {

// The record of one processing run that a verified-set marker file stores.
struct ParSettings {
    bool verified = false;        // the flag: the set has been verified
    std::string markerBase;       // directory + base name; the marker is markerBase + ".qlt"
    std::string baseName;         // the "%s" of the non-RAR directory template
    std::vector<std::string> texts; // always empty when written
};

} // namespace quillet
