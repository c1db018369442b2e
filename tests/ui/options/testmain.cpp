// One binary for the options dialog tests; the first argument names the test object to run, so
// each gets its own ctest entry.
#include "dialogtest.h"

#include "test_optionsdlg.h"
#include "test_optionspages.h"

#include <cstdio>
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
