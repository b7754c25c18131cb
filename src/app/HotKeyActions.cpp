/*
 * Binds the global shortcuts to capture and to the panel, pinboard and paste stack targets. Each
 * action looks at the current state when its key is pressed, so one key can show or hide, start or
 * end.
 */
#include "app/HotKeyActions.h"

#include "capture/CaptureControl.h"
#include "core/Diagnostics.h"
#include "platform/HotKeyManager.h"
#include "platform/KeyTable.h"

namespace {
constexpr quint32 keyC = 8;
}

namespace HotKeyActions {

void pasteStackPressed(const HotKeyManager& manager, HotKeyTargets& targets) {
    // Read at each press, so a reassigned shortcut counts at once. With no shortcut set, the test
    // below is false.
    const std::optional<ShortcutSpec> spec = manager.currentSpec(ShortcutID::pasteStack);
    // The modifiers must match exactly: key code 8 with command and shift is the copy key, but
    // with a further modifier it toggles the paste stack.
    const bool isCopyKey =
        spec && spec->keyCode == keyC && spec->modifiers == (ModifierMask::command | ModifierMask::shift);
    if (isCopyKey && targets.isPanelShown()) {
        const QList<ClipItem> clips = targets.selectedClipsInFull();
        if (!clips.isEmpty())
            targets.copyAsPlainText(clips);
        // Returns even when nothing is selected, so the copy key never starts a paste stack over a
        // shown panel.
        return;
    }
    if (targets.isPasteStackActive())
        targets.endPasteStack();
    else
        targets.beginPasteStack();
}

// The actions keep references, so all three arguments must live as long as the actions can be
// called.
void install(HotKeyManager& manager, CaptureControl& capture, HotKeyTargets& targets) {
    manager.setAction(ShortcutID::pauseCapture, [&capture] { capture.setPaused(!capture.isPaused()); });
    manager.setAction(ShortcutID::activation, [&targets] {
        Diagnostics::log(QStringLiteral("Hot key pressed: activation"));
        // A panel sliding out counts as hidden, so the key brings it back; so does one asked to show that is not
        // on screen yet, which hiding would take away unseen.
        if (targets.hasPanelArrived())
            targets.hidePanel(true);
        else
            targets.showPanel();
    });
    manager.setAction(ShortcutID::previousPinboard, [&targets] {
        // The pinboard changes first, so a hidden panel comes up already on the new one.
        targets.switchPinboard(-1);
        targets.showPanel();
    });
    manager.setAction(ShortcutID::nextPinboard, [&targets] {
        targets.switchPinboard(1);
        targets.showPanel();
    });
    manager.setAction(ShortcutID::pasteStack, [&manager, &targets] { pasteStackPressed(manager, targets); });
    manager.setAction(ShortcutID::clearHistory, [&targets] { targets.clearHistory(true); });
}

} // namespace HotKeyActions
