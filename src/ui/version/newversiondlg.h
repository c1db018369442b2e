// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

#include <chrono>

class QPlainTextEdit;
class QPushButton;

namespace quillet::ui {

class CWebAccess;

// "Check for new version": fetches the version document each time it is shown and appends what it
// tells to a read-only text, as plain text. Nothing is appended when nothing was received. The
// window stays usable while the transfer runs (wait cursor over it); closing it ends the transfer.
class NewVersionDlg : public QDialog {
    Q_OBJECT
public:
    // Where the document comes from and what it is compared with; tests replace them.
    struct Source {
        QString address;     // host and path, or an http:// address
        QString ownVersion;  // this program's version text
        std::chrono::milliseconds timeout;
    };
    static Source DefaultSource();

    explicit NewVersionDlg(QWidget* parent = nullptr);
    NewVersionDlg(Source source, QWidget* parent);

    QString Text() const;
    bool CheckRunning() const { return m_running; }

signals:
    void CheckFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StartCheck();
    void Show(const QByteArray& body);

    Source m_source;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_close = nullptr;
    CWebAccess* m_web = nullptr;
    bool m_running = false;
};

// Opens the window modally on top of `parent`.
void RunNewVersionDlg(QWidget* parent);

} // namespace quillet::ui
