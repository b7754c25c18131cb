#include "ui/preview/PreviewView.h"

#include "core/ColorValue.h"
#include "core/NotificationCenter.h"
#include "core/SnapshotMode.h"
#include "core/text/RichTextNormalizer.h"
#include "core/text/RtfReader.h"
#include "core/text/SyntaxHighlighter.h"
#include "media/ThumbnailCache.h"
#include "model/AppModel.h"
#include "ui/cards/CardRenderCache.h"
#include "ui/preview/PreviewBodies.h"
#include "ui/preview/PreviewPlacement.h"
#include "ui/shared/Look.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

enum Shape { swatchShape, largeTextShape, textShape, imageShape, fileShape, fileContentShape, linkShape };

// Loads of every preview share a few threads: a preview never needs more than a handful at once.
QThreadPool* loadPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(3);
        return p;
    }();
    return pool;
}

Shape shapeOf(const ClipItem& clip) {
    switch (clip.kind) {
    case ClipKind::text:
        if (ColorValue::parse(clip.text))
            return swatchShape;
        return PreviewContent::isLargeText(clip.text) ? largeTextShape : textShape;
    case ClipKind::richText:
        return textShape;
    case ClipKind::image:
        return imageShape;
    case ClipKind::file:
        return fileShape;
    case ClipKind::link:
        return linkShape;
    }
    return textShape;
}

QString codeKey(const ClipItem& clip, CodeLanguage language, bool dark) {
    return CardRenderCache::syntaxKey(clip, language, dark, PreviewContent::codeFontTenths,
                                      PreviewContent::codeCharacterLimit);
}

StyledText highlighted(const ClipItem& clip, CodeLanguage language, bool dark) {
    return SyntaxHighlighter::highlight(clip.text, language, dark, PreviewContent::codeFontTenths / 10.0,
                                        PreviewContent::codeCharacterLimit);
}

} // namespace

PreviewView::PreviewView(AppModel& model, NotificationCenter& notifications, Loaders l, QWidget* parent)
    : QWidget(parent), model(model), loaders(std::move(l)), pool(loadPool()) {
    const ClipContent* content = &model.content();
    if (!loaders.image)
        loaders.image = [content](const ClipItem& clip, int maxPixel) { return content->image(clip, maxPixel); };
    if (!loaders.file) {
        loaders.file = [content](const QString& path, int maxPixel) {
            return content->fileLook(path, maxPixel, fileDeadlineMs);
        };
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* headerBar = new QWidget(this);
    headerBar->setFixedHeight(int(headerHeight));
    header = new QHBoxLayout(headerBar);
    header->setContentsMargins(20, 0, 20, 0);
    header->setSpacing(10);
    title = new QLabel(headerBar);
    title->setFont(Look::font(14, QFont::DemiBold));
    title->setTextFormat(Qt::PlainText);
    age = new QLabel(headerBar);
    age->setFont(Look::font(12));
    header->addWidget(title, 0);
    header->addWidget(age, 0);
    header->addStretch(1);
    middleHolder = new QWidget(this);
    auto* middleLayout = new QVBoxLayout(middleHolder);
    middleLayout->setContentsMargins(0, 1, 0, 1);
    auto* footerBar = new QWidget(this);
    footerBar->setFixedHeight(int(footerHeight));
    footer = new QHBoxLayout(footerBar);
    footer->setContentsMargins(20, 0, 20, 0);
    footer->setSpacing(14);
    column->addWidget(headerBar);
    column->addWidget(middleHolder, 1);
    column->addWidget(footerBar);

    // The marked lines of an image follow the panel's search.
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::searchTerms && middleShape == imageShape)
            refresh();
    });
    notifications.observe(Notifications::recognizedTextDidChange, this, [this](const QVariant&) {
        if (!current || current->kind != ClipKind::image)
            return;
        ++recognitionRevision;
        loadRecognizedText(*current);
    });
}

// The loads read through the model's content, which may go right after this view: wait for them. Each
// is bounded (a file's disk by its deadline, a PDF's renderer by its time limit).
PreviewView::~PreviewView() {
    pool->waitForDone();
}

bool PreviewView::dark() const {
    return Look::appearanceOf(this) == Appearance::dark;
}

QString PreviewView::identity() const {
    return current ? PreviewContent::assetIdentity(*current, dark()) : QString();
}

void PreviewView::setRoundedCorners(bool rounded) {
    roundedCorners = rounded;
    update();
}

void PreviewView::resetLoaded() {
    loadedImageKey.clear();
    loadedImage = QImage();
    loadedImageHasTransparency = false;
    loadedCodeKey.clear();
    loadedCode.reset();
    loadedRichTextKey.clear();
    loadedRichText.reset();
    loadedFileKey.clear();
    loadedFile.reset();
    recognizedKey.clear();
    recognized.reset();
}

void PreviewView::setClip(const ClipItem& clip) {
    const bool another = !current || current->id != clip.id;
    if (another)
        resetLoaded();
    const bool samePayload = current && *current == clip && current->blobPath == clip.blobPath;
    current = clip;
    relabel();
    rebuild();
    refresh();
    if (!samePayload || shownIdentity != identity())
        startLoads();
}

void PreviewView::relabel() {
    title->setText(current ? current->headerLabel() : QString());
    age->setText(current ? current->relativeTime() : QString());
    QPalette secondary = age->palette();
    secondary.setColor(QPalette::WindowText, Look::secondary(this));
    age->setPalette(secondary);
}

int PreviewView::shapeNow() const {
    if (!current)
        return -1;
    if (current->kind == ClipKind::file && loadedFileKey == identity() && loadedFile)
        return fileContentShape;
    return shapeOf(*current);
}

void PreviewView::rebuild() {
    const int shape = shapeNow();
    // The same kind of middle is kept: a large text keeps its scroll position while its identity holds.
    if (middle && shape == middleShape && shape != swatchShape)
        return;
    delete middle;
    middleShape = shape;
    QWidget* made = nullptr;
    switch (shape) {
    case swatchShape:
        made = new SwatchBody(*ColorValue::parse(current->text), middleHolder);
        break;
    case largeTextShape:
        made = new LargeTextBody(middleHolder);
        break;
    case textShape:
        made = new TextBody(middleHolder);
        break;
    case imageShape:
        made = new ImageBody(middleHolder);
        break;
    case fileShape:
        made = new FileBody(middleHolder);
        break;
    case fileContentShape:
        made = new FileContentBody(current->id, current->fingerprint, *loadedFile, middleHolder);
        break;
    case linkShape:
        made = new LinkBody(middleHolder);
        break;
    default:
        return;
    }
    middle = made;
    middleHolder->layout()->addWidget(made);
    made->show();
}

void PreviewView::refresh() {
    if (!current || !middle)
        return;
    const ClipItem& clip = *current;
    const QString id = identity();
    CardRenderCache& cache = CardRenderCache::shared();
    switch (middleShape) {
    case largeTextShape:
        static_cast<LargeTextBody*>(middle.data())
            ->apply(clip.id, clip.fingerprint, clip.text, PreviewContent::isMonospacedLargeText(clip.text));
        break;
    case textShape: {
        auto* body = static_cast<TextBody*>(middle.data());
        if (clip.kind == ClipKind::richText) {
            std::optional<StyledText> rich;
            if (loadedRichTextKey == id && loadedRichText)
                rich = loadedRichText;
            else if (clip.blobPath) {
                const QString key =
                    CardRenderCache::richTextKey(model.content().blobsFolder(), *clip.blobPath, dark(),
                                                 PreviewContent::richFontTenths, PreviewContent::richTextLimit);
                if (const std::optional<std::optional<StyledText>> hit = cache.richText.find(key))
                    rich = *hit;
            }
            body->show(clip.text, rich, TextBody::Font::prose);
            break;
        }
        const std::optional<CodeLanguage> language = cache.detectedLanguage(clip);
        std::optional<StyledText> code;
        if (language) {
            if (loadedCodeKey == id && loadedCode)
                code = loadedCode;
            else
                code = cache.syntax.find(codeKey(clip, *language, dark()));
        }
        body->show(clip.text, code, language ? TextBody::Font::code : TextBody::Font::prose);
        break;
    }
    case imageShape: {
        auto* body = static_cast<ImageBody*>(middle.data());
        if (loadedImageKey == id && !loadedImage.isNull())
            body->setImage(loadedImage, loadedImageHasTransparency);
        else
            body->setImage(ThumbnailCache::cachedThumbnailImage(clip, PreviewContent::thumbnailSide,
                                                                model.content().thumbnailsFolder()),
                           false);
        const QString textKey = QString::number(clip.id) + u'|' + clip.blobPath.value_or(QString());
        const std::optional<QString> lines =
            recognizedKey == textKey && recognized ? recognized->lines : std::optional<QString>();
        body->setMarkedLines(PreviewContent::markedLines(PreviewContent::decodeLines(lines), model.searchTerms()));
        break;
    }
    case fileShape: {
        QImage thumbnail;
        if (loadedImageKey == id && !loadedImage.isNull())
            thumbnail = loadedImage;
        else
            thumbnail = ThumbnailCache::cachedThumbnailImage(clip, PreviewContent::thumbnailSide,
                                                             model.content().thumbnailsFolder());
        static_cast<FileBody*>(middle.data())->show(clip, thumbnail);
        break;
    }
    case linkShape:
        static_cast<LinkBody*>(middle.data())->show(clip);
        break;
    default:
        break;
    }
}

template <class T> void PreviewView::runLoad(std::function<T()> work, std::function<void(T)> apply) {
    ++pending;
    QtConcurrent::run(pool, std::move(work)).then(this, [this, apply = std::move(apply)](T value) {
        --pending;
        apply(std::move(value));
        Q_EMIT loadFinished();
    });
}

void PreviewView::startLoads() {
    if (!current)
        return;
    shownIdentity = identity();
    const ClipItem clip = *current;
    switch (clip.kind) {
    case ClipKind::text:
        if (ColorValue::parse(clip.text) || PreviewContent::isLargeText(clip.text))
            return;
        if (const std::optional<CodeLanguage> language = CardRenderCache::shared().detectedLanguage(clip))
            loadCode(clip, *language);
        return;
    case ClipKind::richText:
        loadRichText(clip);
        return;
    case ClipKind::image:
        loadRecognizedText(clip);
        loadImage(clip);
        return;
    case ClipKind::file:
        // A single file shows itself; several, or one that is gone, their thumbnail and names.
        if (clip.filePaths().size() == 1 && !SnapshotMode::isOn())
            loadFile(clip);
        loadFileThumbnail(clip);
        return;
    case ClipKind::link:
        return;
    }
}

void PreviewView::loadCode(const ClipItem& clip, CodeLanguage language) {
    const bool isDark = dark();
    const QString id = identity();
    const QString key = codeKey(clip, language, isDark);
    CardRenderCache& cache = CardRenderCache::shared();
    if (const std::optional<StyledText> hit = cache.syntax.find(key)) {
        loadedCodeKey = id;
        loadedCode = hit;
        refresh();
        return;
    }
    if (clip.text.toUtf8().size() <= PreviewContent::mainThreadCodeBytes) {
        loadedCodeKey = id;
        loadedCode = highlighted(clip, language, isDark);
        cache.syntax.store(key, *loadedCode);
        refresh();
        return;
    }
    runLoad<StyledText>(
        [clip, language, isDark, key] {
            CardRenderCache& cache = CardRenderCache::shared();
            if (const std::optional<StyledText> hit = cache.syntax.find(key))
                return *hit;
            StyledText made = highlighted(clip, language, isDark);
            cache.syntax.store(key, made);
            return made;
        },
        [this, id](StyledText code) {
            if (identity() != id)
                return;
            loadedCodeKey = id;
            loadedCode = std::move(code);
            refresh();
        });
}

void PreviewView::loadRichText(const ClipItem& clip) {
    const bool isDark = dark();
    const QString id = identity();
    const QString key = clip.blobPath ? CardRenderCache::richTextKey(model.content().blobsFolder(), *clip.blobPath,
                                                                     isDark, PreviewContent::richFontTenths,
                                                                     PreviewContent::richTextLimit)
                                      : QString();
    if (clip.blobPath) {
        if (const auto hit = CardRenderCache::shared().richText.find(key); hit && *hit) {
            loadedRichTextKey = id;
            loadedRichText = *hit;
            refresh();
            return;
        }
    }
    const ClipContent* content = &model.content();
    runLoad<std::optional<StyledText>>(
        [clip, isDark, key, content]() -> std::optional<StyledText> {
            if (!clip.blobPath)
                return std::nullopt;
            CardRenderCache& cache = CardRenderCache::shared();
            if (const auto hit = cache.richText.find(key))
                return *hit;
            std::optional<StyledText> legible;
            if (const std::optional<QByteArray> rtf = content->richTextData(clip)) {
                if (const std::optional<StyledText> decoded = RtfReader::read(*rtf))
                    legible = RichTextNormalizer::legibleAttributedString(
                        *decoded, isDark, PreviewContent::richFontTenths / 10.0, PreviewContent::richTextLimit);
            }
            cache.richText.store(key, legible);
            return legible;
        },
        [this, id](std::optional<StyledText> rich) {
            if (identity() != id)
                return;
            loadedRichTextKey = id;
            loadedRichText = std::move(rich);
            refresh();
        });
}

void PreviewView::loadImage(const ClipItem& clip) {
    const QString id = identity();
    const QSizeF natural = PreviewPlacement::naturalSize(ClipKind::image);
    const int maxPixel = ImageBody::pixelsFor(natural.toSize(), devicePixelRatioF());
    auto load = loaders.image;
    runLoad<QImage>([clip, maxPixel, load] { return load(clip, maxPixel); },
                    [this, id](QImage image) {
                        if (identity() != id)
                            return;
                        loadedImageKey = id;
                        loadedImageHasTransparency = !image.isNull() && image.hasAlphaChannel();
                        loadedImage = std::move(image);
                        refresh();
                    });
}

void PreviewView::loadFileThumbnail(const ClipItem& clip) {
    const QString id = identity();
    const ClipContent* content = &model.content();
    if (!ThumbnailCache::cachedThumbnailImage(clip, PreviewContent::thumbnailSide, content->thumbnailsFolder()).isNull())
        return;
    const QString blobs = content->blobsFolder();
    const QString thumbs = content->thumbnailsFolder();
    runLoad<QImage>(
        [clip, blobs, thumbs] {
            return ThumbnailCache::thumbnailImage(clip, PreviewContent::thumbnailSide, blobs, thumbs);
        },
        [this, id](QImage image) {
            if (identity() != id)
                return;
            loadedImageKey = id;
            loadedImageHasTransparency = false;
            loadedImage = std::move(image);
            refresh();
        });
}

void PreviewView::loadFile(const ClipItem& clip) {
    const QString id = identity();
    const QString path = clip.filePaths().first();
    const QSizeF natural = PreviewPlacement::naturalSize(ClipKind::file);
    const int maxPixel = ImageBody::pixelsFor(natural.toSize(), devicePixelRatioF());
    auto load = loaders.file;
    runLoad<std::optional<ClipContent::FileLook>>(
        [path, maxPixel, load] { return load(path, maxPixel); },
        [this, id](std::optional<ClipContent::FileLook> content) {
            if (identity() != id)
                return;
            loadedFileKey = id;
            loadedFile = std::move(content);
            middleShape = -1; // what the file holds is only known now
            rebuild();
            refresh();
        });
}

void PreviewView::loadRecognizedText(const ClipItem& clip) {
    const QString key = QString::number(clip.id) + u'|' + clip.blobPath.value_or(QString());
    if (recognizedKey != key) {
        recognizedKey.clear();
        recognized.reset();
    }
    const ClipContent* content = &model.content();
    const qint64 clipID = clip.id;
    const int revision = recognitionRevision;
    runLoad<std::optional<ClipContent::RecognizedText>>(
        [content, clipID] { return content->recognizedText(clipID); },
        [this, key, revision](std::optional<ClipContent::RecognizedText> value) {
            const QString now = current ? QString::number(current->id) + u'|' + current->blobPath.value_or(QString())
                                        : QString();
            if (now != key || revision != recognitionRevision)
                return;
            recognizedKey = key;
            recognized = std::move(value);
            refresh();
        });
}

void PreviewView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || !current)
        return;
    relabel();
    // The other scheme: loaded values stop counting, the caches of this scheme stand in until the loads end.
    if (shownIdentity != identity()) {
        refresh();
        startLoads();
    }
}

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool isDark = dark();
    const QRectF frame = QRectF(rect());
    QPainterPath shape;
    const double radius = roundedCorners ? cornerRadius : 0;
    shape.addRoundedRect(frame, radius, radius);
    p.fillPath(shape, isDark ? QColor::fromRgbF(0.12f, 0.12f, 0.12f) : QColor(Qt::white));
    QColor divider = Look::primary(this);
    divider.setAlphaF(0.1f * 0.5f + (isDark ? 0.05f : 0));
    p.fillRect(QRectF(0, headerHeight, width(), 1), divider);
    p.fillRect(QRectF(0, height() - footerHeight - 1, width(), 1), divider);
    QColor border = Look::primary(this);
    border.setAlphaF(isDark ? 0.18f : 0.1f);
    QPainterPath inner;
    inner.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, radius - 0.5), std::max(0.0, radius - 0.5));
    p.strokePath(inner, QPen(border, 1));
}
