// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include <functional>

namespace quillet::ui {

class CHyperLink;

// The about box: icon, version, a short notice, the project page and "Check for new version",
// whose click calls `checkForNewVersion` on top of this dialog.
class CAboutDlg : public QDialog {
public:
    CAboutDlg(std::function<void()> checkForNewVersion, QWidget* parent = nullptr);

    CHyperLink* ProjectLink() const { return m_projectLink; }
    CHyperLink* VersionLink() const { return m_versionLink; }

private:
    CHyperLink* m_projectLink = nullptr;
    CHyperLink* m_versionLink = nullptr;
};

} // namespace quillet::ui
