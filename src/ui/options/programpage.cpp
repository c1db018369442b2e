// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settingsstore.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/dialogutil.h"
#include "ui/options/pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <cstdlib>

namespace quillet::ui {

namespace {

// Builds the program page, keeps dependent controls in step, checks the input on OK and writes it
// back. The constructor copies the settings into the controls, with list entries chosen by
// SelectStoredText, and then connects the signals that enable or disable the restart delay and the
// close-to-tray box. Validate refuses a delay out of range and asks before accepting realtime
// priority. Apply then stores every control and runs the priority callback.
constexpr int kIndent = 20;

std::string ToUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QComboBox* List(QWidget* page, const char* name, const QString& label, const QStringList& items)
{
    auto* list = Named(new QComboBox(page), name, label);
    list->addItems(items);
    return list;
}

QLabel* Caption(QWidget* page, const char* name, const QString& text, QWidget* buddy)
{
    auto* label = Named(new QLabel(text, page), name, text);
    label->setBuddy(buddy);
    return label;
}

// Yes only for Yes; No, Cancel and the close box keep the dialog open.
bool ConfirmRealtime(QWidget* parent)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Are you sure?"),
                    QStringLiteral("Are you sure? This priority setting may cause your system to respond slowly!"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setAccessibleName(box.windowTitle());
    for (auto [button, name] : {std::pair{QMessageBox::Yes, "yes"}, std::pair{QMessageBox::No, "no"},
                                std::pair{QMessageBox::Cancel, "cancel"}}) {
        // These pointers are valid because the same three buttons were requested in the
        // constructor above.
        QAbstractButton* control = box.button(button);
        control->setObjectName(QString::fromLatin1(name));
        control->setAccessibleName(WithoutMnemonic(control->text()));
    }
    return box.exec() == QMessageBox::Yes;
}

} // namespace

void SelectStoredText(QComboBox* list, const QString& stored)
{
    // Cleared first, so that an earlier selection does not survive when nothing matches.
    list->setCurrentIndex(-1);
    const int count = list->count();
    // Every text starts with the empty string, so without this return the second item would be
    // picked.
    if (stored.isEmpty())
        return;
    for (int step = 1; step <= count; ++step) {
        // With six items the steps visit 1, 2, 3, 4, 5 and then 0. An empty list never enters the
        // loop, so there is no modulo by zero.
        const int index = step % count;
        if (list->itemText(index).startsWith(stored, Qt::CaseInsensitive)) {
            list->setCurrentIndex(index);
            return;
        }
    }
}

long ParseDelay(const std::string& text)
{
    // "30s" gives 30 and "abc" gives 0. A number too large for long is clamped to its limit, which
    // Validate then rejects.
    return std::strtol(text.c_str(), nullptr, 10);
}

ProgramPage::ProgramPage(SettingsStore& settings, std::function<void()> applyPriority, QWidget* parent)
    : OptionsPage(parent)
    , m_settings(settings)
    , m_applyPriority(std::move(applyPriority))
{
    setObjectName(QStringLiteral("ProgramPage"));
    setAccessibleName(tr("Program"));
    m_priority = List(this, "priority", QStringLiteral("Set Process Priority:"),
                      {"Realtime", "High", "Above Normal", "Normal", "Below Normal", "Idle"});
    SelectStoredText(m_priority, FromUtf8(settings.Priority()));
    m_delay = Named(new QLineEdit(this), "restartDelay", QStringLiteral("Restart Delay:"));
    // The pattern also matches empty text, so the field can be cleared while typing; Validate
    // reads that as 0 and refuses it. The edit owns the validator.
    m_delay->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_delay));
    // The stored text is shown as it is, even when it is not all digits; the check on OK reads it.
    m_delay->setText(FromUtf8(settings.RestartDelay()));
    m_doneScan = List(this, "doneScan", QStringLiteral("When done scanning:"),
                      {"Restart", "Do Nothing", "Beep", "Shutdown System", "Close Quillet"});
    SelectStoredText(m_doneScan, FromUtf8(settings.DoneScan()));
    m_delayLabel = Caption(this, "restartDelayLabel", QStringLiteral("Restart Delay:"), m_delay);
    m_seconds = Named(new QLabel(QStringLiteral("seconds"), this), "secondsLabel", QStringLiteral("seconds"));
    // Sets the first state by hand, since the signal is not connected yet. It uses the list, the
    // edit and both labels, so all four must exist by now.
    UpdateRestartDelay();
    m_minToTray = Named(new QCheckBox(QStringLiteral("Minimize to System Tray"), this), "minSysTray",
                        QStringLiteral("Minimize to System Tray"));
    m_closeToTray = Named(new QCheckBox(QStringLiteral("Close to System Tray"), this), "closeToTray",
                          QStringLiteral("Close to System Tray"));
    m_minToTray->setChecked(settings.MinSysTray());
    // The toggled connection is made further down and reports later changes only, so the starting
    // state is set here.
    m_closeToTray->setEnabled(m_minToTray->isChecked());
    m_closeToTray->setChecked(settings.CloseToTray());
    m_versionCheck = List(this, "checkForNewVersion", QStringLiteral("Check for new version:"),
                          {"Weekly", "Monthly", "Yearly", "Never"});
    SelectStoredText(m_versionCheck, FromUtf8(settings.CheckForNewVersion()));
    m_keepInFocus = Named(new QCheckBox(QStringLiteral("Keep currently processing item in focus"), this),
                          "keepWorkItemInFocus", QStringLiteral("Keep currently processing item in focus"));
    m_keepInFocus->setChecked(settings.KeepWorkItemInFocus());

    connect(m_doneScan, &QComboBox::currentIndexChanged, this, &ProgramPage::UpdateRestartDelay);
    connect(m_minToTray, &QCheckBox::toggled, m_closeToTray, &QCheckBox::setEnabled);

    auto* layout = new QGridLayout(this);
    // Column 0 is the indent: the delay label and the close-to-tray box start in column 1 to show
    // that they depend on the row above, while the other captions span both columns.
    layout->setColumnMinimumWidth(0, kIndent);
    layout->addWidget(Caption(this, "priorityLabel", QStringLiteral("Set Process Priority:"), m_priority), 0, 0, 1, 2);
    layout->addWidget(m_priority, 0, 2, 1, 2);
    layout->addWidget(Caption(this, "doneScanLabel", QStringLiteral("When done scanning:"), m_doneScan), 1, 0, 1, 2);
    layout->addWidget(m_doneScan, 1, 2, 1, 2);
    layout->addWidget(m_delayLabel, 2, 1);
    layout->addWidget(m_delay, 2, 2);
    layout->addWidget(m_seconds, 2, 3);
    layout->addWidget(Caption(this, "checkForNewVersionLabel", QStringLiteral("Check for new version:"),
                              m_versionCheck), 3, 0, 1, 2);
    layout->addWidget(m_versionCheck, 3, 2, 1, 2);
    layout->addWidget(m_minToTray, 4, 0, 1, 4);
    layout->addWidget(m_closeToTray, 5, 1, 1, 3);
    layout->addWidget(m_keepInFocus, 6, 0, 1, 4);
    // Row 7 and column 4 hold nothing and take up the spare space.
    layout->setRowStretch(7, 1);
    layout->setColumnStretch(4, 1);
}

void ProgramPage::UpdateRestartDelay()
{
    // Compares with the item text given in the constructor, so the two strings must be changed
    // together; the same goes for "Realtime" in Validate.
    const bool restart = m_doneScan->currentText() == QLatin1String("Restart");
    m_delayLabel->setEnabled(restart);
    m_delay->setEnabled(restart);
    m_seconds->setEnabled(restart);
}

bool ProgramPage::Validate()
{
    // The delay is checked whatever action is chosen, even while its field is disabled. 1 and
    // 999999 pass, 0 and 1000000 do not.
    const long delay = ParseDelay(ToUtf8(m_delay->text()));
    if (delay < 1 || delay > 999999) {
        RunMessageBox(this, "Restart Delay must be between 1 and 999999", "Error");
        return false;
    }
    // Asked last, so the user confirms only when the delay is already accepted, and asked on each
    // OK with this entry selected, changed or not.
    if (m_priority->currentText() == QLatin1String("Realtime"))
        return ConfirmRealtime(this);
    return true;
}

void ProgramPage::Apply()
{
    // The text is stored as typed, not as the parsed number: "007" stays "007".
    m_settings.SetRestartDelay(ToUtf8(m_delay->text()));
    m_settings.SetPriority(ToUtf8(m_priority->currentText()));
    // Runs after SetPriority because the default callback works from the settings and has to find
    // the new value there. An empty callback is skipped, as calling it would throw.
    if (m_applyPriority)
        m_applyPriority();
    m_settings.SetDoneScan(ToUtf8(m_doneScan->currentText()));
    m_settings.SetCheckForNewVersion(ToUtf8(m_versionCheck->currentText()));
    m_settings.SetMinSysTray(m_minToTray->isChecked());
    m_settings.SetCloseToTray(m_closeToTray->isChecked());
    m_settings.SetKeepWorkItemInFocus(m_keepInFocus->isChecked());
}

} // namespace quillet::ui
