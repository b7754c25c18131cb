/*
 * Turns styled text into an RTF document in two passes over the same runs. The first pass gives
 * each font and colour a number, because the font and colour tables have to stand before the body
 * that refers to them. The second pass looks the numbers up again through the same two lambdas and
 * writes each run as a format prefix followed by escaped text, wrapped in a field when the run has
 * a link.
 */
#include "core/text/RtfWriter.h"

#include <QHash>
#include <cmath>
#include <vector>

namespace RtfWriter {

namespace {

struct FontKey {
    QString family;
    bool monospace = false;
    bool operator==(const FontKey&) const = default;
};

// Appends text as 7-bit RTF: specials escaped, other characters as \u with a "?" fallback.
void appendEscaped(QByteArray& out, QStringView text, bool inField = false) {
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += char(c);
        } else if (c == '\n' && !inField) {
            out += "\\par\n";
        } else if (c == 0x2028 && !inField) {
            out += "\\line ";
        } else if (c == '\t' && !inField) {
            out += "\\tab ";
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            out += "\\u";
            out += QByteArray::number(int(int16_t(c)));
            out += '?';
        }
    }
}

QByteArray underlineWord(UnderlineStyle style) {
    switch (style) {
    case UnderlineStyle::none:
        return {};
    case UnderlineStyle::single:
        return "\\ul";
    case UnderlineStyle::double_:
        return "\\uldb";
    case UnderlineStyle::thick:
        return "\\ulth";
    case UnderlineStyle::dotted:
        return "\\uld";
    case UnderlineStyle::dashed:
        return "\\uldash";
    case UnderlineStyle::wave:
        return "\\ulwave";
    }
    return {};
}

} // namespace

QByteArray write(const StyledText& styled) {
    std::vector<FontKey> fonts;
    // A family used both ways gets two entries, since \fmodern or \fswiss is written per entry.
    QHash<QString, int> fontIndexes[2]; // by family, for proportional and monospaced fonts
    std::vector<QRgb> colors;
    QHash<QRgb, int> colorIndexes;
    auto fontIndex = [&](const StyledFont& f) {
        QHash<QString, int>& indexes = fontIndexes[f.monospace ? 1 : 0];
        const auto it = indexes.constFind(f.family);
        if (it != indexes.constEnd())
            return *it;
        fonts.push_back(FontKey{f.family, f.monospace});
        indexes.insert(f.family, int(fonts.size() - 1));
        return int(fonts.size() - 1);
    };
    auto colorIndex = [&](const QColor& c) {
        const QRgb rgb = c.rgb() | 0xFF000000u;
        const auto it = colorIndexes.constFind(rgb);
        if (it != colorIndexes.constEnd())
            return *it;
        colors.push_back(rgb);
        // The size after the push is the number, so the first colour becomes 1; the lone semicolon
        // that opens \colortbl is entry 0.
        colorIndexes.insert(rgb, int(colors.size())); // entry 0 is "auto"
        return int(colors.size());
    };
    // Font 0 is the default font of runs without one.
    fontIndex(StyledFont{});
    styled.forEachRun([&](qsizetype, qsizetype, const TextAttributes& a) {
        if (a.font)
            fontIndex(*a.font);
        if (a.foreground)
            colorIndex(*a.foreground);
        if (a.background)
            colorIndex(*a.background);
    });

    QByteArray out;
    out.reserve(styled.length() + styled.length() / 2 + 256);
    out += "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\n{\\fonttbl";
    for (size_t i = 0; i < fonts.size(); ++i) {
        out += "{\\f" + QByteArray::number(qsizetype(i)) + (fonts[i].monospace ? "\\fmodern" : "\\fswiss");
        out += "\\fcharset0 ";
        appendEscaped(out, fonts[i].family, true);
        out += ";}";
    }
    out += "}\n{\\colortbl;";
    for (QRgb c : colors)
        out += "\\red" + QByteArray::number(qRed(c)) + "\\green" + QByteArray::number(qGreen(c)) + "\\blue" +
               QByteArray::number(qBlue(c)) + ';';
    out += "}\n\\pard\\plain ";

    const QString& text = styled.text();
    styled.forEachRun([&](qsizetype start, qsizetype length, const TextAttributes& a) {
        // Runs without a link aren't enclosed in a group, so \plain is what stops the bold or
        // colour of the previous run from carrying over into this one.
        QByteArray format = "\\plain";
        if (a.font) {
            format += "\\f" + QByteArray::number(fontIndex(*a.font));
            // \fs counts half points: 10.5 becomes 21, and a tiny positive size is raised to 1. A
            // size of zero or less writes no \fs.
            if (a.font->pointSize > 0)
                format += "\\fs" + QByteArray::number(std::max(1, int(std::lround(a.font->pointSize * 2))));
            if (a.font->isBold())
                format += "\\b";
            if (a.font->italic)
                format += "\\i";
        }
        format += underlineWord(a.underline);
        if (a.foreground)
            format += "\\cf" + QByteArray::number(colorIndex(*a.foreground));
        if (a.background)
            format += "\\cb" + QByteArray::number(colorIndex(*a.background));
        // This space ends the last control word and isn't part of the text. Without it, bold text
        // starting with "0" would read as \b0, which turns bold off.
        format += ' ';

        const QStringView chunk = QStringView(text).mid(start, length);
        if (a.link.isEmpty()) {
            out += format;
            appendEscaped(out, chunk);
        } else {
            QString target = a.link;
            // A quote would end the quoted HYPERLINK argument early.
            target.replace(u'"', QLatin1String("%22"));
            out += "{\\field{\\*\\fldinst{HYPERLINK \"";
            appendEscaped(out, target, true);
            out += "\"}}{\\fldrslt{" + format;
            appendEscaped(out, chunk);
            out += "}}}";
        }
    });
    out += "\n}\n";
    return out;
}

} // namespace RtfWriter
