#pragma once

#include "platform/Pasteboard.h"
#include "platform/x11/XcbConnection.h"

#include <QHash>
#include <QSet>
#include <memory>

// The CLIPBOARD selection of an X11 display.
//
// The change count moves on every XFixes owner notification that is not ours, and at once on our
// own writes (which go through QClipboard, so Qt serves them). Reads use a private connection and
// window and give up after readTimeoutMs without an answer; once a read of a change timed out, the
// other reads of the same change return nothing at once, so a stuck owner costs one time-out per copy.
class X11Pasteboard : public Pasteboard {
public:
    X11Pasteboard();
    ~X11Pasteboard() override;

    bool isValid() const;

    qint64 changeCount() override;
    QSet<QString> types() override;
    std::optional<QByteArray> data(const QString& type) override;
    std::optional<QString> string(const QString& type) override;
    QList<QUrl> urls(bool fileURLsOnly) override;
    std::optional<QImage> image() override;
    void write(const QList<QPair<QString, QByteArray>>& representations) override;

    static constexpr int readTimeoutMs = 2000;
    static constexpr quint32 maxPayloadBytes = 128u * 1024 * 1024;

private:
    void handleEvent(xcb_generic_event_t* ev);
    void pollEvents();
    xcb_window_t currentOwner();
    bool ownedByUs();
    // The offered target names of the current change, fetched once per change.
    const QStringList& targets();
    // The first offered target among the MIME types of `type`.
    QString offeredTarget(const QString& type);
    std::optional<QByteArray> convert(const QString& target);
    std::optional<QByteArray> readIncremental();
    void noteStalled(const QString& target);

    std::unique_ptr<XcbConnection> x;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboardAtom = XCB_NONE;
    xcb_atom_t propertyAtom = XCB_NONE;
    xcb_atom_t incrAtom = XCB_NONE;
    uint8_t fixesEventBase = 0;
    bool fixesAvailable = false;

    qint64 count = 0;
    QSet<xcb_window_t> ownWindows;

    // Per-change caches.
    qint64 targetsForCount = -1;
    QStringList targetList;
    qint64 stalledCount = -1;
};
