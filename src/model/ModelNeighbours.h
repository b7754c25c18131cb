#pragma once

#include "core/ClipTypes.h"

#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

// What the model asks of the windows around it. The panel, preview and message window implement
// these; the model sees only the interfaces, so it stays free of widgets and runs headless.

// Colours of a status message.
enum class StatusTint {
    accent,  // success
    refused, // orange: the command was refused
    failure, // red
    neutral, // secondary label colour
};

// The transient message window and the system alert sound.
class StatusPresenter {
public:
    virtual ~StatusPresenter() = default;
    virtual void showStatus(const QString& message, const QString& symbol, StatusTint tint, double durationSeconds,
                            const std::optional<QString>& actionTitle = std::nullopt,
                            std::function<void()> action = {}) = 0;
    virtual void beep() = 0;
};

// The paste service as the model uses it: the application remembered as paste target when the
// panel opened, and the hand-over of chosen clips.
class PasteHandOver {
public:
    virtual ~PasteHandOver() = default;
    virtual std::optional<QString> targetBundleID() const = 0;
    // The target's display name, while it still runs.
    virtual std::optional<QString> targetAppName() const = 0;
    virtual void rememberTargetApp() = 0;
    // Writes the clips to the clipboard and pastes them into the target (or says how to).
    virtual void paste(const QList<ClipItem>& clips, bool plainText, bool playSound, bool concealed) = 0;
    // Puts one plain text on the clipboard and confirms it ("Copied to Clipboard" and the copy sound).
    virtual void copyText(const QString& text, bool concealed) = 0;
    // Puts one plain text on the clipboard without a message or a sound (capture skips it).
    virtual void writeText(const QString& text, bool concealed) = 0;
};

// The floating panel.
class PanelControl {
public:
    virtual ~PanelControl() = default;
    virtual void hide(bool restoreFocus) = 0;
    virtual void relayout(bool animated) = 0;
};

// The preview window beside the panel.
class PreviewControl {
public:
    virtual ~PreviewControl() = default;
    // Shows this clip in the open preview; nothing when none is open.
    virtual void update(const ClipItem& clip) = 0;
    virtual void hide() = 0;
};

// The selected card's rectangle on screen, for placing the preview. The card strip installs a
// resolver while it is laid out; the preview re-places itself on previewAnchorDidChange.
class PreviewAnchor {
public:
    using Resolver = std::function<std::optional<QRectF>()>;

    std::optional<QRectF> rect;
    Resolver resolver;
    std::optional<QString> ownerID;

    // With no owner, or the current one: forgets owner, resolver and rectangle; announces the
    // change when a rectangle was stored.
    void reset(const std::optional<QString>& owner);
    // Stores a rectangle; announces it when it differs from the stored one.
    void store(const std::optional<QRectF>& newRect);
};
