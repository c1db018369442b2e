// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// The pages on their own: enabling rules, list selection, browsing from a template.
class OptionsPagesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void enablingRules_data();
    void enablingRules();
    void storedTextSelection_data();
    void storedTextSelection();
    void programPageShowsStoredTexts();
    void browseStartsWithoutPlaceholders_data();
    void browseStartsWithoutPlaceholders();
};
