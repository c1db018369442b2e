// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settingsstore.h"
#include "ui/options/pages.h"

#include <QCheckBox>
#include <QGridLayout>

namespace quillet::ui {

namespace {

// Shows the file processing settings as tick boxes and writes them back on Apply. The constructor
// takes the ticks from the settings, and each of the two delete boxes enables or disables the
// recycle bin box beneath it. Until Apply runs, changes live only in the widgets.
constexpr int kIndent = 20;

QCheckBox* Box(QWidget* page, const char* name, const QString& text, bool ticked)
{
    auto* box = Named(new QCheckBox(text, page), name, text);
    box->setChecked(ticked);
    return box;
}

// A disabled box keeps its tick, which is saved all the same.
void Governs(QCheckBox* upper, QCheckBox* lower)
{
    lower->setEnabled(upper->isChecked());
    QObject::connect(upper, &QCheckBox::toggled, lower, &QCheckBox::setEnabled);
}

} // namespace

FilePage::FilePage(SettingsStore& settings, QWidget* parent)
    : OptionsPage(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("FilePage"));
    setAccessibleName(tr("File Processing"));
    const QString recycle = QStringLiteral("Delete to Recycle Bin");
    m_deleteWhenDone = Box(this, "deleteWhenDone", QStringLiteral("Delete PAR/RAR files when done"),
                           settings.DeleteWhenDone());
    m_useRecycleBin = Box(this, "useRecycleBin", recycle, settings.UseRecycleBin());
    m_deleteDirs = Box(this, "deleteDirsWhenDone", QStringLiteral("Delete empty directories when done"),
                       settings.DeleteDirsWhenDone());
    m_dirsRecycleBin = Box(this, "emptyDirsUseRecycleBin", recycle, settings.EmptyDirsUseRecycleBin());
    // Both recycle bin boxes have the same caption, so this one gets a name of its own, "Delete to
    // Recycle Bin (directories)", for a screen reader to tell them apart.
    m_dirsRecycleBin->setAccessibleName(recycle + tr(" (directories)"));
    m_recurse = Box(this, "recurseMonitorDir", QStringLiteral("Check subfolders of monitored directory"),
                    settings.RecurseMonitorDir());
    m_moveNonRar = Box(this, "moveNonRar", QStringLiteral("Move extra files to done directory after unRARing"),
                       settings.MoveNonRar());
    // Called after the ticks are set, since the lower box takes its first enabled state from the
    // upper one; later changes arrive through the toggled signal.
    Governs(m_deleteWhenDone, m_useRecycleBin);
    Governs(m_deleteDirs, m_dirsRecycleBin);

    auto* layout = new QGridLayout(this);
    // Columns 0 and 2 serve as indents: the upper boxes start in them and span two columns, while
    // the boxes they govern sit in columns 1 and 3, at least 20 pixels further in.
    layout->setColumnMinimumWidth(0, kIndent);
    layout->setColumnMinimumWidth(2, kIndent);
    layout->addWidget(m_deleteWhenDone, 0, 0, 1, 2);
    layout->addWidget(m_useRecycleBin, 1, 1);
    layout->addWidget(m_deleteDirs, 0, 2, 1, 2);
    layout->addWidget(m_dirsRecycleBin, 1, 3);
    layout->addWidget(m_recurse, 2, 0, 1, 4);
    layout->addWidget(m_moveNonRar, 3, 0, 1, 4);
    // Row 4 is empty and takes the spare height, which keeps the boxes together at the top.
    layout->setRowStretch(4, 1);
}

// Saves all six ticks, changed or not, including those of boxes that are disabled at the moment.
void FilePage::Apply()
{
    m_settings.SetDeleteWhenDone(m_deleteWhenDone->isChecked());
    m_settings.SetRecurseMonitorDir(m_recurse->isChecked());
    m_settings.SetMoveNonRar(m_moveNonRar->isChecked());
    m_settings.SetUseRecycleBin(m_useRecycleBin->isChecked());
    m_settings.SetDeleteDirsWhenDone(m_deleteDirs->isChecked());
    m_settings.SetEmptyDirsUseRecycleBin(m_dirsRecycleBin->isChecked());
}

} // namespace quillet::ui
