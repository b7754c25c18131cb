#include "capture/ocr/TextRecognizer.h"

#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPainter>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <optional>
#include <png.h>
#include <vector>

namespace {

// Engines kept for reuse; a loaded engine holds its language models (tens of MB).
constexpr size_t maxIdleEngines = 2;
// A pathological image (noise, a huge poster) must not hold the recognition queue for ever.
constexpr int recognitionDeadlineMs = 60'000;
// Images are read with a cap so a crafted file cannot ask for gigabytes.
constexpr int imageAllocationLimitMiB = 512;
// Screenshots carry no resolution; Tesseract's size heuristics want one.
constexpr int fallbackResolution = 96;
// The engine needs about 14 bytes of working memory per pixel of text, so a large image is read in
// full-width bands of at most this many pixels: recognising a 100-megapixel image then takes no more than
// a band's worth. Bands overlap so that a line cut by one band lies whole in the next.
constexpr qint64 bandPixels = 6'000'000;
constexpr int bandOverlap = 160;
constexpr int minBandHeight = 2 * bandOverlap + 160;

struct LanguageEntry {
    const char* identifier;
    const char* tesseract;
};
constexpr LanguageEntry languageTable[] = {
    {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}, {"en-US", "eng"}, {"ja-JP", "jpn"}, {"ko-KR", "kor"},
    {"de-DE", "deu"},       {"fr-FR", "fra"},       {"es-ES", "spa"}, {"pt-BR", "por"}, {"ru-RU", "rus"},
};

// Tesseract parallelises some steps with OpenMP, whose idle threads spin. Recognition runs in the background
// beside the rest of the application, so it gets one thread: on a busy or single core the spinning threads
// slow it down many times over. Allowing no active parallel level makes every parallel region run on the
// calling thread alone, whatever thread count the engine asks for. The setting belongs to the calling
// thread, so it is made before every recognition. Looked up at run time: the engine may be built without
// OpenMP.
void useOneEngineThread() {
    using SetLevels = void (*)(int);
    static const SetLevels setLevels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setLevels)
        setLevels(0);
}

void silence(tesseract::TessBaseAPI& api) {
    api.SetVariable("debug_file", "/dev/null");
}

QString computeActiveLanguages() {
    tesseract::TessBaseAPI probe;
    if (probe.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        return QStringLiteral("eng"); // the engine will report the missing data when used
    silence(probe);
    std::vector<std::string> installed;
    probe.GetAvailableLanguagesAsVector(&installed);
    QStringList wanted;
    for (const QString& identifier : TextRecognizer::preferredLanguages()) {
        QString lang = TextRecognizer::tesseractLanguage(identifier);
        bool available = lang == QStringLiteral("eng") ||
                         std::find(installed.begin(), installed.end(), lang.toStdString()) != installed.end();
        if (available && !wanted.contains(lang))
            wanted << lang;
    }
    return wanted.join(u'+');
}

class EnginePool {
public:
    static EnginePool& shared() {
        static EnginePool* pool = new EnginePool(); // lives for the process
        return *pool;
    }

    std::unique_ptr<tesseract::TessBaseAPI> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                auto api = std::move(idle.back());
                idle.pop_back();
                return api;
            }
        }
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        const QByteArray languages = TextRecognizer::activeLanguages().toUtf8();
        if (api->Init(nullptr, languages.constData(), tesseract::OEM_LSTM_ONLY) != 0)
            throw TextRecognitionError("The text recognition engine could not load its language data (" +
                                       languages.toStdString() + ").");
        silence(*api);
        api->SetPageSegMode(tesseract::PSM_AUTO);
        return api;
    }

    void give(std::unique_ptr<tesseract::TessBaseAPI> api) {
        api->Clear();
        std::lock_guard lock(mutex);
        if (idle.size() < maxIdleEngines)
            idle.push_back(std::move(api));
    }

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle;
};

// Borrows an engine for one recognition and returns it even when the recognition throws.
class BorrowedEngine {
public:
    BorrowedEngine() : api(EnginePool::shared().take()) {}
    ~BorrowedEngine() {
        if (api)
            EnginePool::shared().give(std::move(api));
    }
    tesseract::TessBaseAPI* get() { return api.get(); }

private:
    std::unique_ptr<tesseract::TessBaseAPI> api;
};

// Tesseract reads 8-bit grey best. Transparent parts become white, as an image viewer shows them,
// rather than black (which would hide dark text on a transparent background).
QImage toGray(const QImage& source) {
    if (source.hasAlphaChannel()) {
        QImage flat(source.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, source);
        painter.end();
        return flat.convertToFormat(QImage::Format_Grayscale8);
    }
    return source.convertToFormat(QImage::Format_Grayscale8);
}

// Light text on dark panels (dark themes, title bars, code blocks) is taken for a picture region by the
// engine's page layout and skipped. Such panels are found on a grid of 4 px cells: a cell is dark when its
// mean grey is (small light text leaves its cells dark; dark text on a light ground leaves them light).
// A panel is a connected group of dark cells that holds at least one solid 7 x 7 cell (28 px) square, which
// the strokes of even large bold type do not. Each panel is then read again on the inverted image.
constexpr int cellSize = 4;
constexpr int panelRadius = 3;    // in cells: the solid square is 2 * 3 + 1 cells wide
constexpr int darkCellMean = 128; // mean grey below which a cell counts as dark
// Lines read inside a panel below this confidence (0...100) are mostly noise from pictures.
constexpr float minPanelLineConfidence = 50.0f;

// Counts of a 0/1 grid in (2r+1)^2 windows, clipped to the grid, through an integral image.
class WindowCounter {
public:
    WindowCounter(const std::vector<uchar>& grid, int w, int h) : w(w), h(h), sum(size_t(w + 1) * (h + 1), 0) {
        for (int y = 0; y < h; ++y) {
            int row = 0;
            for (int x = 0; x < w; ++x) {
                row += grid[size_t(y) * w + x];
                at(x + 1, y + 1) = at(x + 1, y) + row;
            }
        }
    }
    // Ones in the window around (x, y), and the window's size within the grid.
    std::pair<int, int> count(int x, int y, int r) const {
        const int x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1);
        const int y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
        return {at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0), (x1 - x0) * (y1 - y0)};
    }

private:
    int& at(int x, int y) { return sum[size_t(y) * (w + 1) + x]; }
    int at(int x, int y) const { return sum[size_t(y) * (w + 1) + x]; }
    int w, h;
    std::vector<int> sum;
};

QList<QRect> findDarkPanels(const QImage& gray) {
    const int w = gray.width(), h = gray.height();
    const int cw = (w + cellSize - 1) / cellSize, ch = (h + cellSize - 1) / cellSize;
    if (cw <= 2 * panelRadius || ch <= 2 * panelRadius)
        return {};
    std::vector<int> sum(size_t(cw) * ch, 0);
    std::vector<int> pixels(size_t(cw) * ch, 0);
    for (int y = 0; y < h; ++y) {
        const uchar* row = gray.constScanLine(y);
        int* sumRow = sum.data() + size_t(y / cellSize) * cw;
        int* countRow = pixels.data() + size_t(y / cellSize) * cw;
        for (int x = 0; x < w; ++x) {
            sumRow[x / cellSize] += row[x];
            ++countRow[x / cellSize];
        }
    }
    std::vector<uchar> dark(sum.size());
    for (size_t c = 0; c < sum.size(); ++c)
        dark[c] = sum[c] < darkCellMean * std::max(1, pixels[c]);
    const WindowCounter darkCount(dark, cw, ch);

    QList<QRect> panels;
    std::vector<uchar> seen(dark.size(), 0);
    std::vector<int> stack;
    for (int start = 0; start < int(dark.size()); ++start) {
        if (!dark[start] || seen[start])
            continue;
        // Flood one group of dark cells, noting its extent and whether it holds a solid square.
        int minX = cw, minY = ch, maxX = -1, maxY = -1;
        bool solid = false;
        stack.assign(1, start);
        seen[start] = 1;
        while (!stack.empty()) {
            const int c = stack.back();
            stack.pop_back();
            const int x = c % cw, y = c / cw;
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
            if (!solid && x >= panelRadius && y >= panelRadius && x < cw - panelRadius && y < ch - panelRadius) {
                auto [n, area] = darkCount.count(x, y, panelRadius);
                solid = n == area;
            }
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& [nx, ny] : next) {
                if (nx < 0 || ny < 0 || nx >= cw || ny >= ch)
                    continue;
                const int n = ny * cw + nx;
                if (dark[n] && !seen[n]) {
                    seen[n] = 1;
                    stack.push_back(n);
                }
            }
        }
        if (!solid)
            continue;
        // One cell in from the group's edge, so the page around the panel stays out.
        QRect r(QPoint((minX + 1) * cellSize, (minY + 1) * cellSize), QPoint(maxX * cellSize - 1, maxY * cellSize - 1));
        r = r.intersected(gray.rect());
        if (r.width() >= 2 * cellSize && r.height() >= 2 * cellSize)
            panels.append(r);
    }
    return panels;
}

struct PassLine {
    QString text;
    QRect box; // pixels, origin at the top left
};

QString trimmedLine(const QString& s) {
    return s.trimmed(); // drops Unicode white space and line breaks at both ends
}

// Reads `area` of the image last given to the engine (all of it when empty).
QList<PassLine> recognizePass(tesseract::TessBaseAPI& api, const QRect& area, float minConfidence) {
    if (!area.isEmpty())
        api.SetRectangle(area.x(), area.y(), area.width(), area.height());
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(recognitionDeadlineMs);
    const int status = api.Recognize(&monitor);
    if (monitor.deadline_exceeded())
        throw TextRecognitionError("Text recognition took too long.");
    if (status != 0)
        throw TextRecognitionError("Text recognition failed.");

    QList<PassLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return lines;
    const auto level = tesseract::RIL_TEXTLINE;
    do {
        if (it->Empty(level))
            continue;
        if (minConfidence > 0 && it->Confidence(level) < minConfidence)
            continue;
        std::unique_ptr<char[]> utf8(it->GetUTF8Text(level));
        if (!utf8)
            continue;
        QString text = trimmedLine(QString::fromUtf8(utf8.get()));
        if (text.isEmpty())
            continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(level, &left, &top, &right, &bottom))
            continue;
        lines.append({text, QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))});
    } while (it->Next(level));
    return lines;
}

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}


// Every line read from an 8-bit grey image (boxes in its pixels): one pass over the page, and a second over
// the inverted dark panels.
QList<PassLine> recognizeGray(const QImage& gray, int dpi) {
    if (dpi < 70 || dpi > 1200)
        dpi = fallbackResolution;
    useOneEngineThread();
    BorrowedEngine engine;
    tesseract::TessBaseAPI& api = *engine.get();
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
    api.SetSourceResolution(dpi);
    QList<PassLine> lines = recognizePass(api, QRect(), 0);

    const QList<QRect> panels = findDarkPanels(gray);
    if (!panels.isEmpty()) {
        // What the first pass made of a panel is replaced by the reading of the inverted panel.
        lines.removeIf([&](const PassLine& l) {
            return std::any_of(panels.begin(), panels.end(),
                               [&](const QRect& p) { return p.contains(l.box.center()); });
        });
        QImage inverted = gray;
        inverted.invertPixels();
        api.SetImage(inverted.constBits(), inverted.width(), inverted.height(), 1,
                     static_cast<int>(inverted.bytesPerLine()));
        api.SetSourceResolution(dpi);
        for (const QRect& panel : panels) {
            for (const PassLine& e : recognizePass(api, panel, minPanelLineConfidence)) {
                // Keep reading order roughly: before the first line that starts lower on the page.
                auto at = std::find_if(lines.begin(), lines.end(),
                                       [&](const PassLine& l) { return l.box.top() > e.box.top(); });
                lines.insert(at, e);
            }
        }
    }
    return lines;
}

QList<RecognizedLine> normalised(const QList<PassLine>& lines, QSize size) {
    const double width = size.width();
    const double height = size.height();
    QList<RecognizedLine> result;
    result.reserve(lines.size());
    for (const PassLine& l : lines) {
        const QRect& b = l.box;
        RecognizedLine line;
        line.text = l.text;
        line.x = clamp01(b.left() / width);
        line.width = clamp01(b.width() / width);
        // Image rows count from the top; the stored box counts from the bottom.
        line.y = clamp01(1.0 - (b.top() + b.height()) / height);
        line.height = clamp01(b.height() / height);
        result.append(line);
    }
    return result;
}

// A PNG read one row at a time with libpng, each row turned into grey as toGray() does (transparent parts
// on white), so that no more than one band of the picture is ever held.
class PngRows {
public:
    ~PngRows() {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file)
            std::fclose(file);
    }

    // False for anything but a readable, non-interlaced PNG.
    bool open(const QString& path) {
        file = std::fopen(QFile::encodeName(path).constData(), "rb");
        if (!file)
            return false;
        unsigned char signature[8];
        if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
            return false;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngRows::error, &PngRows::warning);
        if (!png)
            return false;
        info = png_create_info_struct(png);
        if (!info)
            return false;
        if (setjmp(png_jmpbuf(png)))
            return false;
        png_init_io(png, file);
        png_set_sig_bytes(png, 8);
        png_set_user_limits(png, 1'000'000, 1'000'000);
        png_read_info(png, info);
        if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
            return false;
        // Every kind of PNG as 8-bit RGBA.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        width = int(png_get_image_width(png, info));
        height = int(png_get_image_height(png, info));
        if (png_get_rowbytes(png, info) != size_t(width) * 4)
            return false;
        png_uint_32 xRes = 0, yRes = 0;
        int unit = 0;
        if (png_get_pHYs(png, info, &xRes, &yRes, &unit) && unit == PNG_RESOLUTION_METER)
            dpi = qRound(xRes * 0.0254);
        rgba.resize(size_t(width) * 4);
        return width > 0 && height > 0;
    }

    // The next row as grey into `out` (width bytes). False on a read error (a cut-off file).
    bool readRow(uchar* out) {
        if (setjmp(png_jmpbuf(png)))
            return false;
        png_read_row(png, rgba.data(), nullptr);
        for (int x = 0; x < width; ++x) {
            const uchar* p = rgba.data() + size_t(x) * 4;
            const int a = p[3];
            // Over white, then Qt's grey weights.
            const int r = (p[0] * a + 255 * (255 - a)) / 255;
            const int g = (p[1] * a + 255 * (255 - a)) / 255;
            const int b = (p[2] * a + 255 * (255 - a)) / 255;
            out[x] = uchar(qGray(r, g, b));
        }
        return true;
    }

    int width = 0;
    int height = 0;
    int dpi = 0;

private:
    static void error(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
    static void warning(png_structp, png_const_charp) {}

    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uchar> rgba;
};

// Recognises a PNG band by band; none when the file is not a PNG that can be read that way.
std::optional<QList<RecognizedLine>> recognizePNGInBands(const QString& path) {
    PngRows rows;
    if (!rows.open(path))
        return std::nullopt;
    const int bandHeight = int(std::min<qint64>(std::max<qint64>(bandPixels / rows.width, minBandHeight), rows.height));
    if (qint64(rows.width) * bandHeight > 2 * bandPixels)
        return std::nullopt; // too wide for a band: read scaled instead
    QImage band(rows.width, bandHeight, QImage::Format_Grayscale8);
    QList<PassLine> all;
    int top = 0;  // the image row of the band's first row
    int held = 0; // rows of the band already read (the overlap kept from the band before)
    while (true) {
        const int rowsInBand = std::min(bandHeight, rows.height - top);
        for (int y = held; y < rowsInBand; ++y) {
            if (!rows.readRow(band.scanLine(y)))
                throw TextRecognitionError("The image could not be read: its data is cut off or damaged.");
        }
        const bool last = top + rowsInBand >= rows.height;
        const QImage view = band.copy(0, 0, rows.width, rowsInBand);
        // Each band owns the rows from the middle of the overlap before it to the middle of the one after
        // it; a line belongs to the band that owns the middle of its box.
        const int ownFrom = top == 0 ? 0 : top + bandOverlap / 2;
        const int ownTo = last ? rows.height : top + rowsInBand - bandOverlap / 2;
        for (PassLine line : recognizeGray(view, rows.dpi)) {
            line.box.translate(0, top);
            const int middle = line.box.center().y();
            if (middle >= ownFrom && middle < ownTo)
                all.append(line);
        }
        if (last)
            break;
        // The overlap moves to the top of the band and is not read again.
        std::memmove(band.bits(), band.constScanLine(rowsInBand - bandOverlap), size_t(band.bytesPerLine()) * bandOverlap);
        held = bandOverlap;
        top += rowsInBand - bandOverlap;
    }
    return normalised(all, QSize(rows.width, rows.height));
}

} // namespace

// ---- RecognizedLine ---------------------------------------------------------------------------------

std::optional<QString> RecognizedLine::encode(const QList<RecognizedLine>& lines) {
    if (lines.isEmpty())
        return std::nullopt;
    QJsonArray array;
    for (const RecognizedLine& line : lines) {
        QJsonObject o;
        o.insert(QStringLiteral("text"), line.text);
        o.insert(QStringLiteral("x"), line.x);
        o.insert(QStringLiteral("y"), line.y);
        o.insert(QStringLiteral("width"), line.width);
        o.insert(QStringLiteral("height"), line.height);
        array.append(o);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QList<RecognizedLine> RecognizedLine::decode(const std::optional<QString>& json) {
    if (!json)
        return {};
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(json->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    QList<RecognizedLine> lines;
    for (const QJsonValue& value : doc.array()) {
        if (!value.isObject())
            return {};
        QJsonObject o = value.toObject();
        const QJsonValue text = o.value(QStringLiteral("text"));
        const QJsonValue x = o.value(QStringLiteral("x"));
        const QJsonValue y = o.value(QStringLiteral("y"));
        const QJsonValue w = o.value(QStringLiteral("width"));
        const QJsonValue h = o.value(QStringLiteral("height"));
        if (!text.isString() || !x.isDouble() || !y.isDouble() || !w.isDouble() || !h.isDouble())
            return {};
        lines.append({text.toString(), x.toDouble(), y.toDouble(), w.toDouble(), h.toDouble()});
    }
    return lines;
}

QString RecognizedLine::joinedText(const QList<RecognizedLine>& lines) {
    QStringList texts;
    texts.reserve(lines.size());
    for (const RecognizedLine& line : lines)
        texts << line.text;
    return texts.join(u'\n');
}

// ---- TextRecognizer ---------------------------------------------------------------------------------

const QStringList& TextRecognizer::preferredLanguages() {
    static const QStringList languages = [] {
        QStringList l;
        for (const LanguageEntry& e : languageTable)
            l << QString::fromLatin1(e.identifier);
        return l;
    }();
    return languages;
}

QString TextRecognizer::tesseractLanguage(const QString& identifier) {
    for (const LanguageEntry& e : languageTable)
        if (identifier == QLatin1String(e.identifier))
            return QString::fromLatin1(e.tesseract);
    return QString();
}

QString TextRecognizer::activeLanguages() {
    static const QString languages = computeActiveLanguages();
    return languages;
}

QList<RecognizedLine> TextRecognizer::recognize(const QString& path) {
    if (auto banded = recognizePNGInBands(path))
        return *banded;
    // Other formats (and interlaced PNG, which cannot be read a band at a time): decoded whole, scaled down
    // to the band bound first when larger.
    QImageReader reader(path);
    reader.setAllocationLimit(imageAllocationLimitMiB);
    reader.setAutoTransform(false); // blobs are stored upright
    const QSize declared = reader.size();
    if (declared.isValid() && qint64(declared.width()) * declared.height() > bandPixels) {
        const double factor = std::sqrt(double(bandPixels) / (double(declared.width()) * declared.height()));
        reader.setScaledSize(QSize(std::max(1, int(declared.width() * factor)), std::max(1, int(declared.height() * factor))));
    }
    QImage image;
    if (!reader.read(&image))
        throw TextRecognitionError("The image could not be read: " + reader.errorString().toStdString());
    return recognize(image);
}

QList<RecognizedLine> TextRecognizer::recognize(const QImage& source) {
    if (source.isNull() || source.width() < 1 || source.height() < 1)
        throw TextRecognitionError("The image is empty.");
    int dpi = qRound(source.dotsPerMeterX() * 0.0254);
    const QImage gray = toGray(source);
    return normalised(recognizeGray(gray, dpi), gray.size());
}
