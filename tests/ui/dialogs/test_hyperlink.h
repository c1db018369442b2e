// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QUrl>

// Takes the place of the desktop for the schemes a link may open, recording each request.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class HyperLinkTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void textAndTarget_data();
    void textAndTarget();
    void clickWithHandlerMarksVisitedWithoutOpening_data();
    void clickWithHandlerMarksVisitedWithoutOpening();
    void clickWithoutHandlerOpensTheTarget();
    void coloursFollowHoverAndVisited();
    void fitsItsTextInAWideLayout();
    void handlerFailureStaysInside();
    void aboutBoxCheckLinkRunsOnTopAndOpensNothing();

private:
    OpenedUrls m_opened;
};
