// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Tests the small dialogs' texts and that the dialogs' controls are named.
class SmallDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void commandLineHelpShowsTheTextAndOk();
    void messageBoxShowsTextLiterally();
    void everyControlIsNamed_data();
    void everyControlIsNamed();
};
