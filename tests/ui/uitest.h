// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the window's Qt tests: a private settings file and XDG directories per test program,
// a window whose questions the test answers, and rows added as found sets would add them.
#include "app/mainlist.h"
#include "app/quilletapp.h"
#include "control/session.h"
#include "support/privateenvironment.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace quillet::test {

// What the window asked and opened; confirmations answer `yes`.
struct Answers {
    bool yes = true;
    std::vector<std::string> confirmations;
    std::vector<std::string> opened;
    bool openWorks = true; // whether the desktop could open what was asked
    std::vector<std::string> messages;
    std::vector<std::string> details; // "title|text"
    std::vector<AskRequest> questions;
    AskAnswer ask{true, 2, false};
    std::optional<std::string> folder;
    std::function<bool()> options = [] { return false; }; // the options dialog; true for OK
};

inline ui::WindowDialogs AnsweringDialogs(Answers& a)
{
    ui::WindowDialogs d;
    d.message = [&a](const std::string& text, const std::string& caption) { a.messages.push_back(caption + "|" + text); };
    d.ask = [&a](const AskRequest& request) {
        a.questions.push_back(request);
        return a.ask;
    };
    d.password = [](const std::string&, int) { return std::optional<std::string>(); };
    d.details = [&a](const std::string& title, const std::string& text) { a.details.push_back(title + "|" + text); };
    d.confirm = [&a](const std::string& text, bool) {
        a.confirmations.push_back(text);
        return a.yes;
    };
    d.pickFolder = [&a](const std::string&) { return a.folder; };
    d.open = [&a](const std::string& path) {
        a.opened.push_back(path);
        return a.openWorks;
    };
    d.options = [&a] { return a.options(); };
    return d;
}

// A window over the program's settings (emptied first) that answers through `answers`.
struct TestWindow {
    Answers answers;
    std::unique_ptr<ui::MainWindow> window;

    // `prepare` writes settings the window reads when it is made.
    explicit TestWindow(const std::function<void(SettingsStore&)>& prepare = {})
    {
        std::filesystem::remove(TheApp().Settings().Path());
        TheApp().Paused() = false;
        if (prepare)
            prepare(TheApp().Settings());
        window = std::make_unique<ui::MainWindow>(TheApp().Settings(), TheApp().Paused());
        window->SetDialogs(AnsweringDialogs(answers));
    }
    MainList& List() { return window->GetSession().List(); }
    ui::MainWindow* operator->() { return window.get(); }

    // A row as a found set gives it, with the given status text and state.
    int AddRow(const std::string& name, const std::string& statusText, WorkStatus status, bool inProgress = false,
               const std::string& directory = "/nowhere/")
    {
        auto set = MakeWorkSet(name, directory, directory.substr(0, directory.size() - 1), {}, {});
        set->status = status;
        set->inProgress = inProgress;
        const int row = List().Append(std::move(set));
        List().SetStatus(row, statusText);
        return row;
    }
    void Select(const std::vector<int>& rows)
    {
        window->List()->clearSelection();
        for (int row : rows)
            window->List()->selectionModel()->select(window->List()->model()->index(row, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    std::vector<std::string> Keys()
    {
        std::vector<std::string> keys;
        for (int row = 0; row < List().Count(); ++row)
            keys.push_back(List().Key(row));
        return keys;
    }
};

// Private directories for the whole program, then the Qt test run.
inline int RunUiTests(int argc, char** argv, QObject& tests)
{
    const PrivateEnvironment environment;
    if (!environment.Ready())
        return 2;
    QApplication app(argc, argv);
    return QTest::qExec(&tests, argc, argv);
}

} // namespace quillet::test

#define QUILLET_UI_TEST_MAIN(Class)                                                                         \
    int main(int argc, char** argv)                                                                         \
    {                                                                                                       \
        Class tests;                                                                                        \
        return quillet::test::RunUiTests(argc, argv, tests);                                                \
    }
