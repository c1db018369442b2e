// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the dialog tests: a private settings file and runtime directory for the whole binary,
// and a way to act on a modal dialog once its event loop runs.
#include "support/privateenvironment.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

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

// The main of a test binary whose first argument names the test object to run, so that each
// object gets its own ctest entry; `make` gives the object for a name, or nothing.
inline int RunNamedTestObject(int argc, char** argv, std::unique_ptr<QObject> (*make)(const char* name))
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TESTOBJECT [Qt Test options]\n", argv[0]);
        return 2;
    }
    const PrivateEnvironment environment;
    if (!environment.Ready())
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
    return status;
}

} // namespace quillet::test
