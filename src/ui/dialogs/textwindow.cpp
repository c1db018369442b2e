// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/textwindow.h"

#include "ui/dialogs/dialogutil.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSizeGrip>
#include <QVBoxLayout>

namespace quillet::ui {

namespace {

// The designed window is about 303 x 177 dialog units.
constexpr int kDefaultWidth = 455;
constexpr int kDefaultHeight = 290;

} // namespace

TextWindowParts BuildTextWindow(QDialog* dialog, const QString& textObjectName, const QString& textAccessibleName)
{
    dialog->setSizeGripEnabled(true);
    dialog->setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    TextWindowParts parts;
    parts.text = new QPlainTextEdit(dialog);
    parts.text->setObjectName(textObjectName);
    parts.text->setAccessibleName(textAccessibleName);
    parts.text->setReadOnly(true);
    // Lines keep their length; long ones scroll sideways.
    parts.text->setLineWrapMode(QPlainTextEdit::NoWrap);
    parts.text->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    parts.text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    parts.close = new QPushButton(QDialog::tr("&Close"), dialog);
    parts.close->setObjectName(QStringLiteral("close"));
    parts.close->setDefault(true);
    QObject::connect(parts.close, &QPushButton::clicked, dialog, &QDialog::accept);

    // The text fills the window above the button; the button sits 2 pixels from the right and
    // bottom edges and 5 pixels of its row lie between it and the text.
    auto* buttonRow = new QHBoxLayout;
    parts.buttonRow = buttonRow;
    buttonRow->setContentsMargins(0, 0, 2, 2);
    buttonRow->addStretch(1);
    buttonRow->addWidget(parts.close);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(parts.text, 1);
    layout->addLayout(buttonRow);

    if (auto* grip = dialog->findChild<QSizeGrip*>()) {
        grip->setObjectName(QStringLiteral("sizeGrip"));
        grip->setAccessibleName(QDialog::tr("Resize"));
    }
    dialog->resize(kDefaultWidth, kDefaultHeight);
    parts.close->setFocus();
    NameForAccessibility(dialog);
    return parts;
}

} // namespace quillet::ui
