// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTemporaryDir>

// Tests the details window's stored size and shown text; m_settingsNumber makes a new settings
// path in m_dir for each case, and m_dir removes the files at the end.
class DetailsDlgTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void normalCloseStoresTheSize_data();
    void normalCloseStoresTheSize();
    void maximisedCloseKeepsTheStoredSize();
    void nextWindowKeepsItsTopLeftAndTakesTheStoredSize();
    void widthAloneIsRestoredWhenHeightIsMissing();
    void showsTheDetailsReadOnlyUnderTheSetName();

private:
    QTemporaryDir m_dir;
    int m_settingsNumber = 0;
    std::string m_settingsPath;
};
