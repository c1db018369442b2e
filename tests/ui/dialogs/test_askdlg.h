// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Qt Test calls the private slots, running answers() once per row of answers_data().
class AskDlgTest : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void secondAnswerHasTheFocusAndTabGoesBackwards();
    void enterOnTheCheckBoxDoesNotAnswer();
};
