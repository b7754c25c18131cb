#include "core/text/HtmlReader.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace HtmlReader {

namespace {

// A document that never fetches what the markup refers to.
class OfflineDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

UnderlineStyle underlineOf(const QTextCharFormat& f) {
    switch (f.underlineStyle()) {
    case QTextCharFormat::NoUnderline:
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
        if (f.hasProperty(QTextFormat::FontPointSize))
            font.pointSize = f.fontPointSize();
        else if (f.hasProperty(QTextFormat::FontPixelSize))
            font.pointSize = f.intProperty(QTextFormat::FontPixelSize) * 0.75; // CSS: 96 px per 72 pt
        if (f.hasProperty(QTextFormat::FontWeight))
            font.weight = f.fontWeight();
        font.italic = f.fontItalic();
        const QString lower = font.family.toLower();
        font.monospace = f.fontFixedPitch() || lower == u"monospace" || lower.startsWith(u"courier");
        a.font = font;
    }
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        a.foreground = f.foreground().color().toRgb();
    if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
        a.background = f.background().color().toRgb();
    a.underline = underlineOf(f);
    if (f.isAnchor() && !f.anchorHref().isEmpty())
        a.link = f.anchorHref();
    return a;
}

} // namespace

std::optional<StyledText> read(const QString& html) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    OfflineDocument document;
    document.setHtml(html);
    StyledText result;
    bool firstBlock = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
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
            result.append(text, attributesOf(fragment.charFormat()));
        }
    }
    return result;
}

} // namespace HtmlReader
