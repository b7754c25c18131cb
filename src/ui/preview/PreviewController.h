#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "model/ModelNeighbours.h"
#include "ui/shared/ScreenGeometry.h"

#include <QElapsedTimer>
#include <QPointer>
#include <functional>
#include <optional>

class AppIconCache;
class WebPageHelper;
class AppModel;
class FloatingWindows;
class NotificationCenter;
class PreviewWindow;
class QKeyEvent;
class QScreen;
class QTimer;
class QVariantAnimation;
class QWindow;

// The one preview window: opens beside the panel for the focused clip, follows the focus while open,
// re-places itself whenever the selected card moves, and hands the keyboard back to the panel when it
// closes itself. Main thread only.
class PreviewController : public QObject, public PreviewControl {
    Q_OBJECT
public:
    // What the preview needs of the panel around it; every member may be left empty.
    struct Surroundings {
        FloatingWindows* floating = nullptr; // null: the toolkit's own activation, no compositor
        std::function<PanelPosition()> position;
        // The panel's window frame (y up) while it is shown and not sliding out.
        std::function<std::optional<ScreenRect>()> panelFrame;
        std::function<QScreen*()> panelScreen;
        // The panel's window: the preview stays above it, and it gets the keyboard back.
        std::function<QWindow*()> panelWindow;
        // The header's Copy: the clip onto the clipboard, the preview stays.
        std::function<void(const ClipItem&)> copy;
        // One text onto the clipboard with the copy sound and message (the text in an image).
        std::function<void(const QString& text, bool concealed)> copyText;
        AppIconCache* icons = nullptr; // the footer's application icons; null: a plain symbol
        WebPageHelper* pages = nullptr; // shows link pages; null: a link shows its notice only
    };

    PreviewController(AppModel& model, NotificationCenter& notifications, Surroundings around,
                      QObject* parent = nullptr);
    ~PreviewController() override;

    // Space on a card: previews the focused clip (again, when one is open); never closes.
    void showFocused();
    // Escape on the panel: closes the preview and gives the cards the keyboard.
    void close();

    void show(const ClipItem& clip);
    void update(const ClipItem& clip) override;
    void hide() override;
    bool isOpen() const;
    // Closed by its own keys within this long: the panel's keyboard request may still be on its way.
    bool closedRecently() const;
    static constexpr int handBackMs = 1000;
    PreviewWindow* window() const;

    // The preview's key handler; true when the key was used.
    bool handleKey(QKeyEvent* event);

    static constexpr int fadeInMs = 180;
    static constexpr int moveMs = 160;

Q_SIGNALS:
    // The window was shown, moved to another clip, or closed (tests and the bench wait on it).
    void opened();
    void closed();
    // The first paint after the window was shown.
    void firstFramePainted();

private:
    PreviewWindow* makeWindow();
    void refreshAnchor();
    QScreen* screenFor(const std::optional<ScreenRect>& anchor) const;
    ScreenRect targetFrame(QSizeF size, QScreen* screen) const;
    void reposition();
    void closeFromPreview();
    void pasteFromPreview(const ClipItem& clip, bool plainText);
    void returnKeyboard();
    void checkHandBack();

    AppModel& model;
    NotificationCenter& notifications;
    Surroundings around;
    QPointer<PreviewWindow> preview;
    QMetaObject::Connection anchorObserver;
    QPointer<QVariantAnimation> animation;
    bool waitingForFirstFrame = false;
    QElapsedTimer handedBack;
    QTimer* handBack = nullptr;
    static constexpr int handBackCheckMs = 100;
};
