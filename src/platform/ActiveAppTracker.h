#pragma once

#include <QObject>
#include <QString>
#include <optional>

// A running application as the desktop knows it: its process, its desktop-file id (our "bundle id")
// and its display name.
struct RunningApp {
    qint64 pid = 0;
    std::optional<QString> bundleID;
    std::optional<QString> name;

    bool operator==(const RunningApp&) const = default;
};

// Which application owns the active window, and when that changes.
class ActiveAppTracker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ActiveAppTracker() override = default;

    // The application of the active window now; absent when no window is active or it cannot be told.
    virtual std::optional<RunningApp> activeApplication() = 0;
    // The application a clipboard owner window (an X11 window id) names: its process, else its class,
    // else those of its client leader or of the window it is transient for. Absent when it names none
    // (a hidden window of a command-line program) or is gone.
    virtual std::optional<RunningApp> ownerApplication(qint64 window) {
        (void)window;
        return std::nullopt;
    }
    // The process the display server says made the window, as an application; a last resort.
    virtual std::optional<RunningApp> ownerProcess(qint64 window) {
        (void)window;
        return std::nullopt;
    }
    // True once the application's process is gone.
    virtual bool isTerminated(const RunningApp& app) const;

    // Our own desktop-file id, and our own process.
    static QString ownBundleID();
    static qint64 ownPid();
    // Same application as us: same process, or the same id (two absent ids count as equal).
    static bool isOwn(const RunningApp& app);

Q_SIGNALS:
    // Another window became active. Emitted on the tracker's thread (the main thread).
    void applicationActivated(const RunningApp& app);
};
