// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/options/settingsdialog.h"

#include "ui/options/optionspage.h"
#include "ui/options/prefsbanner.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quillet::ui {

namespace {

// Hosts the registered pages behind a tree and builds each one when it is first selected. Entries
// are collected until the first show, when Open creates the tree items and selects the first; the
// selection signal then goes through SelectionChanged to DisplayPage, which calls the factory.
// Tree items carry an index into m_pages under this role, so the order of entries must not change
// once the tree exists. OK validates the built pages, applies them and closes the dialog, which
// destroys them.
constexpr int kEntryRole = Qt::UserRole;

// Depth first, the item itself before its children; the first match wins, ignoring case.
QTreeWidgetItem* FindItem(QTreeWidgetItem* item, const QString& text)
{
    if (item->text(0).compare(text, Qt::CaseInsensitive) == 0)
        return item;
    for (int i = 0; i < item->childCount(); ++i)
        if (QTreeWidgetItem* found = FindItem(item->child(i), text))
            return found;
    return nullptr;
}

void FocusFirstControl(QWidget* page)
{
    // The focus chain is a ring that also runs through widgets outside the page, hence the
    // ancestor test and the stop on coming back to the page.
    for (QWidget* next = page->nextInFocusChain(); next && next != page; next = next->nextInFocusChain()) {
        if (page->isAncestorOf(next) && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)) {
            next->setFocus();
            return;
        }
    }
}

} // namespace

SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SettingsDialog"));
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("pageTree"));
    m_tree->setAccessibleName(QStringLiteral("Pages"));
    m_tree->header()->hide();
    m_tree->setRootIsDecorated(true);
    m_tree->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_tree->setFixedWidth(160);

    m_banner = new PrefsBanner(this);
    m_banner->setObjectName(QStringLiteral("banner"));
    m_banner->setFixedHeight(24);

    // Pages are placed inside this frame; it only marks their place.
    m_frame = new QWidget(this);
    m_frame->setObjectName(QStringLiteral("pageFrame"));
    m_frame->setAccessibleName(QStringLiteral("Page"));
    auto* frameLayout = new QVBoxLayout(m_frame);
    frameLayout->setContentsMargins(2, 2, 2, 2);

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setAccessibleName(tr("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAccessibleName(tr("Cancel"));
    // Otherwise Cancel would become the default button while it has the focus, and Enter would no
    // longer mean OK.
    cancel->setAutoDefault(false);

    auto* right = new QVBoxLayout;
    right->addWidget(m_banner);
    right->addWidget(m_frame, 1);
    auto* top = new QHBoxLayout;
    top->addWidget(m_tree);
    top->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    resize(680, 380);

    connect(ok, &QPushButton::clicked, this, &SettingsDialog::Confirm);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &SettingsDialog::SelectionChanged);
    // Emitted after accept and after reject alike, so the pages go away either way, and on OK only
    // after Apply has run.
    connect(this, &QDialog::finished, this, &SettingsDialog::DestroyPages);
}

SettingsDialog::~SettingsDialog() = default;

bool SettingsDialog::RegisterPage(PageFactory factory, const QString& label, const QString& parentLabel)
{
    // The tree is built once, so a page registered after opening would never get an item.
    if (m_opened)
        return false;
    m_pages.push_back(PageEntry{std::move(factory), label, parentLabel});
    return true;
}

void SettingsDialog::SetDialogTitle(const QString& title)
{
    setWindowTitle(title);
    setAccessibleName(title);
}

void SettingsDialog::SetBannerLogo(const QString& logo)
{
    m_banner->SetLogo(logo);
}

// Null for an unknown label and also for a page that is not built yet or already destroyed.
OptionsPage* SettingsDialog::BuiltPage(const QString& label) const
{
    for (const PageEntry& entry : m_pages)
        if (entry.label == label)
            return entry.page;
    return nullptr;
}

void SettingsDialog::showEvent(QShowEvent* event)
{
    // A dialog can be shown again after being hidden; the flag keeps the items from being added
    // twice.
    if (!m_opened)
        Open();
    QDialog::showEvent(event);
}

void SettingsDialog::Open()
{
    m_opened = true;
    m_banner->SetCaptionFont(QStringLiteral("Verdana"), 14, 700);
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        PageEntry& entry = m_pages[i];
        QTreeWidgetItem* parent = nullptr;
        // Only items added so far are searched, so a parent must be registered before its
        // children. With no match the entry goes to the top level.
        if (!entry.parentLabel.isEmpty() && m_tree->topLevelItemCount() > 0)
            for (int top = 0; top < m_tree->topLevelItemCount() && !parent; ++top)
                parent = FindItem(m_tree->topLevelItem(top), entry.parentLabel);
        entry.item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        entry.item->setText(0, entry.label);
        entry.item->setData(0, kEntryRole, static_cast<int>(i));
    }
    m_tree->expandAll();
    if (!m_pages.empty())
        m_tree->setCurrentItem(m_pages.front().item);
}

SettingsDialog::PageEntry* SettingsDialog::EntryOf(QTreeWidgetItem* item)
{
    // The first selection has no previous item, so null is an ordinary input here.
    if (!item)
        return nullptr;
    const QVariant index = item->data(0, kEntryRole);
    if (!index.isValid() || index.toInt() < 0 || static_cast<std::size_t>(index.toInt()) >= m_pages.size())
        return nullptr;
    return &m_pages[static_cast<std::size_t>(index.toInt())];
}

void SettingsDialog::SelectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    PageEntry* next = EntryOf(current);
    // When the tree loses its current item, the page on view stays.
    if (!next)
        return;
    // The old page is hidden first, so two pages never share the frame's space.
    if (PageEntry* last = EntryOf(previous))
        DisplayPage(*last, false);
    DisplayPage(*next, true);
}

void SettingsDialog::DisplayPage(PageEntry& entry, bool show)
{
    m_banner->SetCaption(QString());
    // Hiding never builds a page. Once built, a page is only hidden and shown again, so edits
    // survive moving between pages.
    if (!entry.page && show && entry.factory) {
        entry.page = entry.factory(m_frame);
        m_frame->layout()->addWidget(entry.page);
    }
    if (entry.page) {
        entry.page->setVisible(show);
        if (show) {
            // Someone walking the tree with the arrow keys keeps the focus there.
            if (!m_tree->hasFocus())
                FocusFirstControl(entry.page);
            // Coming from the tree this item is already current, so no further signal is sent and
            // there is no recursion.
            m_tree->setCurrentItem(entry.item);
        }
    }
    if (show)
        m_banner->SetCaption(entry.label);
}

void SettingsDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape would cancel the whole dialog; only Cancel and the close box may do that.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsDialog::Confirm()
{
    // Two passes: nothing is written until each built page has agreed, and one refusal leaves the
    // dialog open. Pages that were never shown are skipped and their settings stay untouched.
    for (PageEntry& entry : m_pages)
        if (entry.page && !entry.page->Validate())
            return;
    for (PageEntry& entry : m_pages)
        if (entry.page)
            entry.page->Apply();
    accept();
}

void SettingsDialog::DestroyPages()
{
    for (PageEntry& entry : m_pages) {
        delete entry.page;
        // The frame is the parent of the pages; clearing the pointer keeps BuiltPage and a second
        // call from using a deleted page.
        entry.page = nullptr;
    }
}

} // namespace quillet::ui
