/*
 * Checks text recognition by drawing known words with QPainter, passing the picture to
 * TextRecognizer and comparing the returned lines with the rectangles used for drawing. Pixel
 * rectangles are first turned into the recogniser's normalised coordinates, so drawn and found
 * boxes can be compared directly. Pictures go in either as a QImage or as the path of a file in a
 * temporary directory; files that cannot be read must end in TextRecognitionError. The last tests
 * draw nothing: they cover the order of languages and the JSON text that holds recognised lines.
 */
#include "capture/ocr/TextRecognizer.h"
#include "OcrTestSupport.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

namespace {

// Drawing text with QPainter needs a QGuiApplication, so this has to run before any font or
// painter is used. Repeated calls occur within one test, because render() makes the call too.
void ensureApp() {
    ensureOcrTestApp();
}

// The same rectangle places the text and later serves as the expected position, so it must be
// large enough to hold the whole text at the chosen pixel size.
struct DrawnText {
    QString text;
    QRect rect; // where it was drawn, pixels from the top left
};

// Draws each text at its rectangle; `ground` fills the rectangle first when set.
QImage render(QSize size, QColor background, const QList<DrawnText>& texts, QColor ink, int pixelSize,
              QColor ground = QColor(), bool bold = false) {
    ensureApp();
    // The alpha channel is kept so that a transparent background stays transparent, which lets one
    // rendered image be laid over another.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(background);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    p.setFont(font);
    for (const DrawnText& t : texts) {
        // A default QColor is invalid, which means no panel. A valid one is painted 20 pixels
        // beyond the text on each side: QRect(80, 420, 700, 40) gets a panel at (60, 400) of 740
        // by 80.
        if (ground.isValid())
            p.fillRect(t.rect.adjusted(-20, -20, 20, 20), ground);
        p.setPen(ink);
        p.drawText(t.rect, Qt::AlignLeft | Qt::AlignVCenter, t.text);
    }
    // Painting has to end before the image leaves the function, since a paint device must not be
    // copied or moved away under an active painter.
    p.end();
    return image;
}

// Returns the first line holding the word, compared with case, or null when there is none. The
// pointer refers into the caller's list, so it is valid just as long as that list lives unchanged;
// do not pass a temporary list.
const RecognizedLine* lineContaining(const QList<RecognizedLine>& lines, const QString& word) {
    for (const RecognizedLine& l : lines)
        if (l.text.contains(word))
            return &l;
    return nullptr;
}

// The drawn rectangle in the stored form: normalised, origin at the lower left.
QRectF normalisedFromTop(const QRect& r, QSize size) {
    double x = double(r.left()) / size.width();
    double w = double(r.width()) / size.width();
    double h = double(r.height()) / size.height();
    // The lower edge is taken as top plus height because QRect::bottom() is one pixel less. For
    // QRect(60, 60, 900, 40) in a 1200 by 700 image, y is 1 - 100/700, about 0.857, and x is 0.05.
    double y = 1.0 - double(r.top() + r.height()) / size.height();
    return QRectF(x, y, w, h);
}

// Width and height must be above zero, so an empty box fails. The 1e-9 on the far edges absorbs
// floating-point rounding in the sums.
void expectBoxInsideImage(const RecognizedLine& l) {
    EXPECT_GE(l.x, 0.0);
    EXPECT_GE(l.y, 0.0);
    EXPECT_GT(l.width, 0.0);
    EXPECT_GT(l.height, 0.0);
    EXPECT_LE(l.x + l.width, 1.0 + 1e-9);
    EXPECT_LE(l.y + l.height, 1.0 + 1e-9);
}

} // namespace

// Dark text on a light ground, light text on dark panels and a large bold headline: every word is
// read, and each line's box lies where the text was drawn (lower-left origin, y upwards).
TEST(TextRecognizer, FindsRenderedWordsWithBoxesWhereTheyWereDrawn) {
    const QSize size(1200, 700);
    const QList<DrawnText> plain = {{"Quarterly harvest report", QRect(60, 60, 900, 40)},
                                    {"Invoice number seventeen", QRect(60, 160, 900, 40)}};
    const QList<DrawnText> panel = {{"Midnight theme terminal", QRect(80, 420, 700, 40)}};
    const QList<DrawnText> headline = {{"Banner", QRect(700, 560, 480, 120)}};

    ensureApp();
    QImage image = render(size, Qt::white, plain, Qt::black, 28);
    {
        // One render() call has a single ink, size and weight, so the other two styles are drawn
        // on transparent layers of the same size and composed over the white page. The enclosing
        // block destroys the painter before the image is saved.
        QImage dark = render(size, Qt::transparent, panel, QColor(235, 235, 235), 28, QColor(30, 32, 40));
        QImage big = render(size, Qt::transparent, headline, QColor(20, 20, 20), 96, QColor(), true);
        QPainter p(&image);
        p.drawImage(0, 0, dark);
        p.drawImage(0, 0, big);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("words.png"));
    // A failed save would make the later recognition result meaningless, so the test stops here.
    ASSERT_TRUE(image.save(path));

    const QList<RecognizedLine> lines = TextRecognizer::recognize(path);
    ASSERT_FALSE(lines.isEmpty());
    for (const RecognizedLine& l : lines) {
        expectBoxInsideImage(l);
        EXPECT_EQ(l.text, l.text.trimmed());
        EXPECT_FALSE(l.text.isEmpty());
    }
    struct Case {
        QString word;
        QRect drawn;
    };
    const std::vector<Case> cases = {{"harvest", plain[0].rect},
                                     {"seventeen", plain[1].rect},
                                     {"Midnight", panel[0].rect},
                                     {"Banner", headline[0].rect}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word.toStdString());
        const RecognizedLine* line = lineContaining(lines, c.word);
        ASSERT_NE(line, nullptr);
        const QRectF box(line->x, line->y, line->width, line->height);
        const QRectF drawn = normalisedFromTop(c.drawn, size);
        // The text's glyphs lie inside the rectangle it was drawn in (a little slack for rounding).
        EXPECT_TRUE(drawn.adjusted(-0.01, -0.01, 0.01, 0.01).contains(box))
            << "box " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    }
    // Reading order: top line first.
    EXPECT_LT(lines.indexOf(*lineContaining(lines, "harvest")), lines.indexOf(*lineContaining(lines, "seventeen")));
}

// A transparent image reads as it is shown, on white: dark text on transparency is not lost in black.
TEST(TextRecognizer, ReadsDarkTextOnTransparentGround) {
    // Qt::transparent is black with zero alpha. If alpha were simply dropped, ink and ground would
    // both be black and no word could be found.
    QImage image =
        render(QSize(800, 200), Qt::transparent, {{"Transparent backdrop", QRect(40, 60, 700, 60)}}, Qt::black, 36);
    const QList<RecognizedLine> lines = TextRecognizer::recognize(image);
    ASSERT_NE(lineContaining(lines, "backdrop"), nullptr);
}

// Having nothing to read is a normal result, an empty list and not an exception. A flat ground and
// a smooth change of brightness are both tried, the latter because it has contrast without holding
// any letters.
TEST(TextRecognizer, ImagesWithoutTextGiveNoLines) {
    ensureApp();
    QImage blank(640, 480, QImage::Format_RGB32);
    blank.fill(QColor(250, 250, 250));
    EXPECT_TRUE(TextRecognizer::recognize(blank).isEmpty());

    QImage gradient(640, 480, QImage::Format_RGB32);
    QPainter p(&gradient);
    QLinearGradient g(0, 0, 640, 480);
    g.setColorAt(0, Qt::darkBlue);
    g.setColorAt(1, Qt::white);
    p.fillRect(gradient.rect(), g);
    // The painter must let go of the image before it is read.
    p.end();
    EXPECT_TRUE(TextRecognizer::recognize(gradient).isEmpty());
}

// An image too large to recognise at once is read in overlapping bands: a line in the overlap, one cut by a
// band's edge and one on either side are each found once, where they were drawn.
TEST(TextRecognizer, ALargeImageIsReadInBandsWithoutLosingOrRepeatingLines) {
    const QSize size(1000, 9000); // 9 megapixels: two bands of 6000 rows, overlapping from row 5840
    // Going by rows, Alpha (100 to 139) lies in the first band alone and Delta (8900 to 8939) in
    // the second alone. Bravo (5870 to 5909) is whole in both bands, so it could be reported
    // twice. Charlie (5980 to 6019) is cut where the first band ends at row 6000 and is whole in
    // the second.
    const QList<DrawnText> texts = {{"Alpha orchard", QRect(40, 100, 900, 40)},
                                    {"Bravo lantern", QRect(40, 5870, 900, 40)},
                                    {"Charlie meadow", QRect(40, 5980, 900, 40)},
                                    {"Delta harbour", QRect(40, 8900, 900, 40)}};
    const QImage image = render(size, Qt::white, texts, Qt::black, 28);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tall.png"));
    ASSERT_TRUE(image.save(path));

    const QList<RecognizedLine> lines = TextRecognizer::recognize(path);
    for (const DrawnText& t : texts) {
        // Takes what follows the first space, so "Alpha orchard" is looked up as "orchard".
        const QString word = t.text.section(u' ', 1);
        SCOPED_TRACE(word.toStdString());
        const auto count = std::count_if(lines.begin(), lines.end(),
                                         [&](const RecognizedLine& l) { return l.text.contains(word); });
        // Zero would mean a line lost at a band's edge, two a line reported by both bands.
        EXPECT_EQ(count, 1);
        const RecognizedLine* line = lineContaining(lines, word);
        ASSERT_NE(line, nullptr);
        const QRectF drawn = normalisedFromTop(t.rect, size);
        // The vertical slack is tighter than in the smaller image because the height is 9000:
        // 0.002 is 18 pixels, while 0.01 would allow 90. A box left in its band's own coordinates
        // would miss by far more.
        EXPECT_TRUE(drawn.adjusted(-0.01, -0.002, 0.01, 0.002).contains(QRectF(line->x, line->y, line->width, line->height)));
    }
    EXPECT_LT(lines.indexOf(*lineContaining(lines, "orchard")), lines.indexOf(*lineContaining(lines, "harbour")));

    // Cut off inside its picture data: an error, not a partial reading.
    QFile full(path);
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray bytes = full.readAll();
    const QString cut = dir.filePath(QStringLiteral("cut.png"));
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The first half keeps the PNG header, so the file still looks like a picture of the full size
    // and the failure comes later, while its pixels are decoded.
    out.write(bytes.left(bytes.size() / 2));
    // Closing writes out buffered bytes before the recogniser opens the file by its path.
    out.close();
    EXPECT_THROW(TextRecognizer::recognize(cut), TextRecognitionError);
}

// Two different failures must surface as the same exception type: a file whose content is no image
// despite its name, and a path where nothing exists.
TEST(TextRecognizer, UnreadableFilesThrow) {
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("not-an-image.png"));
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a picture");
    f.close();
    for (const QString& path : {garbage, dir.filePath(QStringLiteral("missing.png"))}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(TextRecognizer::recognize(path), TextRecognitionError);
    }
}

// Engines are pooled; several threads at once must each get their own and the same answer.
TEST(TextRecognizer, ConcurrentCallsAgreeWithASingleCall) {
    QImage image =
        render(QSize(700, 160), Qt::white, {{"Parallel engines agree", QRect(30, 40, 640, 60)}}, Qt::black, 32);
    // This call runs alone and gives the baseline for the threads. The check below makes sure that
    // the baseline has real text, since empty lists would agree as well.
    const QList<RecognizedLine> expected = TextRecognizer::recognize(image);
    ASSERT_NE(lineContaining(expected, "engines"), nullptr);
    std::vector<std::future<QList<RecognizedLine>>> results;
    // std::launch::async forces separate threads; with the default policy a call could be put off
    // until get() and the three would run one after another.
    for (int i = 0; i < 3; ++i)
        results.push_back(std::async(std::launch::async, [image] { return TextRecognizer::recognize(image); }));
    // get() waits for its thread and rethrows an exception from it here, where the test framework
    // can report it.
    for (auto& r : results)
        EXPECT_EQ(r.get(), expected);
}

TEST(TextRecognizer, LanguagesFollowThePreferenceOrderAndAlwaysIncludeEnglish) {
    const QStringList expected = {"zh-Hans", "zh-Hant", "en-US", "ja-JP", "ko-KR",
                                  "de-DE",   "fr-FR",   "es-ES", "pt-BR", "ru-RU"};
    EXPECT_EQ(TextRecognizer::preferredLanguages(), expected);
    EXPECT_EQ(TextRecognizer::tesseractLanguage("de-DE"), "deu");
    EXPECT_EQ(TextRecognizer::tesseractLanguage("zh-Hant"), "chi_tra");
    // An unknown tag gives an empty string and does not throw.
    EXPECT_EQ(TextRecognizer::tesseractLanguage("xx-XX"), "");

    // The active languages come as one string joined by plus signs, the form in which Tesseract
    // accepts several languages.
    const QStringList active = TextRecognizer::activeLanguages().split(u'+');
    EXPECT_TRUE(active.contains("eng"));
    // Whatever is installed keeps the preference order.
    QStringList order;
    for (const QString& id : expected)
        order << TextRecognizer::tesseractLanguage(id);
    // Comparing neighbours is enough to prove the whole order, and the strict comparison also
    // rejects a language listed twice. With one active language the loop does not run.
    for (int i = 1; i < active.size(); ++i)
        EXPECT_LT(order.indexOf(active[i - 1]), order.indexOf(active[i]));
}

TEST(RecognizedLine, EncodesAndDecodesTheStoredForm) {
    // The euro sign and the quotation marks test encoding and escaping. The whole numbers 0 and 1
    // may be written to JSON without a decimal point and must still be read back as coordinates.
    const QList<RecognizedLine> lines = {{"Total: 42 €", 0.1, 0.8, 0.5, 0.05}, {"second \"quoted\" line", 0, 0, 1, 1}};
    const std::optional<QString> json = RecognizedLine::encode(lines);
    ASSERT_TRUE(json.has_value());
    EXPECT_FALSE(json->contains(u'\n')); // compact
    // The names are searched with their quotation marks, so a plain letter x inside a text does
    // not count as the key.
    for (const char* key : {"\"text\"", "\"x\"", "\"y\"", "\"width\"", "\"height\""})
        EXPECT_TRUE(json->contains(QLatin1String(key))) << key;
    EXPECT_EQ(RecognizedLine::decode(json), lines);
    EXPECT_EQ(RecognizedLine::joinedText(lines), "Total: 42 €\nsecond \"quoted\" line");

    EXPECT_FALSE(RecognizedLine::encode({}).has_value()); // no lines store no lines text
    EXPECT_EQ(RecognizedLine::joinedText({}), "");
}

// Decoding never throws for these inputs and gives no partial result: a missing value, broken
// JSON, an object in place of the array, a coordinate given as a string, a missing height and
// elements that are not objects all end in an empty list.
TEST(RecognizedLine, DecodingAnythingButAnArrayOfLinesGivesNoLines) {
    const std::vector<std::optional<QString>> inputs = {
        std::nullopt,
        QString("[]"),
        QString("not json"),
        QString("{\"text\":\"a\",\"x\":0,\"y\":0,\"width\":1,\"height\":1}"),
        QString("[{\"text\":\"a\",\"x\":\"0\",\"y\":0,\"width\":1,\"height\":1}]"),
        QString("[{\"text\":\"a\",\"x\":0,\"y\":0,\"width\":1}]"),
        QString("[1, 2]"),
        QString("[{\"text\":\"a\",\"x\":0,\"y\":0,\"width\":1,\"height\":1}"),
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.value_or("<none>").toStdString());
        EXPECT_TRUE(RecognizedLine::decode(input).isEmpty());
    }
}
