// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/uithread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace quillet {

// Hands functions to the Qt application object's thread through its event queue, either without
// waiting or blocking until done.
void PostToUiThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void RunOnUiThread(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the current thread would deadlock, so it runs directly here.
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

} // namespace quillet
