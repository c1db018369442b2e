// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace quillet::test {

// The folder of real files made by other software for one kind ("rar", "par2"): the environment's
// QUILLET_RAR_CORPUS, QUILLET_PAR2_CORPUS, ... when set, else shared/corpus/<kind> beside the
// project's folder, as CI lays it out. No trailing separator.
std::string CorpusDir(const std::string& kind);

// Whether that folder (or the named folder inside it) exists; suites skip without it.
bool HaveCorpus(const std::string& kind, const std::string& sub = "");

} // namespace quillet::test
