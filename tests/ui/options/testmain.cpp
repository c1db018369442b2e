// SPDX-License-Identifier: GPL-3.0-or-later
// One binary for the options dialog tests; the first argument names the test object to run, so
// each gets its own ctest entry.
#include "dialogtest.h"

#include "test_optionsdlg.h"
#include "test_optionspages.h"

#include <cstring>
#include <memory>

namespace {

std::unique_ptr<QObject> MakeTests(const char* name)
{
    if (!std::strcmp(name, "OptionsDlgTest"))
        return std::make_unique<OptionsDlgTest>();
    if (!std::strcmp(name, "OptionsPagesTest"))
        return std::make_unique<OptionsPagesTest>();
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    return quillet::test::RunNamedTestObject(argc, argv, MakeTests);
}
