#pragma once

#include "core/ClipTypes.h"
#include "model/ModelNeighbours.h"
#include "model/TransientMessages.h"
#include "ui/shared/ScreenGeometry.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QScreen;
class QWidget;
class UserDefaults;
class HudWindow;

// The one transient message window: a copy or paste confirmation, or a status message with a symbol
// and an optional button. It never takes the keyboard or a taskbar entry, shows on every workspace,
// and sits beside the panel so that it does not cover the cards. A new message replaces the shown one
// at once and starts its own hide timer. It is also how the model reports its commands' results.
class CopiedHUD : public TransientMessages, public StatusPresenter {
public:
    // What the panel tells about itself: its screen, and its frame while it is visible and not
    // sliding out.
    struct PanelState {
        QScreen* screen = nullptr;
        std::optional<ScreenRect> frame;
    };
    using PanelProvider = std::function<PanelState()>;

    explicit CopiedHUD(UserDefaults& defaults);
    ~CopiedHUD() override;

    void show(const QString& message, bool automaticHint) override;
    void showStatus(const QString& message, const QString& symbol, const QColor& tint, double duration,
                    const std::optional<QString>& actionTitle = std::nullopt,
                    std::function<void()> action = {}) override;
    void hide() override;

    // The model's status messages, tinted by what they report; beep() is the desktop's alert sound.
    void showStatus(const QString& message, const QString& symbol, StatusTint tint, double duration,
                    const std::optional<QString>& actionTitle = std::nullopt,
                    std::function<void()> action = {}) override;
    void beep() override;
    static QColor tintColor(StatusTint tint, bool dark);

    void setPanelProvider(PanelProvider provider) { panel = std::move(provider); }
    // Snapshot mode and tests fix the appearance and the compositing state; absent follows the desktop.
    void setDarkAppearance(std::optional<bool> dark) { darkOverride = dark; }
    void setCompositing(std::optional<bool> compositing) { compositingOverride = compositing; }
    // Asked before each message: whether a compositing manager shows translucency now.
    void setCompositingProbe(std::function<bool()> probe) { compositingProbe = std::move(probe); }

    // The window once a message was shown (reused for every later one); null before.
    QWidget* window() const;
    bool isShowing() const;
    // Milliseconds until the pending automatic hide; absent while none is pending.
    std::optional<int> pendingHideInterval() const;

    // Placement constants, in points.
    static constexpr double bottomOffset = 26;
    static constexpr double panelInset = 28;
    static constexpr double panelGap = 14;
    static constexpr double sidePanelBottomOffset = 28;
    static constexpr double edgeMargin = 16;

    // Bottom-left origin of a message of this size on a screen with this visible frame, beside the
    // panel frame when there is one; y grows upwards.
    static QPointF hudOrigin(QSizeF size, const ScreenRect& visibleFrame, const std::optional<ScreenRect>& panelFrame,
                             PanelPosition position);

private:
    void ensureWindow();
    void present(double duration);
    bool dark() const;
    bool compositing() const;

    UserDefaults& settings;
    PanelProvider panel;
    std::optional<bool> darkOverride;
    std::optional<bool> compositingOverride;
    std::function<bool()> compositingProbe;
    std::unique_ptr<HudWindow> hud;
    QTimer dismiss;
};
