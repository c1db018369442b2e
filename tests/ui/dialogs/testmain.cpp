// One binary for the dialog tests; the first argument names the test object to run, so each gets
// its own ctest entry.
#include "dialogtest.h"

#include "test_askdlg.h"
#include "test_detailsdlg.h"
#include "test_hyperlink.h"
#include "test_passworddlg.h"
#include "test_smalldialogs.h"

#include <cstdio>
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TESTOBJECT [Qt Test options]\n", argv[0]);
        return 2;
    }
    const std::string root = quillet::test::MakePrivateEnvironment();
    if (root.empty())
        return 2;
    const char* objectName = argv[1];
    argv[1] = argv[0];
    int status = 2;
    {
        int qtArgc = argc - 1;
        QApplication app(qtArgc, argv + 1);
        if (std::unique_ptr<QObject> tests = MakeTests(objectName))
            status = QTest::qExec(tests.get(), qtArgc, argv + 1);
        else
            std::fprintf(stderr, "no test object %s\n", objectName);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
