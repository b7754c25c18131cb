#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

// Names of the notifications that carry events between subsystems.
namespace Notifications {
inline const QString clipboardDidCapture = QStringLiteral("SorvantaClipboardDidCapture");
inline const QString captureStateChanged = QStringLiteral("SorvantaCaptureStateChanged");
inline const QString clipboardDidChange = QStringLiteral("SorvantaClipboardDidChange");
inline const QString recognizedTextDidChange = QStringLiteral("SorvantaRecognizedTextDidChange");
inline const QString languageChanged = QStringLiteral("SorvantaLanguageChanged");
inline const QString panelFocusRequested = QStringLiteral("SorvantaPanelFocusRequested");
inline const QString previewAnchorDidChange = QStringLiteral("com.sorvanta.previewAnchorDidChange");
} // namespace Notifications

// The default notification centre. Every notification is delivered on the main (GUI) thread:
// a post from the main thread is delivered before post() returns; a post from any other thread
// is queued to the main thread.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QVariant& object)>;

    // The application's centre. App hands it to capture, the services and ui; model observes it and posts to it
    // directly, and Database::shared() makes the store with it.
    static NotificationCenter& defaultCenter();
    // A centre of its own, on the thread that makes it (tests).
    NotificationCenter();

    // Calls handler for every post of `name` while `context` lives. Disconnect the returned
    // connection to stop observing early.
    QMetaObject::Connection observe(const QString& name, QObject* context, Handler handler);

    void post(const QString& name, const QVariant& object = QVariant());

Q_SIGNALS:
    void posted(const QString& name, const QVariant& object);
};
