#pragma once

#include "core/ClipTypes.h"

#include <QList>
#include <optional>

class CaptureControl;
class HotKeyManager;

// What the six global shortcuts act on. AppStartup implements it over the panel, the model and the paste
// stack as they exist; tests record the calls.
class HotKeyTargets {
public:
    virtual ~HotKeyTargets() = default;
    // Shown: has its window, visible and not sliding out.
    virtual bool isPanelShown() const = 0;
    // Shown and on screen: only such a panel is hidden by the panel's key.
    virtual bool hasPanelArrived() const = 0;
    virtual void showPanel() = 0;
    virtual void hidePanel(bool restoreFocus) = 0;
    virtual void switchPinboard(int step) = 0;
    virtual void clearHistory(bool confirmWhenPanelHidden) = 0;
    // The selected clips with their whole texts.
    virtual QList<ClipItem> selectedClipsInFull() const = 0;
    virtual void copyAsPlainText(const QList<ClipItem>& clips) = 0;
    virtual bool isPasteStackActive() const = 0;
    virtual void beginPasteStack() = 0;
    virtual void endPasteStack() = 0; // not finished, with the finish sound
};

namespace HotKeyActions {
// Assigns the six actions, each replacing what its slot held.
void install(HotKeyManager& manager, CaptureControl& capture, HotKeyTargets& targets);

// The paste-stack shortcut: while the panel is shown and the shortcut is exactly Shift+Command+C it copies
// the selection as plain text, like the panel's own key; otherwise it starts or ends the paste stack.
void pasteStackPressed(const HotKeyManager& manager, HotKeyTargets& targets);
} // namespace HotKeyActions
