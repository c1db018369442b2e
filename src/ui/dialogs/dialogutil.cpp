// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/dialogutil.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace quillet::ui {

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString WithoutMnemonic(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Drops the mark and keeps the character after it, so "R&&D" gives "R&D". An ampersand at
        // the very end has nothing to mark and stays.
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

void NameForAccessibility(QWidget* dialog)
{
    if (dialog->accessibleName().isEmpty())
        dialog->setAccessibleName(dialog->windowTitle().trimmed().isEmpty() ? dialog->objectName()
                                                                            : dialog->windowTitle());
    const auto children = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // Buttons are handled before the test for an existing name, so a new caption replaces the
        // old name.
        if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            button->setAccessibleName(WithoutMnemonic(button->text()));
            continue;
        }
        if (!child->accessibleName().isEmpty())
            continue;
        auto* label = qobject_cast<QLabel*>(child);
        // A label treats an ampersand as a mnemonic only when it has a buddy; otherwise the
        // ampersand is part of the text.
        if (label && !label->text().isEmpty())
            child->setAccessibleName(label->buddy() ? WithoutMnemonic(label->text()) : label->text());
        else
            child->setAccessibleName(child->objectName());
    }
}

} // namespace quillet::ui
