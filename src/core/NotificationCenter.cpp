/*
 * Carries named events between subsystems over a single Qt signal. Every observer's connection
 * receives every post and filters by name, and a post made off the application's thread is queued
 * to the centre's own thread.
 */
#include "core/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

NotificationCenter::NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = [] {
        auto* c = new NotificationCenter; // lives for the process
        if (auto* app = QCoreApplication::instance(); app && c->thread() != app->thread())
            c->moveToThread(app->thread());
        return c;
    }();
    return *center;
}

QMetaObject::Connection NotificationCenter::observe(const QString& name, QObject* context, Handler handler) {
    // The name and handler are held by value in the connection, which Qt drops when `context` is
    // destroyed.
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const QString& posted, const QVariant& object) {
                       if (posted == name)
                           handler(object);
                   });
}

void NotificationCenter::post(const QString& name, const QVariant& object) {
    auto* app = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, so the post is
    // delivered directly.
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            this, [this, name, object] { Q_EMIT posted(name, object); }, Qt::QueuedConnection);
        return;
    }
    Q_EMIT posted(name, object);
}
