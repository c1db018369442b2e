#pragma once

// Shared by the dialog tests: a private settings file and runtime directory for the whole binary,
// and a way to act on a modal dialog once its event loop runs.
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace quillet::test {

// Polls until a modal widget other than `below` is active, then runs `action` on it. The action
// must end the dialog; checks belong after the modal call returns, so a failing check never leaves
// a dialog open.
inline void WhenModalOpens(std::function<void(QWidget*)> action, QWidget* below = nullptr)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    auto started = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, started, action, below] {
        QWidget* modal = QApplication::activeModalWidget();
        // Give up after about 10 s; the modal call then hangs visibly in the test's time-out.
        if ((!modal || modal == below) && ++*started < 2000)
            return;
        timer->stop();
        timer->deleteLater();
        if (modal && modal != below)
            action(modal);
    });
    timer->start();
}

template <typename T>
T* Child(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QString::fromLatin1(name));
}

// Creates the private environment: settings, runtime and data directories below a fresh
// temporary directory. Returns that directory, empty on failure.
inline std::string MakePrivateEnvironment()
{
    const char* base = std::getenv("TMPDIR");
    std::string root = std::string(base && *base ? base : "/tmp") + "/quillet-ui-XXXXXX";
    if (!::mkdtemp(root.data()))
        return {};
    for (const char* sub : {"/config", "/data", "/runtime"})
        std::filesystem::create_directories(root + sub);
    ::chmod((root + "/runtime").c_str(), 0700);
    ::setenv("QUILLET_CONFIG", (root + "/config/Quillet.conf").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    return root;
}

// The main of a test binary whose first argument names the test object to run, so that each
// object gets its own ctest entry; `make` gives the object for a name, or nothing.
inline int RunNamedTestObject(int argc, char** argv, std::unique_ptr<QObject> (*make)(const char* name))
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TESTOBJECT [Qt Test options]\n", argv[0]);
        return 2;
    }
    const std::string root = MakePrivateEnvironment();
    if (root.empty())
        return 2;
    const char* objectName = argv[1];
    argv[1] = argv[0];
    int status = 2;
    {
        int qtArgc = argc - 1;
        QApplication app(qtArgc, argv + 1);
        if (std::unique_ptr<QObject> tests = make(objectName))
            status = QTest::qExec(tests.get(), qtArgc, argv + 1);
        else
            std::fprintf(stderr, "no test object %s\n", objectName);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}

} // namespace quillet::test
