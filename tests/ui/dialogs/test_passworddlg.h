// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Tests what the password dialog returns on OK and on cancelling, and that it hides the
// characters.
class PasswordDlgTest : public QObject {
    Q_OBJECT
private slots:
    void okReturnsWhatWasTypedUpToTheLimit_data();
    void okReturnsWhatWasTypedUpToTheLimit();
    void cancelReturnsNothing();
    void charactersAreHiddenAndThePromptIsShown();
};
