// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "repair/parsettings.h"

#include <string>

namespace quillet {

// The marker file of a record: its marker base followed by ".qlt".
std::string MarkerPath(const ParSettings& record);

// Reads the flag of the record's marker file into `record`; any failure leaves the flag clear and
// is reported as a detail line under `key` (a wrong version shows a message box instead).
void ReadMarker(ParSettings& record, const std::string& key);

// Creates or replaces the record's marker file: version 1, the flag byte, the text list. Below
// `root` (the monitor directory) its folder is reached without following a link.
void WriteMarker(const ParSettings& record, const std::string& key, const std::string& root = std::string());

} // namespace quillet
