/*
 * Rebuilds styled text run by run with a small set of attributes. The text is first cut to the
 * length limit, then each run gets a fresh font, a foreground from legibleColor or the fallback,
 * and its underline. Attributes not copied explicitly are thereby dropped.
 */
#include "core/text/RichTextNormalizer.h"

#include "core/text/TextUnits.h"

#include <algorithm>

namespace RichTextNormalizer {

namespace {
constexpr double minimumAlpha = 0.25;
constexpr double minimumChroma = 0.08;
constexpr double darkLuminanceLimit = 0.28;
constexpr double lightLuminanceLimit = 0.74;
} // namespace

QColor fallbackColor(bool dark) {
    return dark ? QColor::fromRgbF(0.93f, 0.92f, 0.90f, 1.0f) : QColor::fromRgbF(0.14f, 0.13f, 0.12f, 1.0f);
}

std::optional<QColor> legibleColor(const QColor& color, bool dark) {
    if (!color.isValid())
        return std::nullopt;
    const QColor rgb = color.toRgb();
    if (!rgb.isValid())
        return std::nullopt;
    const double r = rgb.redF(), g = rgb.greenF(), b = rgb.blueF();
    if (rgb.alphaF() <= minimumAlpha)
        return std::nullopt;
    // The spread between the strongest and weakest channel; near-greys give none, so they take the
    // fallback colour.
    const double chroma = std::max({r, g, b}) - std::min({r, g, b});
    if (chroma < minimumChroma)
        return std::nullopt;
    const double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const QColor hsv = rgb.toHsv();
    // Qt reports a hue of -1 for achromatic colours, which fromHsvF would not accept.
    const float hue = std::max(hsv.hsvHueF(), 0.0f);
    const double saturation = hsv.hsvSaturationF();
    const double brightness = hsv.valueF();
    if (dark) {
        // Pure blue has luminance 0.0722, so on dark it keeps its hue and value 1 while saturation
        // drops from 1 to 0.9.
        if (luminance < darkLuminanceLimit)
            return QColor::fromHsvF(hue, float(std::max(0.9 * saturation, 0.35)), float(std::max(brightness, 0.76)),
                                    1.0f)
                .toRgb();
        return rgb;
    }
    // Pure yellow has luminance 0.9278, so on light its value drops from 1 to 0.58 and its
    // saturation stays capped at 1.
    if (luminance > lightLuminanceLimit)
        return QColor::fromHsvF(hue, float(std::min(1.15 * saturation, 1.0)), float(std::min(brightness, 0.58)), 1.0f)
            .toRgb();
    return rgb;
}

StyledText legibleAttributedString(const StyledText& source, bool dark, double maxFontSize,
                                   qsizetype maxUTF16Length) {
    const QString& text = source.text();
    qsizetype cut = text.size();
    if (text.size() > maxUTF16Length) {
        cut = std::max<qsizetype>(maxUTF16Length, 0);
        if (cut > 0) {
            TextUnits::CharacterIterator it(text);
            // With a limit of 4 and a surrogate pair in units 3 and 4, the end is 5, so the cut
            // moves back to 3.
            const qsizetype end = it.following(cut - 1);
            if (end > cut)
                cut = it.preceding(end); // the start of the character that holds unit cut - 1
        }
    }
    const StyledText kept = source.mid(0, cut);
    const QColor fallback = fallbackColor(dark);

    StyledText result;
    kept.forEachRun([&](qsizetype start, qsizetype length, const TextAttributes& a) {
        TextAttributes out;
        StyledFont font;
        if (!a.font) {
            font.pointSize = std::max(maxFontSize, minimumFontSize);
        } else {
            // With a maximum of 14, sizes 0 and 20 become 14 and 9 becomes 11. The minimum is
            // applied last, so it wins over a smaller maximum.
            double size = a.font->pointSize > 0 && a.font->pointSize < maxFontSize ? a.font->pointSize : maxFontSize;
            size = std::max(size, minimumFontSize);
            font.weight = a.font->isBold() ? StyledFont::semiboldWeight : StyledFont::regularWeight;
            const QString name = a.font->family.toLower();
            if (a.font->monospace || name.contains(u"mono") || name.contains(u"menlo")) {
                font.monospace = true;
                font.pointSize = std::min(size, maximumMonospacedSize);
            } else {
                font.pointSize = size;
                font.italic = a.font->italic;
            }
        }
        out.font = font;
        std::optional<QColor> color = a.foreground ? legibleColor(*a.foreground, dark) : std::nullopt;
        out.foreground = color.value_or(fallback);
        out.underline = a.underline;
        // Run positions refer to the shortened text, not to the source.
        result.append(QStringView(kept.text()).mid(start, length), out);
    });
    return result;
}

} // namespace RichTextNormalizer
