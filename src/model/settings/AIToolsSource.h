#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/Date.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// The AI tool server as the AI Tools pane sees it, built by app over the service, its client store and
// its access log, so the pane sees no service. Everything is called and answers on the main thread;
// the keychain behind "add" and "copy" is asked on a worker, so their answers come later.
class AIToolsSource : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { stopped, running, failed };
        Kind kind = Kind::stopped;
        QString address; // running: the endpoint's URL
        QString error;   // failed: why
        bool operator==(const Status&) const = default;
    };
    struct Client {
        QString id;
        QString name;
        std::optional<Date> lastUsedAt;
        bool operator==(const Client&) const = default;
    };
    struct Activity {
        QString id;
        Date date;
        QString client;
        QString tool;
        bool succeeded = false;
    };
    // One entry of the "Add App" menu, in menu order.
    struct Kind {
        int id = 0;
        QString name;
    };
    enum class AddOutcome { copied, notSaved, keyUnreadable };

    using QObject::QObject;

    // False until the clients and the log were read (off the main thread); `prepare` starts that read.
    virtual bool isReady() const = 0;
    virtual void prepare() = 0;
    virtual Status status() const = 0;
    virtual QList<Client> clients() const = 0;
    // Newest first.
    virtual QList<Activity> activity() const = 0;
    virtual QList<Kind> kinds() const = 0;
    // Starts or stops the server as the settings now say.
    virtual void applySettings() = 0;
    // A new client of the kind, its key kept, its configuration copied; `destination` names where the
    // configuration goes when it was copied.
    virtual void add(int kind, std::function<void(AddOutcome outcome, QString destination)> done) = 0;
    // Nothing when the key cannot be read: the clipboard is left as it was.
    virtual void copy(const QString& clientID, std::function<void(std::optional<QString> destination)> done) = 0;
    virtual void revoke(const QString& clientID) = 0;
    virtual void clearActivity() = 0;

Q_SIGNALS:
    // The status, the clients, the log or readiness changed.
    void changed();
};
