// SPDX-License-Identifier: GPL-3.0-or-later
// One binary for the dialog tests; the first argument names the test object to run, so each gets
// its own ctest entry.
#include "dialogtest.h"

#include "test_askdlg.h"
#include "test_detailsdlg.h"
#include "test_hyperlink.h"
#include "test_passworddlg.h"
#include "test_smalldialogs.h"

#include <cstring>
#include <memory>

namespace {

std::unique_ptr<QObject> MakeTests(const char* name)
{
    if (!std::strcmp(name, "AskDlgTest"))
        return std::make_unique<AskDlgTest>();
    if (!std::strcmp(name, "PasswordDlgTest"))
        return std::make_unique<PasswordDlgTest>();
    if (!std::strcmp(name, "DetailsDlgTest"))
        return std::make_unique<DetailsDlgTest>();
    if (!std::strcmp(name, "HyperLinkTest"))
        return std::make_unique<HyperLinkTest>();
    if (!std::strcmp(name, "SmallDialogsTest"))
        return std::make_unique<SmallDialogsTest>();
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    return quillet::test::RunNamedTestObject(argc, argv, MakeTests);
}
