// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "repair/parrepairer.h"

#include <functional>
#include <memory>
#include <string>

namespace quillet {

// The engine that serves a describing file, by its upper-cased extension: "PAR2", "PAR", "SFV" or
// "MD5". Any other extension gives none.
std::unique_ptr<IParRepairer> MakeEngine(const std::string& upperExtension, const std::string& setKey);

// Tests put their own engines in; an empty function restores the real ones.
using EngineFactory = std::function<std::unique_ptr<IParRepairer>(const std::string& upperExtension,
                                                                  const std::string& setKey)>;
void SetEngineFactoryForTesting(EngineFactory factory);

} // namespace quillet
