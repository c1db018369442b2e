// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace quillet::ui {

// "Enter Password": the caller's prompt over one edit with hidden characters. OK is the default.
class CGetPasswordDlg : public QDialog {
public:
    explicit CGetPasswordDlg(QWidget* parent = nullptr);

    void SetPromptText(const QString& prompt);
    // In characters; values below 1 leave the edit's own limit.
    void SetMaxPasswordLength(int length);

    // The text the edit held when OK was pressed.
    QString EnteredPassword() const { return m_entered; }

    void accept() override;

private:
    QLabel* m_prompt = nullptr;
    QLineEdit* m_edit = nullptr;
    QString m_entered;
};

} // namespace quillet::ui
