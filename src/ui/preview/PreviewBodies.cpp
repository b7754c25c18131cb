/*
 * Draws or lays out the content of a preview: a colour swatch, long or styled text, an image with
 * marked lines, or a file. Each body keeps what it last showed and skips work when the same
 * content is given again, which for the text bodies also leaves selection and scroll position
 * alone. FileContentBody is the exception: it is built once for one content, choosing ImageBody,
 * LargeTextBody or a page of facts. The font and scroller helpers are shared, so a change to them
 * shows in several bodies.
 */
#include "ui/preview/PreviewBodies.h"

#include "core/L10n.h"
#include "core/Theme.h"
#include "ui/shared/LongLines.h"
#include "ui/shared/Look.h"
#include "ui/shared/RoundedPath.h"
#include "ui/shared/Symbols.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

namespace {

QFont proseFont() {
    return Look::font(15);
}

// The system's fixed-width font at 13 pixels. The swatch's hex line and the file paths take it as
// a base and set their own size afterwards.
QFont codeFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(13);
    return f;
}

// A thin scroller without arrows, in the text's colour.
void styleScroller(QAbstractScrollArea* area, const QString& type) {
    // The type name opens the style sheet, so the transparent background applies to that widget
    // class, while the scroll bar rules reach the bars inside it.
    area->setStyleSheet(type + QStringLiteral(" { background: transparent; }"
                                              "QScrollBar:vertical { width: 10px; background: transparent; margin: 4px 2px; }"
                                              "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 0.45);"
                                              " border-radius: 3px; min-height: 28px; }"
                                              "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                                              "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
}

} // namespace

SwatchBody::SwatchBody(const ColorValue& color, QWidget* parent) : QWidget(parent), value(color) {}

void SwatchBody::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(18, 18, -18, -18);
    p.fillPath(roundedPath(area, 14),
               QColor::fromRgbF(float(value.red), float(value.green), float(value.blue), float(value.alpha)));
    // The ink is chosen from the colour itself, as the text is drawn straight on the swatch.
    const QColor ink = PreviewContent::swatchInk(value);
    QFont hex = codeFont();
    hex.setPixelSize(28);
    hex.setBold(true);
    QFont detail = codeFont();
    const QString hexText = value.hexString();
    const QString detailText = value.rgbString() + QStringLiteral("  \u00B7  ") + value.hslString();
    const QFontMetricsF hm(hex);
    const QFontMetricsF dm(detail);
    // Both lines and their 8 point gap are centred as one block: heights of 34 and 16 give 58, so
    // the first line starts 29 above the middle.
    const double total = hm.height() + 8 + dm.height();
    double y = area.center().y() - total / 2;
    p.setPen(ink);
    p.setFont(hex);
    p.drawText(QRectF(area.x(), y, area.width(), hm.height()), Qt::AlignCenter, hexText);
    y += hm.height() + 8;
    QColor soft = ink;
    // Scales the ink's own alpha instead of replacing it, so an ink that is already translucent
    // stays in proportion.
    soft.setAlphaF(ink.alphaF() * 0.85f);
    p.setPen(soft);
    p.setFont(detail);
    p.drawText(QRectF(area.x(), y, area.width(), dm.height()), Qt::AlignCenter, detailText);
}

LargeTextBody::LargeTextBody(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Focus comes with a click, not with the Tab key.
    setFocusPolicy(Qt::ClickFocus);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    viewport()->setAutoFillBackground(false);
    styleScroller(this, QStringLiteral("QPlainTextEdit"));
    document()->setDocumentMargin(20);
}

// Returns true when the text was loaded and false when the same content was already there. The
// text itself is not compared, which spares a pass over a large string, so a caller with changed
// text must also pass another fingerprint or clip.
bool LargeTextBody::apply(qint64 clipID, const QString& fingerprint, const QString& text, bool monospaced) {
    const Identity identity{clipID, fingerprint, monospaced};
    if (last == identity)
        return false;
    last = identity;
    // Set before the text, so the new text is laid out in the right font from the start.
    setFont(monospaced ? codeFont() : proseFont());
    if (LongLines::hasLongLine(text)) {
        // Empties the editor first; LongLines then fills the document directly, without going
        // through setPlainText.
        setPlainText(QString());
        LongLines::load(*document(), text);
        // At the start, where setPlainText leaves it.
        setTextCursor(QTextCursor(document()));
    } else {
        setPlainText(text);
    }
    return true;
}

// Text loaded through LongLines can hold soft breaks. A selection across one is copied by
// LongLines, and any other takes the editor's usual way.
QMimeData* LargeTextBody::createMimeDataFromSelection() const {
    if (LongLines::spansSoftBreak(textCursor()))
        return LongLines::mimeData(textCursor());
    return QPlainTextEdit::createMimeDataFromSelection();
}

// Moving the cursor also drops any selection. The scroll bar is set as well, so the view ends at
// the top wherever it was.
void LargeTextBody::rewind() {
    setTextCursor(QTextCursor(document()));
    verticalScrollBar()->setValue(0);
}

TextBody::TextBody(QWidget* parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    // Without this a click would make the browser widget load the link in place of the text; now
    // it only emits its signal.
    setOpenLinks(false);
    setFocusPolicy(Qt::ClickFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    styleScroller(this, QStringLiteral("QTextBrowser"));
    document()->setDocumentMargin(24);
}

void TextBody::show(const QString& plain, const std::optional<StyledText>& styled, Font font) {
    // All three must match. The same text in another font or with other styling is laid out anew.
    if (shownText == plain && shownStyled == styled && shownFont == font)
        return;
    shownText = plain;
    shownStyled = styled;
    shownFont = font;
    QTextDocument* doc = document();
    doc->clear();
    const QFont base = font == Font::code ? codeFont() : proseFont();
    doc->setDefaultFont(base);
    QTextCursor cursor(doc);
    QTextCharFormat plainFormat;
    plainFormat.setFont(base);
    plainFormat.setForeground(Look::primary(this));
    // Groups the insertions and the spacing into one edit, so the document is not laid out again
    // after every run.
    cursor.beginEditBlock();
    if (styled) {
        styled->forEachRun([&](qsizetype start, qsizetype length, const TextAttributes& attributes) {
            QTextCharFormat format = plainFormat;
            // The run's attributes go over the plain format: what a run sets wins, and what it
            // leaves out keeps the base font and primary colour.
            format.merge(attributes.toCharFormat());
            cursor.insertText(styled->text().mid(start, length), format);
        });
    } else {
        cursor.insertText(plain, plainFormat);
    }
    // Rich text keeps its own spacing; code and plain text breathe by 3 points.
    if (!styled || font == Font::code) {
        QTextBlockFormat spacing;
        // LineDistanceHeight adds to the line's natural height instead of replacing it, so taller
        // glyphs are not squeezed.
        spacing.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
        cursor.select(QTextCursor::Document);
        // Merging changes the line height alone and keeps the other block properties.
        cursor.mergeBlockFormat(spacing);
    }
    cursor.endEditBlock();
    rewind();
}

void TextBody::rewind() {
    // The view's own caret was carried along to the end by the insertion; the first showing and every
    // layout that follows scroll to it. Back at the start, they scroll to the top.
    setTextCursor(QTextCursor(document()));
    verticalScrollBar()->setValue(0);
}

ImageBody::ImageBody(QWidget* parent) : QWidget(parent) {}

void ImageBody::setImage(const QImage& image, bool transparency) {
    // The cache key stands in for comparing pixels: copies of one image share it. An equal image
    // loaded separately has another key and merely costs a repaint.
    if (image.cacheKey() == shown.cacheKey() && transparency == hasTransparency)
        return;
    shown = image;
    hasTransparency = transparency;
    update();
}

void ImageBody::setMarkedLines(const QList<PreviewContent::RecognizedLine>& marked) {
    if (marked == lines)
        return;
    // Marks may be set before there is an image; painting returns before it reaches them while the
    // image is null.
    lines = marked;
    update();
}

// The longer side of the area in device pixels, rounded up so the image is never a pixel short:
// 333 × 200 at a ratio of 1.5 gives 499.5, hence 500.
int ImageBody::pixelsFor(QSize area, qreal devicePixelRatio) {
    return static_cast<int>(std::ceil(std::max(area.width(), area.height()) * devicePixelRatio));
}

void ImageBody::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const Appearance appearance = Look::appearanceOf(this);
    const bool dark = appearance == Appearance::dark;
    const QRectF area = QRectF(rect()).adjusted(18, 18, -18, -18);
    const QPainterPath clip = roundedPath(area, 12);
    // The clip stays on for everything that follows, so backdrop, picture and marks are all cut to
    // the rounded corners.
    p.setClipPath(clip);
    if (hasTransparency && !shown.isNull()) {
        p.fillRect(area, QColor::fromRgbF(0.88f, 0.88f, 0.88f));
        // The squares are computed from the size alone and start at the origin, so the painter is
        // moved to the area and then back; the later drawing uses widget coordinates.
        p.translate(area.topLeft());
        p.fillPath(PreviewContent::checkerboardSquares(area.size(), 9), QColor::fromRgbF(0.78f, 0.78f, 0.78f));
        p.translate(-area.topLeft());
    } else {
        QColor backdrop = Look::primary(this);
        backdrop.setAlphaF(dark ? 0.06f : 0.035f);
        p.fillRect(area, backdrop);
    }
    if (shown.isNull()) {
        const int side = 54;
        const QPixmap symbol = Symbols::pixmap(QStringLiteral("photo"), side, Look::secondary(this), devicePixelRatioF());
        p.drawPixmap(QPointF(area.center().x() - side / 2.0, area.center().y() - side / 2.0), symbol);
        // Without an image there is no fitted rectangle to place the marks in.
        return;
    }
    // A second inset, so the picture stays 36 points from the widget's edge while the backdrop
    // begins at 18.
    const QRectF inner = area.adjusted(18, 18, -18, -18);
    // The pixel size is divided by the image's ratio to get logical points: 800 × 600 at a ratio
    // of 2 counts as 400 × 300. The fitted rectangle is relative to the inner area, hence the
    // shift.
    const QRectF fitted =
        PreviewContent::fittedRect(QSizeF(shown.size()) / shown.devicePixelRatio(), inner.size()).translated(inner.topLeft());
    p.drawImage(fitted, shown);
    const QColor fill = [&] {
        QColor c = Theme::brandAccent(appearance);
        c.setAlphaF(0.22f);
        return c;
    }();
    QPen border(Theme::brandAccentDeep(appearance), 1.5);
    for (const PreviewContent::RecognizedLine& line : std::as_const(lines)) {
        // Placed against the fitted rectangle, so the marks follow the picture when the widget is
        // resized.
        const QRectF box = PreviewContent::lineBox(line, fitted);
        // Inset by half the 1.5 point pen, which is centred on the path: a box 40 wide gets a path
        // of 38.5, and its border ends exactly at the box.
        const QPainterPath shape = roundedPath(box.adjusted(0.75, 0.75, -0.75, -0.75), 4);
        p.fillPath(shape, fill);
        p.strokePath(shape, border);
    }
}

// The thumbnail scaled to fit 200 × 200, or the document symbol at 80.
class FileBody::Picture : public QWidget {
public:
    explicit Picture(QWidget* parent) : QWidget(parent) { setFixedSize(200, 200); }
    void setImage(const QImage& image) {
        if (image.cacheKey() == shown.cacheKey())
            return;
        shown = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (shown.isNull()) {
            const int side = 80;
            // In the fixed 200 point square, the 80 point symbol starts at 60 both ways.
            p.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0),
                         Symbols::pixmap(QStringLiteral("doc.fill"), side, Look::secondary(this), devicePixelRatioF()));
            return;
        }
        // Uses the same conversion to logical points as ImageBody, so a high-density thumbnail is
        // not taken for twice its size.
        const QRectF fitted =
            PreviewContent::fittedRect(QSizeF(shown.size()) / shown.devicePixelRatio(), QSizeF(size()));
        p.drawImage(fitted, shown);
    }

private:
    QImage shown;
};

FileBody::FileBody(QWidget* parent)
    : QWidget(parent), picture(new Picture(this)), name(new QLabel(this)), paths(new QLabel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->addStretch(1);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    name->setFont(Look::font(16, QFont::DemiBold));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    // File names and paths may contain characters that look like markup; plain text shows them as
    // they are.
    name->setTextFormat(Qt::PlainText);
    QFont mono = codeFont();
    mono.setPixelSize(11);
    paths->setFont(mono);
    paths->setAlignment(Qt::AlignCenter);
    paths->setWordWrap(true);
    paths->setTextFormat(Qt::PlainText);
    paths->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(name);
    texts->addWidget(paths);
    column->addLayout(texts);
    column->addStretch(1);
}

// Three paths give the translated form of "3 files", one path gives its file name without the
// folder, and none falls back to the clip's text.
QString FileBody::title(const ClipItem& clip) {
    const QStringList list = clip.filePaths();
    // The text is looked up with its placeholder still in place, as that is the key for the
    // translation; the number goes in afterwards.
    if (list.size() >= 2)
        return L10n::t(QStringLiteral("%d files")).replace(QStringLiteral("%d"), QString::number(list.size()));
    if (list.size() == 1)
        return QFileInfo(list.first()).fileName();
    return clip.text;
}

void FileBody::show(const ClipItem& clip, const QImage& thumbnail) {
    picture->setImage(thumbnail);
    name->setText(title(clip));
    // At most four lines of paths.
    const QStringList lines = clip.text.split(u'\n');
    // A shorter list is taken whole; lines beyond the fourth are dropped without a sign.
    paths->setText(lines.mid(0, 4).join(u'\n'));
    // Renewed on each call, so the colour follows the appearance at the time of showing.
    QPalette secondary = paths->palette();
    secondary.setColor(QPalette::WindowText, Look::secondary(this));
    paths->setPalette(secondary);
}

FileContentBody::FileContentBody(qint64 clipID, const QString& fingerprint, const Content& c, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // An image that could not be read is null; it fails this test and the next one and ends at the
    // facts page.
    if (c.kind == Content::Kind::image && !c.image.isNull()) {
        auto* picture = new ImageBody(this);
        // The checkerboard depends on the format having an alpha channel, even if every pixel is
        // opaque.
        picture->setImage(c.image, c.image.hasAlphaChannel());
        inner = picture;
        column->addWidget(picture, 1);
        return;
    }
    if (c.kind == Content::Kind::text) {
        auto* text = new LargeTextBody(this);
        // The body is new, so this call does the one load; the clip and fingerprint are kept as
        // its identity.
        text->apply(clipID, fingerprint, c.text, c.monospaced);
        inner = text;
        column->addWidget(text, 1);
        return;
    }
    // Nothing of the file can be shown: say what it is.
    auto* facts = new QWidget(this);
    auto* stack = new QVBoxLayout(facts);
    stack->setSpacing(6);
    stack->addStretch(1);
    auto* icon = new QLabel(facts);
    icon->setAlignment(Qt::AlignCenter);
    const int side = 80;
    QPixmap pixmap;
    if (!c.iconName.isEmpty() && QIcon::hasThemeIcon(c.iconName))
        pixmap = QIcon::fromTheme(c.iconName).pixmap(QSize(side, side), devicePixelRatioF());
    // Covers both a theme without the icon and an icon that yields no pixmap, so the page always
    // asks for a symbol in those cases.
    if (pixmap.isNull())
        pixmap = Symbols::pixmap(QStringLiteral("doc.fill"), side, Look::secondary(this), devicePixelRatioF());
    icon->setPixmap(pixmap);
    auto* name = new QLabel(c.name, facts);
    name->setFont(Look::font(16, QFont::DemiBold));
    name->setAlignment(Qt::AlignCenter);
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    auto* about = new QLabel(details(c), facts);
    about->setFont(Look::font(12));
    about->setAlignment(Qt::AlignCenter);
    about->setTextFormat(Qt::PlainText);
    QPalette secondary = about->palette();
    secondary.setColor(QPalette::WindowText, Look::secondary(this));
    about->setPalette(secondary);
    stack->addWidget(icon);
    stack->addSpacing(12);
    stack->addWidget(name);
    stack->addWidget(about);
    stack->addStretch(1);
    // Each of the three ways out sets the inner widget before leaving the constructor.
    inner = facts;
    column->addWidget(facts, 1);
}

QString FileContentBody::details(const Content& c) {
    QStringList parts;
    if (!c.typeName.isEmpty())
        parts << c.typeName;
    // Tests whether a size is known, not whether it is zero, so an empty file still shows its
    // size. The traditional format counts in steps of 1024: 1536 bytes become 1.5 kB.
    if (c.size)
        parts << QLocale().formattedDataSize(*c.size, 1, QLocale::DataSizeTraditionalFormat);
    if (c.modified)
        parts << QLocale().toString(*c.modified, QLocale::ShortFormat);
    // Joining only the known parts leaves no stray separator, and with none of them the line is
    // empty.
    return parts.join(QStringLiteral("  \u00B7  "));
}
