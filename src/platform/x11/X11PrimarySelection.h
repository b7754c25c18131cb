#pragma once

#include "platform/x11/XcbConnection.h"

#include <QAbstractNativeEventFilter>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

class QMimeData;

// PRIMARY for one paste into a program that pastes only PRIMARY (xterm's Shift+Insert). It is lent
// what our CLIPBOARD write holds (markers included), then given back what it held before: once the
// target's program has asked for the content, or after giveBackAfterMs. A selection someone made
// meanwhile is left alone. Capture reads CLIPBOARD only, so neither change is taken as a copy.
//
// Main thread only; it needs a QGuiApplication, since Qt serves our selections. What another program
// held in PRIMARY is read on a private connection, bounded in time and size, before the loan.
class X11PrimarySelection : public QObject, public QAbstractNativeEventFilter {
public:
    // `giveBackAfterMs`: how long a loan nobody reads lasts.
    explicit X11PrimarySelection(int giveBackAfterMs = defaultGiveBackAfterMs);
    ~X11PrimarySelection() override;
    X11PrimarySelection(const X11PrimarySelection&) = delete;
    X11PrimarySelection& operator=(const X11PrimarySelection&) = delete;

    // PRIMARY holds what CLIPBOARD holds, for a paste into `target`. False, with PRIMARY untouched,
    // when CLIPBOARD is not ours or PRIMARY cannot be taken. A loan while one is out keeps the first
    // one's saved contents, so back-to-back pastes give back what the user had.
    bool lend(xcb_window_t target);
    // Ends the loan now.
    void giveBack();
    bool isLent() const { return lentTo != XCB_NONE; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // A target that never asks (its paste key does something else) does not keep PRIMARY longer.
    static constexpr int defaultGiveBackAfterMs = 3000;
    // Readers may ask for a second form right after the first (a fallback encoding).
    static constexpr int giveBackAfterReadMs = 100;
    // Reading what another program held; the paste waits for it.
    static constexpr int saveTimeoutMs = 500;

private:
    struct Reply {
        QByteArray bytes;
        xcb_atom_t type = XCB_NONE;
    };

    bool ownedByUs(xcb_atom_t selection);
    bool sameClient(xcb_window_t a, xcb_window_t b) const;
    std::unique_ptr<QMimeData> save(bool& saved);
    std::unique_ptr<QMimeData> readForeign(bool& saved);
    std::optional<Reply> convert(xcb_atom_t target, const QDeadlineTimer& deadline, qsizetype maxBytes);
    std::optional<QByteArray> readIncremental(xcb_atom_t property, qsizetype maxBytes, const QDeadlineTimer& deadline);

    std::unique_ptr<XcbConnection> x;
    xcb_connection_t* qtConnection = nullptr;
    xcb_window_t readWindow = XCB_NONE;
    xcb_atom_t clipboardAtom = XCB_NONE;
    xcb_atom_t replyAtom = XCB_NONE;
    xcb_atom_t incrAtom = XCB_NONE;
    xcb_atom_t targetsAtom = XCB_NONE;
    xcb_atom_t timestampAtom = XCB_NONE;
    uint32_t clientBits = 0; // the part of a resource id that names its client
    const int giveBackAfterMs;

    xcb_window_t lentTo = XCB_NONE;
    QPointer<QMimeData> lent;           // the loan as Qt holds it; null once Qt let it go
    std::unique_ptr<QMimeData> before;  // what to give back; null gives back an empty PRIMARY
    QTimer giveBackTimer;
};
