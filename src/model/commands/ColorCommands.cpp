/*
 * Asks the sampler for a screen colour, formats it as hex text and has the editing commands store
 * it as a clip. The answer arrives through a callback, and a cancelled pick, an invalid colour or
 * a failed creation ends it without a status message.
 */
#include "model/commands/ColorCommands.h"

#include "core/L10n.h"
#include "model/commands/CommandContext.h"
#include "model/commands/EditingCommands.h"
#include "platform/ColorSampler.h"

#include <QPointer>

#include <cmath>

ColorCommands::ColorCommands(CommandContext& context, ColorSampler* sampler, EditingCommands& editing)
    : context(context), sampler(sampler), editing(editing) {}

std::optional<QString> ColorCommands::hexString(const QColor& colour) {
    if (!colour.isValid())
        return std::nullopt;
    // Extended-range components stay as they are and are clamped below; other models convert.
    const QColor rgb = colour.spec() == QColor::ExtendedRgb ? colour : colour.toRgb();
    auto digits = [](float c) {
        // Written as a negated test so that NaN gives 0 as well as negative values. Above that,
        // 0.5 becomes 127.5 and rounds to 128, or 80 in hex.
        if (!(c > 0))
            return 0;
        return int(std::lround(double(std::min(c, 1.0f)) * 255.0));
    };
    return QString::asprintf("#%02X%02X%02X", digits(rgb.redF()), digits(rgb.greenF()), digits(rgb.blueF()));
}

void ColorCommands::pickColor() {
    if (!sampler)
        return;
    // The model may be gone when the answer comes. The guard covers the model alone, so the
    // commands object must live as long as the model does.
    QPointer<AppModel> self(&context.model);
    ColorCommands* commands = this;
    sampler->pick([self, commands](std::optional<QColor> colour) {
        if (!self || !colour)
            return;
        const std::optional<QString> text = hexString(*colour);
        if (!text)
            return;
        // Always into the history, whichever pinboard the panel shows.
        if (!commands->editing.createTextItem(*text, std::nullopt, std::nullopt))
            return;
        commands->context.showStatus(L10n::t(QStringLiteral("Added %@")).replace(QStringLiteral("%@"), *text),
                                     QStringLiteral("eyedropper"), StatusTint::accent);
    });
}
