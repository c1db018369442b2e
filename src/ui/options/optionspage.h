// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

namespace quillet::ui {

// One page of the options dialog. The host creates a page the first time it is shown, which is
// when the page copies the settings into its controls.
class OptionsPage : public QWidget {
public:
    using QWidget::QWidget;

    // True when the controls may be saved; may ask or tell the user first.
    virtual bool Validate() { return true; }
    // Writes the controls to the settings.
    virtual void Apply() = 0;
};

// Gives a control its object name and the name assistive tools read.
template <typename W>
W* Named(W* widget, const char* objectName, const QString& accessibleName)
{
    widget->setObjectName(QString::fromLatin1(objectName));
    widget->setAccessibleName(accessibleName);
    return widget;
}

} // namespace quillet::ui
