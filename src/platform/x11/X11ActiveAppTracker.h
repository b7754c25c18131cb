#pragma once

#include "platform/ActiveAppTracker.h"
#include "platform/DesktopEntries.h"
#include "platform/x11/XcbConnection.h"

#include <QSocketNotifier>
#include <memory>

// The active window from the window manager's _NET_ACTIVE_WINDOW, its process from _NET_WM_PID (or
// the X-Resource extension), and its application from WM_CLASS matched to an installed .desktop file.
// A window whose class matches no desktop file keeps its WM_CLASS class name as id and name, so
// programs installed without one are still told apart.
class X11ActiveAppTracker : public ActiveAppTracker {
    Q_OBJECT
public:
    explicit X11ActiveAppTracker(QObject* parent = nullptr);
    ~X11ActiveAppTracker() override;

    bool isValid() const;
    std::optional<RunningApp> activeApplication() override;
    // A process is named by its window's class, else by a managed window of the same process, else by
    // its program name matched to a .desktop file.
    std::optional<RunningApp> ownerApplication(qint64 window) override;
    std::optional<RunningApp> ownerProcess(qint64 window) override;

private:
    void onReadable();
    std::optional<RunningApp> applicationOf(xcb_window_t window);
    void identify(RunningApp& app, const QString& instance, const QString& cls);
    xcb_window_t activeWindow();
    qint64 pidOf(xcb_window_t window);
    qint64 propertyPid(xcb_window_t window);
    std::pair<QString, QString> classOf(xcb_window_t window);
    std::optional<RunningApp> namedBy(xcb_window_t window);
    std::optional<RunningApp> applicationOfProcess(qint64 pid, const QString& instance, const QString& cls);

    std::unique_ptr<XcbConnection> x;
    std::unique_ptr<QSocketNotifier> notifier;
    DesktopEntries desktopEntries;
    xcb_atom_t activeAtom = XCB_NONE;
    xcb_window_t lastActive = XCB_NONE;
};
