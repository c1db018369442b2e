// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QDialog;
class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;
class QString;

namespace quillet::ui {

struct TextWindowParts {
    QPlainTextEdit* text = nullptr;
    QPushButton* close = nullptr;
    QHBoxLayout* buttonRow = nullptr; // where a window adds its own controls, left of Close
};

// Fills `dialog` as a resizable window of read-only, unwrapped text with a "&Close" button (the
// default one, which accepts) in its bottom-right corner, at the default size of such windows, and
// names its controls for accessibility. Used by the details and new-version windows.
TextWindowParts BuildTextWindow(QDialog* dialog, const QString& textObjectName, const QString& textAccessibleName);

} // namespace quillet::ui
