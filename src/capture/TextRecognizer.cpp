#include "capture/TextRecognizer.h"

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
#include <dlfcn.h>
#include <memory>
#include <mutex>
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
// calling thread alone, whatever thread count the engine asks for. Looked up at run time: the engine may be
// built without OpenMP.
void useOneEngineThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        using SetLevels = void (*)(int);
        auto setLevels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
        if (setLevels)
            setLevels(0);
    });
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

// Light text on dark panels (dark themes, title bars, code blocks) is otherwise taken for a picture
// region and skipped. Pixels whose surroundings (a box of about 36 px) are dark are inverted, so every
// panel shows dark text on a light ground; the switch follows a panel's edge within a few pixels.
constexpr int polarityScale = 4;       // the surroundings are measured on a quarter-size copy
constexpr int polarityRadius = 4;      // in quarter-size pixels
constexpr int darkSurroundings = 140;  // mean grey below which a pixel's ground counts as dark

void normalizePolarity(QImage& gray) {
    const int w = gray.width(), h = gray.height();
    const int sw = std::max(1, w / polarityScale), sh = std::max(1, h / polarityScale);
    QImage small = gray.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Integral image of the small copy.
    std::vector<qint64> sum(size_t(sw + 1) * (sh + 1), 0);
    for (int y = 0; y < sh; ++y) {
        const uchar* row = small.constScanLine(y);
        qint64 rowSum = 0;
        for (int x = 0; x < sw; ++x) {
            rowSum += row[x];
            sum[size_t(y + 1) * (sw + 1) + x + 1] = sum[size_t(y) * (sw + 1) + x + 1] + rowSum;
        }
    }
    std::vector<uchar> dark(size_t(sw) * sh, 0);
    bool anyDark = false;
    for (int y = 0; y < sh; ++y) {
        const int y0 = std::max(0, y - polarityRadius), y1 = std::min(sh, y + polarityRadius + 1);
        for (int x = 0; x < sw; ++x) {
            const int x0 = std::max(0, x - polarityRadius), x1 = std::min(sw, x + polarityRadius + 1);
            const qint64 total = sum[size_t(y1) * (sw + 1) + x1] - sum[size_t(y0) * (sw + 1) + x1] -
                                 sum[size_t(y1) * (sw + 1) + x0] + sum[size_t(y0) * (sw + 1) + x0];
            const qint64 area = qint64(y1 - y0) * (x1 - x0);
            const bool isDark = total < qint64(darkSurroundings) * area;
            dark[size_t(y) * sw + x] = isDark;
            anyDark = anyDark || isDark;
        }
    }
    if (!anyDark)
        return;
    for (int y = 0; y < h; ++y) {
        uchar* row = gray.scanLine(y);
        const uchar* darkRow = dark.data() + size_t(std::min(sh - 1, y / polarityScale)) * sw;
        for (int x = 0; x < w; ++x)
            if (darkRow[std::min(sw - 1, x / polarityScale)])
                row[x] = 255 - row[x];
    }
}

struct PassLine {
    QString text;
    QRect box; // pixels, origin at the top left
};

QString trimmedLine(const QString& s) {
    return s.trimmed(); // drops Unicode white space and line breaks at both ends
}

QList<PassLine> recognizePass(tesseract::TessBaseAPI& api, const QImage& gray, int dpi) {
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
    api.SetSourceResolution(dpi);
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
    QImageReader reader(path);
    reader.setAllocationLimit(imageAllocationLimitMiB);
    reader.setAutoTransform(false); // blobs are stored upright
    QImage image;
    if (!reader.read(&image))
        throw TextRecognitionError("The image could not be read: " + reader.errorString().toStdString());
    return recognize(image);
}

QList<RecognizedLine> TextRecognizer::recognize(const QImage& source) {
    if (source.isNull() || source.width() < 1 || source.height() < 1)
        throw TextRecognitionError("The image is empty.");
    QImage gray = toGray(source);
    int dpi = qRound(source.dotsPerMeterX() * 0.0254);
    if (dpi < 70 || dpi > 1200)
        dpi = fallbackResolution;

    normalizePolarity(gray);

    BorrowedEngine api;
    useOneEngineThread();
    const QList<PassLine> lines = recognizePass(*api.get(), gray, dpi);

    const double width = gray.width();
    const double height = gray.height();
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
