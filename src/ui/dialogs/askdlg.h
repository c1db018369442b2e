// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quillet::ui {

// A question with two answer buttons, Cancel and "Do not ask me this again". No button is the
// default, so a stray Enter never answers; the second answer has the focus when it opens.
class AskDlg : public QDialog {
public:
    explicit AskDlg(QWidget* parent = nullptr);

    void SetAskTitle(const QString& title);
    void SetQuestionText(const QString& question);
    void SetButtonTexts(const QString& first, const QString& second);

    // Meaningful only after the dialog ended with Accepted.
    int ChosenButton() const { return m_chosen; }
    bool DontAskAgain() const { return m_dontAskAgain; }

private:
    void Answer(int button);

    QLabel* m_question = nullptr;
    QCheckBox* m_dontAsk = nullptr;
    QPushButton* m_first = nullptr;
    QPushButton* m_second = nullptr;
    QPushButton* m_cancel = nullptr;
    int m_chosen = 0;
    bool m_dontAskAgain = false;
};

} // namespace quillet::ui
