#pragma once

#include <QColor>
#include <QString>
#include <optional>

// One colour notation (hex of 3/4/6/8 digits, rgb/rgba, hsl/hsla) parsed into sRGB channels in 0...1.
struct ColorValue {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static std::optional<ColorValue> parse(const QString& text);

    QString hexString() const;
    QString rgbString() const;
    QString hslString() const;

    static QColor filterTint();

    // The meta value that marks a text clip holding one colour.
    static const QString& clipMeta();
    // The meta a clip carries once its text is `text`: colour meta for a plain-text clip that is one
    // colour; a text that stops being one loses it; any other meta is kept.
    static std::optional<QString> metaForText(bool plainTextClip, const QString& text,
                                              const std::optional<QString>& current = std::nullopt);

    bool operator==(const ColorValue&) const = default;
};
