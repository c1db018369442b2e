// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace quillet {
class SettingsStore;
}

namespace quillet::ui {

// The details log of one set: read-only, resizable, "Close" at the bottom right. Its size (inside
// the frame) is remembered in "DetailsWidth"/"DetailsHeight" unless the window is closed maximised.
class DetailsDlg : public QDialog {
public:
    DetailsDlg(SettingsStore& settings, QWidget* parent = nullptr);

    void SetDetailsTitle(const QString& title);
    void SetDetailsText(const QString& text);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void RestoreSize();
    void StoreSize();

    SettingsStore& m_settings;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_close = nullptr;
    QCheckBox* m_wrap = nullptr;
    bool m_sizeRestored = false;
};

} // namespace quillet::ui
