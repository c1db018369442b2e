// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace quillet::ui {

class OptionsPage;
class PrefsBanner;

// A modal dialog with a tree of pages on the left, the banner naming the shown page, and the page
// below it. A page is built the first time it is shown; only built pages are validated and applied
// on OK, all of them validated before any is applied. Escape does nothing; the close box cancels.
class SettingsDialog : public QDialog {
public:
    using PageFactory = std::function<OptionsPage*(QWidget* parent)>;

    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // The item goes under the first item whose text equals `parentLabel` ignoring case, else at
    // the top. Refused (false) once the dialog has been opened.
    bool RegisterPage(PageFactory factory, const QString& label, const QString& parentLabel = {});
    void SetDialogTitle(const QString& title);
    void SetBannerLogo(const QString& logo);

    // The page built under `label`, or null while it has not been shown.
    OptionsPage* BuiltPage(const QString& label) const;
    PrefsBanner* Banner() const { return m_banner; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct PageEntry {
        PageFactory factory;
        QString label;
        QString parentLabel;
        OptionsPage* page = nullptr;
        QTreeWidgetItem* item = nullptr;
    };

    void Open();
    void DisplayPage(PageEntry& entry, bool show);
    void SelectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    PageEntry* EntryOf(QTreeWidgetItem* item);
    void Confirm();
    void DestroyPages();

    std::vector<PageEntry> m_pages;
    QTreeWidget* m_tree = nullptr;
    PrefsBanner* m_banner = nullptr;
    QWidget* m_frame = nullptr;
    bool m_opened = false;
};

} // namespace quillet::ui
