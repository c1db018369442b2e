#include "ui/dialogs/detailsdlg.h"

#include "app/settingsstore.h"
#include "ui/dialogs/dialogutil.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSizeGrip>
#include <QVBoxLayout>

#include <algorithm>

namespace quillet::ui {

namespace {

constexpr const char* kWidthName = "DetailsWidth";
constexpr const char* kHeightName = "DetailsHeight";

// The designed window is about 303 x 177 dialog units.
constexpr int kDefaultWidth = 455;
constexpr int kDefaultHeight = 290;

// Stored sizes are 32-bit; a hand-edited file may hold more than a widget can take.
int ClampedPixels(std::uint32_t value)
{
    return static_cast<int>(std::min<std::uint32_t>(value, QWIDGETSIZE_MAX));
}

} // namespace

DetailsDlg::DetailsDlg(SettingsStore& settings, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("DetailsDlg"));
    setWindowTitle(tr("Details"));
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("details"));
    m_text->setAccessibleName(tr("Details"));
    m_text->setReadOnly(true);
    // Lines keep their length; long ones scroll sideways.
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_close = new QPushButton(tr("&Close"), this);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);

    // The text fills the window above the button; the button sits 2 pixels from the right and
    // bottom edges and 5 pixels of its row lie between it and the text.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 2, 2);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(m_text, 1);
    layout->addLayout(buttonRow);

    if (auto* grip = findChild<QSizeGrip*>()) {
        grip->setObjectName(QStringLiteral("sizeGrip"));
        grip->setAccessibleName(tr("Resize"));
    }
    resize(kDefaultWidth, kDefaultHeight);
    m_close->setFocus();
    NameForAccessibility(this);
}

void DetailsDlg::SetDetailsTitle(const QString& title)
{
    setWindowTitle(title);
    setAccessibleName(title);
}

void DetailsDlg::SetDetailsText(const QString& text)
{
    m_text->setPlainText(text);
    // The newest lines are in view, each from its start.
    m_text->moveCursor(QTextCursor::End);
    m_text->moveCursor(QTextCursor::StartOfBlock);
}

void DetailsDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_sizeRestored) {
        m_sizeRestored = true;
        RestoreSize();
    }
}

void DetailsDlg::RestoreSize()
{
    const auto width = m_settings.ReadNumber(kWidthName);
    if (!width)
        return;
    const auto height = m_settings.ReadNumber(kHeightName);
    // The stored size is the outer one; the frame is known once the window is shown.
    const QSize frame = frameGeometry().size() - size();
    const int outerHeight = height ? ClampedPixels(*height) : frameGeometry().height();
    // resize() keeps the top-left corner where it is.
    resize(std::max(0, ClampedPixels(*width) - frame.width()), std::max(0, outerHeight - frame.height()));
}

void DetailsDlg::StoreSize()
{
    if (isMaximized())
        return;
    const QSize outer = frameGeometry().size();
    m_settings.WriteNumber(kWidthName, static_cast<std::uint32_t>(std::max(0, outer.width())));
    m_settings.WriteNumber(kHeightName, static_cast<std::uint32_t>(std::max(0, outer.height())));
}

void DetailsDlg::done(int result)
{
    StoreSize();
    QDialog::done(result);
}

} // namespace quillet::ui
