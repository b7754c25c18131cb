#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

// The short confirmation and status messages on screen (the message window is a widget; the model
// only sees this). Texts arrive already translated.
class TransientMessages {
public:
    virtual ~TransientMessages() = default;

    static constexpr double hintDuration = 5.0;
    static constexpr double plainDuration = 2.2;

    // A copy or paste confirmation: 5 s with the automatic hint, else 2.2 s.
    virtual void show(const QString& message, bool automaticHint) = 0;
    // Any other status message, with a symbol name, its tint, and an optional button; the button
    // hides the message before it runs its action.
    virtual void showStatus(const QString& message, const QString& symbol, const QColor& tint, double duration,
                            const std::optional<QString>& actionTitle = std::nullopt,
                            std::function<void()> action = {}) = 0;
    virtual void hide() = 0;
};
