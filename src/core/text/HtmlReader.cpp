/*
 * Turns HTML into styled text through Qt's own parser, after a scan of the raw markup has checked
 * its size. read() first calls boundsExceeded(), which counts blocks, table cells, grid cells and
 * nesting in one pass. Only markup within the limits reaches setHtml(), so the check must come
 * first: parsing and laying out huge tables or deep nesting is the expensive part. fromDocument()
 * then walks the blocks and their fragments, and attributesOf() translates the format of each
 * fragment.
 */
#include "core/text/HtmlReader.h"

#include <QGuiApplication>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace HtmlReader {

namespace {

using namespace Qt::StringLiterals;

// A document that never fetches what the markup refers to.
class OfflineDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    // Qt asks here for images and style sheets, and the base class may read local files; an empty
    // value leaves the resource out.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

UnderlineStyle underlineOf(const QTextCharFormat& f) {
    switch (f.underlineStyle()) {
    case QTextCharFormat::NoUnderline:
        // An underline set only through the plain font flag has no style of its own, yet counts as
        // single.
        return f.fontUnderline() ? UnderlineStyle::single : UnderlineStyle::none;
    case QTextCharFormat::DashUnderline:
    case QTextCharFormat::DashDotLine:
    case QTextCharFormat::DashDotDotLine:
        return UnderlineStyle::dashed;
    case QTextCharFormat::DotLine:
        return UnderlineStyle::dotted;
    case QTextCharFormat::WaveUnderline:
        return UnderlineStyle::wave;
    default:
        return UnderlineStyle::single;
    }
}

// Tells whether the markup set anything about the font. If not, attributesOf() leaves the font as
// it was constructed instead of filling in defaults.
bool hasFontProperties(const QTextCharFormat& f) {
    for (int p : {int(QTextFormat::FontFamilies), int(QTextFormat::FontPointSize), int(QTextFormat::FontWeight),
                  int(QTextFormat::FontItalic), int(QTextFormat::FontFixedPitch), int(QTextFormat::FontPixelSize)})
        if (f.hasProperty(p))
            return true;
    return false;
}

TextAttributes attributesOf(const QTextCharFormat& f) {
    TextAttributes a;
    if (hasFontProperties(f)) {
        StyledFont font;
        const QStringList families = f.fontFamilies().toStringList();
        if (!families.isEmpty())
            font.family = families.first();
        // A point size wins over a pixel size when both are set; 16 px alone becomes 16 * 0.75 =
        // 12 pt.
        if (f.hasProperty(QTextFormat::FontPointSize))
            font.pointSize = f.fontPointSize();
        else if (f.hasProperty(QTextFormat::FontPixelSize))
            font.pointSize = f.intProperty(QTextFormat::FontPixelSize) * 0.75; // CSS: 96 px per 72 pt
        if (f.hasProperty(QTextFormat::FontWeight))
            font.weight = f.fontWeight();
        font.italic = f.fontItalic();
        const QString lower = font.family.toLower();
        // Family names help where the fixed-pitch flag is missing: "Courier New" counts through
        // its beginning.
        font.monospace = f.fontFixedPitch() || lower == u"monospace" || lower.startsWith(u"courier");
        a.font = font;
    }
    // A brush without a style paints nothing, so its colour is not taken as a setting.
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        a.foreground = f.foreground().color().toRgb();
    if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
        a.background = f.background().color().toRgb();
    a.underline = underlineOf(f);
    // An anchor without an address is a jump target inside the document, not a link.
    if (f.isAnchor() && !f.anchorHref().isEmpty())
        a.link = f.anchorHref();
    return a;
}

// The colon keeps prefixed names such as "o:p" whole. spanValue() uses the same test to find where
// an attribute name begins.
bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == u'-' || c == u':' || c == u'_';
}

// Elements that never hold content, and elements whose end tag may be left out (their depth is not counted:
// a list of unclosed <li> is flat).
bool isVoidOrOptionalEnd(const QString& name) {
    static const QSet<QString> names = {
        u"area"_s, u"base"_s,  u"br"_s,    u"col"_s,   u"embed"_s,    u"hr"_s,    u"img"_s,   u"input"_s,
        u"link"_s, u"meta"_s,  u"param"_s, u"source"_s, u"track"_s,   u"wbr"_s,   u"li"_s,    u"p"_s,
        u"td"_s,   u"th"_s,    u"tr"_s,    u"dt"_s,    u"dd"_s,       u"option"_s, u"optgroup"_s, u"thead"_s,
        u"tbody"_s, u"tfoot"_s, u"colgroup"_s, u"caption"_s, u"rp"_s, u"rt"_s,    u"!doctype"_s};
    return names.contains(name);
}

bool isBlock(const QString& name) {
    static const QSet<QString> names = {u"p"_s,  u"div"_s, u"li"_s, u"h1"_s, u"h2"_s,         u"h3"_s,
                                        u"h4"_s, u"h5"_s,  u"h6"_s, u"pre"_s, u"blockquote"_s, u"tr"_s,
                                        u"ul"_s, u"ol"_s,  u"dl"_s, u"dt"_s, u"dd"_s,         u"table"_s,
                                        u"br"_s, u"hr"_s};
    return names.contains(name);
}

// The numeric value of a span attribute (leading digits; absent or unreadable counts as 1, as the parser does).
qint64 spanValue(QStringView attributes, QStringView name) {
    qsizetype at = 0;
    while ((at = attributes.indexOf(name, at, Qt::CaseInsensitive)) >= 0) {
        // In data-colspan="9" the character before the match is a hyphen, a name character, so
        // that attribute is passed over.
        const bool startsWord = at == 0 || !isNameChar(attributes[at - 1]);
        qsizetype i = at + name.size();
        // Moved on before any continue, so the search makes progress after a false match.
        at = i;
        if (!startsWord)
            continue;
        while (i < attributes.size() && attributes[i].isSpace())
            ++i;
        // Also rejects longer names: in colspans="3" an "s" follows where the equals sign should
        // be.
        if (i >= attributes.size() || attributes[i] != u'=')
            continue;
        ++i;
        while (i < attributes.size() && (attributes[i].isSpace() || attributes[i] == u'"' || attributes[i] == u'\''))
            ++i;
        qint64 value = 0;
        bool any = false;
        while (i < attributes.size() && attributes[i] >= u'0' && attributes[i] <= u'9') {
            // The cap of 2^40 prevents overflow on long digit runs, since ten times that still
            // fits in 64 bits.
            value = std::min<qint64>(value * 10 + (attributes[i].unicode() - u'0'), qint64(1) << 40);
            any = true;
            ++i;
        }
        // The first real occurrence decides: colspan="3" gives 3, while colspan="0" and
        // colspan="x" give 1.
        return any && value > 0 ? value : 1;
    }
    return 1;
}

// The end of a tag that starts at `from` (just after its name): the '>' outside quoted attribute values.
qsizetype tagEnd(const QString& html, qsizetype from) {
    // Null while outside quotes. In <a title="x > y"> the first '>' falls inside the open quote,
    // so the second one ends the tag.
    QChar quote;
    for (qsizetype i = from; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i;
        }
    }
    return html.size();
}

} // namespace

// Returns the reason for a refusal, or an empty string when all limits hold. It reads tags
// directly without building a tree, so its counts are estimates of what the parser will create.
QString boundsExceeded(const QString& html) {
    QList<QString> open; // elements with content, innermost last
    qint64 cells = 0;
    qint64 grid = 0;
    qint64 rowWidth = 0;
    qint64 blocks = 0;
    // Adds the finished row to a total over all tables: rows 3 and 2 columns wide make 5 grid
    // cells.
    const auto endRow = [&] {
        grid += rowWidth;
        rowWidth = 0;
    };
    qsizetype i = 0;
    while ((i = html.indexOf(u'<', i)) >= 0) {
        if (QStringView(html).mid(i, 4) == u"<!--") {
            const qsizetype close = html.indexOf(u"-->", i + 4);
            // An unclosed comment swallows the rest of the text, which ends the scan.
            i = close < 0 ? html.size() : close + 3;
            continue;
        }
        qsizetype n = i + 1;
        const bool closing = n < html.size() && html[n] == u'/';
        if (closing)
            ++n;
        const qsizetype nameStart = n;
        // The '!' becomes part of the name, so "!doctype" is found among the elements that do not
        // count as nesting.
        if (n < html.size() && html[n] == u'!')
            ++n;
        while (n < html.size() && isNameChar(html[n]))
            ++n;
        const QString name = html.mid(nameStart, n - nameStart).toLower();
        const qsizetype end = tagEnd(html, n);
        const QStringView attributes = QStringView(html).mid(n, end - n);
        // For an unclosed tag this is one past the end of the text, where indexOf finds nothing
        // and the loop stops.
        i = end + 1;
        if (name.isEmpty() || name == u"!")
            continue; // a lone '<' or a declaration: text to the parser
        if (closing) {
            // Closes the innermost element of that name and everything opened inside it: with div,
            // b, i open, </b> leaves div. An end tag without a match changes nothing.
            for (qsizetype k = open.size() - 1; k >= 0; --k) {
                if (open[k] == name) {
                    open.resize(k);
                    break;
                }
            }
            continue;
        }
        if (name == u"script" || name == u"style") {
            // Their content is not markup.
            const qsizetype close = html.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
            // Stops at the end tag itself, which the next round reads; it matches nothing, because
            // script and style are never put on the stack.
            i = close < 0 ? html.size() : close;
            continue;
        }
        if (isBlock(name) && ++blocks > maxBlocks)
            return QStringLiteral("more than %1 blocks").arg(maxBlocks);
        // A row ends when the next row or table starts, not at its end tag, which may be left out.
        // The last row still counts, as the grid check below adds the current width.
        if (name == u"tr" || name == u"table")
            endRow();
        if (name == u"td" || name == u"th") {
            if (++cells > maxTableCells)
                return QStringLiteral("more than %1 table cells").arg(maxTableCells);
            const qint64 columns = spanValue(attributes, u"colspan");
            // Tested before the span is added, so a single huge value cannot distort the sums.
            if (columns > maxColumnSpan)
                return QStringLiteral("a column span over %1").arg(maxColumnSpan);
            if (spanValue(attributes, u"rowspan") > maxRowSpan)
                return QStringLiteral("a row span over %1").arg(maxRowSpan);
            rowWidth += columns;
            // Checked at every cell, so the scan stops inside a row that grows too wide.
            if (grid + rowWidth > maxGridCells)
                return QStringLiteral("table grids over %1 cells").arg(maxGridCells);
        }
        const bool selfClosing = attributes.endsWith(u'/');
        if (!selfClosing && !isVoidOrOptionalEnd(name)) {
            open.append(name);
            if (open.size() > maxNestingDepth)
                return QStringLiteral("nesting deeper than %1").arg(maxNestingDepth);
        }
    }
    return {};
}

std::optional<StyledText> read(const QString& html, QString* refusal) {
    // Qt's text documents need the fonts of a GUI application. Without one the result is empty and
    // refusal stays untouched, which sets this case apart from an exceeded limit.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    if (const QString reason = boundsExceeded(html); !reason.isEmpty()) {
        if (refusal)
            *refusal = reason;
        return std::nullopt;
    }
    OfflineDocument document;
    document.setHtml(html);
    return fromDocument(document);
}

StyledText fromDocument(const QTextDocument& document) {
    StyledText result;
    bool firstBlock = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Blocks are joined by line feeds, so three blocks give two. Each line feed takes the
        // attributes at the end of the text so far.
        if (!firstBlock)
            result.append(u"\n", result.attributesAt(result.length() - 1));
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QString text = fragment.text();
            // Inline objects (images) leave an object replacement character; line breaks inside a block come as
            // U+2028.
            text.remove(QChar::ObjectReplacementCharacter);
            // U+2028 is passed on unchanged. A fragment that held only an image appends an empty
            // string.
            result.append(text, attributesOf(fragment.charFormat()));
        }
    }
    return result;
}

} // namespace HtmlReader
