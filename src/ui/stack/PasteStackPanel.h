#pragma once

#include "model/PasteStack.h"

#include <QPointer>
#include <functional>
#include <memory>

class AppIconCache;
class FloatingWindows;
class PasteStackView;
class UserDefaults;

// The paste stack's floating window: made at the first show and kept for later stacks. It never takes
// the keyboard, so the application the user pastes into stays in front; it sits above other windows on
// every workspace, moves by its background, remembers where it was left and follows its content's height,
// growing and shrinking downwards.
class PasteStackPanel : public QObject, public PasteStackPanelControl {
    Q_OBJECT
public:
    // `windows` may be null (no X display); `compositing` tells whether translucency shows; `icons`, when
    // given, puts the applications' icons on the rows.
    PasteStackPanel(PasteStack& stack, UserDefaults& defaults, FloatingWindows* windows,
                    std::function<bool()> compositing = {}, AppIconCache* icons = nullptr);
    ~PasteStackPanel() override;

    void show() override;
    void orderOut() override;

    // Null before the first show.
    PasteStackView* view() const { return window.get(); }
    // Fits the window to its content now, and once more on the next turn of the event loop.
    void requestFit();

private:
    void create();
    void applyFit();
    void rememberOrigin();

    PasteStack& stack;
    UserDefaults& defaults;
    FloatingWindows* windows;
    std::function<bool()> compositing;
    AppIconCache* icons;
    std::unique_ptr<PasteStackView> window;
    bool fitScheduled = false;
};
