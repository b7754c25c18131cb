/*
 * Recognises text that is a colour in hex, rgb() or hsl() notation and writes colours back in the
 * same three notations. parse() limits and trims the input, tries hex first and then picks a
 * function parser by the lower-cased prefix. Both function parsers split their text with
 * arguments() and check the pieces with number(), percent() and alphaPiece(). Channels are held as
 * fractions of 1 and become bytes or percentages on output. A channel or alpha out of range
 * rejects the whole text, while a hue wraps around the circle.
 */
#include "core/ColorValue.h"

#include "core/UnicodeText.h"

#include <QLocale>
#include <QStringList>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace {
// These limits keep long clips from being parsed: the byte limit applies to the text as given, the
// grapheme limit after trimming.
constexpr qsizetype maxInputBytes = 1024;
constexpr qsizetype maxGraphemes = 64;

// Created once and kept for the life of the process. With it the decimal separator is "." whatever
// locale the program has set.
locale_t cLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// The whole piece must be one strtod literal in the C locale.
std::optional<double> number(const QString& piece) {
    // strtod skips leading whitespace by itself, so it is refused here. Empty pieces do occur: a
    // bare "%" or "deg" has nothing left once its suffix is cut.
    if (piece.isEmpty() || UnicodeText::isWhitespaceOrNewline(piece.at(0).unicode()))
        return std::nullopt;
    const QByteArray bytes = piece.toUtf8();
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale());
    // Parsing must have used up the last byte: "12px" stops after "12" and is refused.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

bool within(double value, double low, double high) {
    return value >= low && value <= high; // false for NaN
}

// Rounds half away from zero into an integer; NaN and far-off values cannot reach the cast.
long long roundedInteger(double value) {
    if (!(std::fabs(value) < 1e15))
        return 0;
    return static_cast<long long>(std::round(value));
}

int channelByte(double channel) {
    // Written as a negation so that NaN gives 0 too, along with zero and negative values.
    if (!(channel > 0))
        return 0;
    // Values above 1 count as 1; 0.5 gives 127.5 and rounds to 128.
    return int(roundedInteger(std::min(channel, 1.0) * 255.0));
}

// With "#" the body may have 3, 4, 6 or 8 digits. Without it, 6 or 8 digits are needed with at
// least one letter and one decimal digit among them, so that a number like "123456" or a word like
// "decade" is not taken for a colour.
std::optional<ColorValue> parseHex(const QString& text) {
    const bool hashForm = text.startsWith(QLatin1Char('#'));
    QString body = hashForm ? text.mid(1) : text;
    bool hasLetter = false, hasDigit = false;
    for (QChar c : body) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            hasDigit = true;
        else if ((u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))
            hasLetter = true;
        else
            return std::nullopt;
    }
    const qsizetype length = body.size();
    if (hashForm) {
        if (length != 3 && length != 4 && length != 6 && length != 8)
            return std::nullopt;
    } else if ((length != 6 && length != 8) || !hasLetter || !hasDigit) {
        return std::nullopt;
    }
    // Short forms double each digit: "f80" becomes "ff8800", and a fourth digit becomes the alpha
    // byte.
    if (length == 3 || length == 4) {
        QString expanded;
        for (QChar c : body)
            expanded += QString(2, c);
        body = expanded;
    }
    bool ok = false;
    const qulonglong v = body.toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    // For "ff8800" a shift of 8 isolates 0x88, which is 136 / 255, about 0.533.
    auto byte = [v](int shift) { return double((v >> shift) & 0xFF) / 255.0; };
    // Alpha is the last byte of eight digits, so the colour bytes sit 8 bits higher than in the
    // six-digit form.
    if (body.size() == 8)
        return ColorValue{byte(24), byte(16), byte(8), byte(0)};
    return ColorValue{byte(16), byte(8), byte(0), 1.0};
}

// Splits "name(a, b, c)" into three or four pieces, or gives nothing if the name is not listed.
// Commas, slashes and whitespace separate alike and runs of them count once, so "rgb(255 0 0 /
// 50%)" gives "255", "0", "0" and "50%". Names are compared exactly, so the text must be
// lower-cased first.
std::optional<QStringList> arguments(const QString& text, std::initializer_list<const char*> names) {
    const qsizetype open = text.indexOf(QLatin1Char('('));
    if (open < 0 || !text.endsWith(QLatin1Char(')')))
        return std::nullopt;
    QString name = text.left(open);
    qsizetype a = 0, b = name.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (a < b && blank(name[a]))
        ++a;
    while (b > a && blank(name[b - 1]))
        --b;
    name = name.mid(a, b - a);
    bool known = false;
    for (const char* candidate : names)
        known = known || name == QLatin1String(candidate);
    if (!known)
        return std::nullopt;
    // Takes what lies between the first "(" and the final ")": in "rgb(1,2,3)" that is 10 - 3 - 2
    // = 5 characters from position 4.
    QString inner = text.mid(open + 1, text.size() - open - 2);
    inner.replace(QLatin1Char('/'), QLatin1Char(' ')).replace(QLatin1Char(','), QLatin1Char(' '));
    QStringList pieces;
    QString current;
    // Going by code points keeps a surrogate pair together in one piece.
    const QList<uint> codePoints = inner.toUcs4();
    for (uint c : codePoints) {
        if (UnicodeText::isWhitespaceOrNewline(char32_t(c))) {
            if (!current.isEmpty())
                pieces << current;
            current.clear();
        } else {
            const char32_t cp = char32_t(c);
            current += QString::fromUcs4(&cp, 1);
        }
    }
    if (!current.isEmpty())
        pieces << current;
    if (pieces.size() != 3 && pieces.size() != 4)
        return std::nullopt;
    return pieces;
}

// Gives a fraction, "50%" as 0.5; the sign is required and the number must lie in 0...100.
std::optional<double> percent(const QString& piece) {
    if (!piece.endsWith(QLatin1Char('%')))
        return std::nullopt;
    const auto n = number(piece.chopped(1));
    if (!n || !within(*n, 0, 100))
        return std::nullopt;
    return *n / 100.0;
}

// A missing fourth piece means opaque, whereas one that is present but malformed gives nothing and
// makes the caller reject the colour.
std::optional<double> alphaPiece(const QStringList& pieces) {
    if (pieces.size() < 4)
        return 1.0;
    const QString& piece = pieces[3];
    if (piece.endsWith(QLatin1Char('%')))
        return percent(piece);
    const auto n = number(piece);
    if (!n || !within(*n, 0, 1))
        return std::nullopt;
    return *n;
}

// Each channel chooses its own form, so percentages and plain numbers may mix: "rgb(100%, 0,
// 127.5)" gives 1, 0 and 0.5.
std::optional<ColorValue> parseRGB(const QString& text) {
    const auto pieces = arguments(text, {"rgb", "rgba"});
    if (!pieces)
        return std::nullopt;
    double channels[3];
    for (int i = 0; i < 3; ++i) {
        const QString& piece = (*pieces)[i];
        if (piece.endsWith(QLatin1Char('%'))) {
            const auto p = percent(piece);
            if (!p)
                return std::nullopt;
            channels[i] = *p;
        } else {
            const auto n = number(piece);
            if (!n || !within(*n, 0, 255))
                return std::nullopt;
            channels[i] = *n / 255.0;
        }
    }
    const auto alpha = alphaPiece(*pieces);
    if (!alpha)
        return std::nullopt;
    return ColorValue{channels[0], channels[1], channels[2], *alpha};
}

// Takes the hue in degrees and the other two as fractions. Alpha is set to 1, and parseHSL()
// replaces it.
ColorValue rgbFromHSL(double hue, double saturation, double lightness) {
    // fmod keeps the sign, so a full turn is added and reduced again: -90 becomes 270, and 450
    // becomes 90.
    const double h = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0);
    if (saturation <= 0)
        return ColorValue{lightness, lightness, lightness, 1};
    // q is the highest channel value and p the lowest. Saturation 1 with lightness 0.5 gives q = 1
    // and p = 0; at hue 120 green then gets q while red and blue get p.
    const double q = lightness < 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    const double p = 2 * lightness - q;
    // Follows one channel round the circle: rising from p to q in the first sixth, level until a
    // half, falling until two thirds, then p. The offsets of a third can push t just outside
    // 0...1, so it is wrapped first.
    auto channel = [p, q](double t) {
        if (t < 0)
            t += 1;
        if (t > 1)
            t -= 1;
        if (t < 1.0 / 6)
            return p + (q - p) * 6 * t;
        if (t < 1.0 / 2)
            return q;
        if (t < 2.0 / 3)
            return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    return ColorValue{channel(h / 360 + 1.0 / 3), channel(h / 360), channel(h / 360 - 1.0 / 3), 1};
}

std::optional<ColorValue> parseHSL(const QString& text) {
    const auto pieces = arguments(text, {"hsl", "hsla"});
    if (!pieces)
        return std::nullopt;
    QString huePiece = (*pieces)[0];
    // The unit is optional. Saturation and lightness, by contrast, need their "%", so "hsl(120,
    // 100, 50)" is refused.
    if (huePiece.endsWith(QLatin1String("deg")))
        huePiece.chop(3);
    const auto hue = number(huePiece);
    const auto saturation = percent((*pieces)[1]);
    const auto lightness = percent((*pieces)[2]);
    const auto alpha = alphaPiece(*pieces);
    if (!hue || !saturation || !lightness || !alpha)
        return std::nullopt;
    ColorValue color = rgbFromHSL(*hue, *saturation, *lightness);
    color.alpha = *alpha;
    return color;
}

// Rounds to two decimals and drops trailing zeros: 128 / 255 prints as "0.5", and 0.999 as "1".
QString trimmedAlpha(double alpha) {
    const double y = double(roundedInteger(alpha * 100)) / 100.0;
    if (y == std::floor(y))
        return QString::number(roundedInteger(y));
    return QString::number(y, 'g', QLocale::FloatingPointShortest);
}
} // namespace

std::optional<ColorValue> ColorValue::parse(const QString& text) {
    // Checked before trimming, so surrounding whitespace counts towards the limit.
    if (text.isEmpty() || text.toUtf8().size() > maxInputBytes)
        return std::nullopt;
    const QString trimmed = UnicodeText::trimmed(text);
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('\n')) || UnicodeText::graphemeCount(trimmed) > maxGraphemes)
        return std::nullopt;
    // Hex digits are accepted in either case, so this can run before lower-casing.
    if (auto hex = parseHex(trimmed))
        return hex;
    const QString lower = UnicodeText::lowercased(trimmed);
    // The prefix settles the parser; if it refuses the text, no other notation is tried.
    if (lower.startsWith(QLatin1String("rgb")))
        return parseRGB(lower);
    if (lower.startsWith(QLatin1String("hsl")))
        return parseHSL(lower);
    return std::nullopt;
}

QString ColorValue::hexString() const {
    QString out = QString::asprintf("#%02X%02X%02X", channelByte(red), channelByte(green), channelByte(blue));
    // An opaque colour keeps the six-digit form; otherwise alpha follows as a fourth byte.
    if (alpha < 1)
        out += QString::asprintf("%02X", channelByte(alpha));
    return out;
}

QString ColorValue::rgbString() const {
    const QString r = QString::number(channelByte(red)), g = QString::number(channelByte(green)),
                  b = QString::number(channelByte(blue));
    if (alpha < 1)
        return QStringLiteral("rgba(%1, %2, %3, %4)").arg(r, g, b, trimmedAlpha(alpha));
    return QStringLiteral("rgb(%1, %2, %3)").arg(r, g, b);
}

QString ColorValue::hslString() const {
    const double r = red, g = green, b = blue;
    const double maxValue = std::max({r, g, b});
    const double minValue = std::min({r, g, b});
    const double d = maxValue - minValue;
    const double l = (maxValue + minValue) / 2;
    double s = 0, hue = 0;
    // Greys skip this block, which would divide by zero, and keep hue and saturation at 0. For red
    // 1, green 0.5, blue 0: d = 1 and l = 0.5, so s = 100 and hue = 60 * 0.5 = 30.
    if (d > 0) {
        s = (l > 0.5 ? d / (2 - maxValue - minValue) : d / (maxValue + minValue)) * 100;
        // Adding 6 when green is below blue keeps the hue from going negative: red 1, green 0,
        // blue 0.5 gives 60 * 5.5 = 330.
        if (r == maxValue)
            hue = 60 * ((g - b) / d + (g < b ? 6 : 0));
        else if (g == maxValue)
            hue = 60 * ((b - r) / d + 2);
        else
            hue = 60 * ((r - g) / d + 4);
    }
    const QString H = QString::number(roundedInteger(hue)), S = QString::number(roundedInteger(s)),
                  L = QString::number(roundedInteger(l * 100));
    if (alpha < 1)
        return QStringLiteral("hsla(%1, %2%, %3%, %4)").arg(H, S, L, trimmedAlpha(alpha));
    return QStringLiteral("hsl(%1, %2%, %3%)").arg(H, S, L);
}

QColor ColorValue::filterTint() {
    static const QColor tint = QColor::fromRgbF(0.93f, 0.36f, 0.55f, 1.0f);
    return tint;
}

const QString& ColorValue::clipMeta() {
    static const QString meta = QStringLiteral("color");
    return meta;
}

// Returns the meta value a clip should have for its text. A clip that is not plain text keeps what
// it has, and text that parses as a colour gets the colour mark.
std::optional<QString> ColorValue::metaForText(bool plainTextClip, const QString& text,
                                               const std::optional<QString>& current) {
    if (!plainTextClip)
        return current;
    if (parse(text))
        return clipMeta();
    // The text is no longer a colour, so a leftover colour mark is dropped; other meta values are
    // kept.
    if (current == clipMeta())
        return std::nullopt;
    return current;
}
