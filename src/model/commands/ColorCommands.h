#pragma once

#include <QColor>
#include <QString>
#include <optional>

class ColorSampler;
class CommandContext;
class EditingCommands;

// Picking a colour on screen: it becomes a text clip such as "#FF8000" in the history.
class ColorCommands {
public:
    ColorCommands(CommandContext& context, ColorSampler* sampler, EditingCommands& editing);

    void pickColor();
    // "#RRGGBB" in sRGB, components clamped to 0...1, alpha dropped; nothing for an invalid colour.
    static std::optional<QString> hexString(const QColor& colour);

private:
    CommandContext& context;
    ColorSampler* sampler;
    EditingCommands& editing;
};
