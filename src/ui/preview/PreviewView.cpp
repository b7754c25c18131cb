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
#include "core/DateFormat.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UnicodeText.h"
#include "core/web/WebViewProtocol.h"
#include "model/commands/ModelCommands.h"
#include "ui/preview/PreviewBodies.h"
#include "ui/preview/PreviewControls.h"
#include "ui/preview/PreviewPlacement.h"
#include "ui/preview/LinkPage.h"
#include "ui/preview/QRCode.h"
#include "ui/preview/WebPageHelper.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"
#include "ui/shared/OpenWithMenu.h"
#include "ui/shared/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The kinds of middle a preview can have. shapeOf() picks from the clip alone and so never gives
// fileContentShape, which shapeNow() chooses once a file's content has been loaded. A shape of -1
// stands for no clip, or for a body that has to be made anew.
enum Shape { swatchShape, largeTextShape, textShape, imageShape, fileShape, fileContentShape, linkShape };

// A preview never needs more than a handful of loads at once.
constexpr int loadThreads = 3;

// Colour is tested before length, so a text that parses as a colour becomes a swatch and is not
// measured. Rich text gets the text body whatever its length.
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

// The key carries the scheme, font size and character limit that highlighted() works with. Change
// one of these in one function and it must change in the other, or the cache hands out text styled
// for different settings.
QString codeKey(const ClipItem& clip, CodeLanguage language, bool dark) {
    return CardRenderCache::syntaxKey(clip, language, dark, PreviewContent::codeFontTenths,
                                      PreviewContent::codeCharacterLimit);
}

// The font size is kept in whole tenths so that it can be part of a cache key; 125 tenths would
// become 12.5 here.
StyledText highlighted(const ClipItem& clip, CodeLanguage language, bool dark) {
    return SyntaxHighlighter::highlight(clip.text, language, dark, PreviewContent::codeFontTenths / 10.0,
                                        PreviewContent::codeCharacterLimit);
}

} // namespace

PreviewView::PreviewView(AppModel& model, NotificationCenter& notifications, Loaders l, QWidget* parent)
    : QWidget(parent), model(model), loaders(std::move(l)), loads(loadThreads) {
    connect(&loads, &BackgroundLoader::finished, this, &PreviewView::loadFinished);
    // Loaders given by the caller are kept; an empty one gets a default that reads the model's
    // content. The defaults capture this pointer instead of the view, because they run in the
    // background.
    const ClipContent* content = &model.content();
    if (!loaders.image)
        loaders.image = [content](const ClipItem& clip, int maxPixel) { return content->image(clip, maxPixel); };
    if (!loaders.file) {
        loaders.file = [content](const QString& path, int maxPixel) {
            return content->fileLook(path, maxPixel, fileDeadlineMs);
        };
    }
    if (!loaders.recognized)
        loaders.recognized = [content](qint64 id) { return content->recognizedText(id); };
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
    // One pixel is left free above and below the body for the dividers that paintEvent() draws,
    // the upper one directly under the header, the lower one directly over the footer when the
    // file row is hidden.
    middleLayout->setContentsMargins(0, 1, 0, 1);
    auto* footerBar = new QWidget(this);
    footerBar->setFixedHeight(int(footerHeight));
    footer = new QHBoxLayout(footerBar);
    footer->setContentsMargins(20, 0, 20, 0);
    footer->setSpacing(14);
    fileRow = new QWidget(this);
    column->addWidget(headerBar);
    column->addWidget(middleHolder, 1);
    column->addWidget(fileRow);
    column->addWidget(footerBar);
    // Comes after the layouts, since it fills the header, footer, file row and middle holder made
    // above.
    buildControls(headerBar, footerBar);

    // The marked lines of an image follow the panel's search.
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        // The other shapes take nothing from the search terms in refresh(), so they are left alone
        // while the user types.
        if (field == AppModel::Field::searchTerms && middleShape == imageShape)
            refresh();
    });
    notifications.observe(Notifications::recognizedTextDidChange, this, [this](const QVariant&) {
        if (!current || current->kind != ClipKind::image)
            return;
        // The new number makes a load that is still running out of date: one started at revision 3
        // is dropped if it ends at revision 4. The text already shown stays until the new one
        // arrives, because its key has not changed.
        ++recognitionRevision;
        loadRecognizedText(*current);
    });
}

// The loads read through the model's content, which may go right after this view: the loader waits for
// them as it goes. Each is bounded (a file's disk by its deadline, a PDF's renderer by its time limit).
PreviewView::~PreviewView() = default;

bool PreviewView::dark() const {
    return Look::appearanceOf(this) == Appearance::dark;
}

// Names what is on show, the clip together with the light or dark scheme. Most loads remember this
// string when they start and compare it when they end; recognized text uses a key of its own,
// without the scheme. It is empty when there is no clip.
QString PreviewView::identity() const {
    return current ? PreviewContent::assetIdentity(*current, dark()) : QString();
}

void PreviewView::setRoundedCorners(bool rounded) {
    roundedCorners = rounded;
    update();
}

// Clears each key together with its value, so a value can't be taken for one that belongs to the
// next clip.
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

// The order matters. The body must exist before refresh() can fill it, and the loads come last
// because loadCode() may finish within the call and refresh the body at once.
void PreviewView::setClip(const ClipItem& clip) {
    // Another clip means another id. A changed clip with the same id keeps its popup, its loaded
    // values and a page loaded by hand; the old values stop being used once the identity differs.
    const bool another = !current || current->id != clip.id;
    if (another) {
        resetLoaded();
        if (popup)
            popup->close();
        // A page loaded by hand is loaded again by hand after another clip.
        explicitlyLoadedClipID.reset();
        if (loadingClipID != clip.id)
            loadingClipID.reset();
    }
    // Has to be worked out before `current` is replaced on the next line, or the clip would be
    // compared with itself.
    const bool samePayload = current && *current == clip && current->blobPath == clip.blobPath;
    current = clip;
    relabel();
    rebuild();
    refresh();
    // Setting an unchanged clip again starts no loads, unless the identity has moved since the
    // last ones started, for instance through a change of scheme.
    if (!samePayload || shownIdentity != identity())
        startLoads();
}

// Text bodies go back to their start; with any other body, or none, both casts give null and
// nothing happens.
void PreviewView::rewind() {
    if (auto* text = dynamic_cast<TextBody*>(middle.data()))
        text->rewind();
    else if (auto* large = dynamic_cast<LargeTextBody*>(middle.data()))
        large->rewind();
}

// Also runs on a palette change, so the colours are read from the look again each time and not
// kept from the constructor.
void PreviewView::relabel() {
    title->setText(current ? current->headerLabel() : QString());
    age->setText(current ? current->relativeTime() : QString());
    QPalette secondary = age->palette();
    secondary.setColor(QPalette::WindowText, Look::secondary(this));
    age->setPalette(secondary);
    updateControls();
}

namespace {
// A footer label: a small symbol before a text.
QWidget* symbolLabel(const QString& symbol, QLabel*& text, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* icon = new QLabel(box);
    // The symbol's name is stored as the object name, because the picture depends on the ink and
    // screen scale. updateControls() reads the name back and draws it. The icon must stay the
    // first label in the box, as that is the one looked up there.
    icon->setObjectName(symbol);
    text = new QLabel(box);
    text->setTextFormat(Qt::PlainText);
    row->addWidget(icon);
    row->addWidget(text);
    return box;
}

// The "system" setting is not a language itself, so it is first resolved against the user's
// preferred languages; a language picked in the app is used directly.
QString effectiveLocale() {
    const AppLanguage language = L10n::shared().language();
    return AppLanguages::localeIdentifier(language == AppLanguage::system
                                              ? AppLanguages::match(L10n::preferredLanguages())
                                              : language);
}
} // namespace

void PreviewView::buildControls(QWidget* headerBar, QWidget* footerBar) {
    qr = new PreviewButton(QStringLiteral("qrcode"), QString(), headerBar);
    qr->setToolTip(L10n::t("Show QR Code"));
    qr->setAccessibleName(L10n::t("Show QR Code"));
    connect(qr, &QAbstractButton::clicked, this, &PreviewView::toggleQRCode);
    copyText = new PreviewButton(QStringLiteral("text.viewfinder"), L10n::t("Copy Text in Image"), headerBar);
    connect(copyText, &QAbstractButton::clicked, this, &PreviewView::copyRecognizedText);
    copy = new SettingsButton(L10n::t("Copy"), SettingsButton::Style::standard, headerBar);
    // A focused button takes Space as a press, while Space is meant to close the preview. Keeping
    // focus off the button leaves that key to the preview.
    copy->setFocusPolicy(Qt::NoFocus);
    // The callback is looked up at the time of the click, so it may be set or replaced after the
    // view is built, and an empty one makes the button do nothing.
    connect(copy, &QAbstractButton::clicked, this, [this] {
        if (actions.copy)
            actions.copy();
    });
    paste = new SettingsButton(L10n::t("Paste"), SettingsButton::Style::prominent, headerBar);
    paste->setFocusPolicy(Qt::NoFocus);
    connect(paste, &QAbstractButton::clicked, this, [this] {
        if (actions.paste)
            actions.paste();
    });
    closer = new PreviewCloseButton(headerBar);
    connect(closer, &QAbstractButton::clicked, this, [this] {
        if (actions.close)
            actions.close();
    });
    // They follow the stretch the constructor put after the title and age, which pushes them to
    // the trailing end in this order.
    for (QWidget* w : std::initializer_list<QWidget*>{qr, copyText, copy, paste, closer})
        header->addWidget(w, 0, Qt::AlignVCenter);

    // Under a file: open it, open it with another application, show it in the file manager.
    auto* row = new QHBoxLayout(fileRow);
    row->setContentsMargins(20, 0, 20, 14);
    row->setSpacing(10);
    auto* open = new PreviewButton(QStringLiteral("arrow.up.forward.app"), L10n::t("Open"), fileRow);
    open->setToolTip(QStringLiteral("Ctrl+O"));
    connect(open, &QAbstractButton::clicked, this, [this] {
        if (current)
            model.commands().opening.open(*current, std::nullopt);
    });
    openWith = new PreviewButton(QStringLiteral("square.grid.2x2"), L10n::t("Open With"), fileRow);
    auto* menu = new QMenu(openWith);
    // The applications are asked for each time the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        if (current)
            OpenWithMenu::fill(menu, model, *current);
    });
    openWith->setMenu(menu);
    reveal = new PreviewButton(QStringLiteral("folder"), L10n::t("Show in File Manager"), fileRow);
    connect(reveal, &QAbstractButton::clicked, this, [this] {
        if (current)
            model.commands().opening.reveal(*current);
    });
    row->addStretch(1);
    row->addWidget(open);
    row->addWidget(openWith);
    row->addWidget(reveal);
    row->addStretch(1);
    fileRow->hide();

    // Over an image, in its bottom-trailing corner.
    tools = new ToolCapsule(middleHolder);
    auto* toolRow = new QHBoxLayout(tools);
    toolRow->setContentsMargins(4 + 4, 4, 4 + 4, 4);
    toolRow->setSpacing(2);
    struct Tool {
        const char* title;
        const char* symbol;
        std::function<void(PreviewView*)> run;
    };
    // These functions read `current` without a test of their own. The click handler below makes
    // that test before it runs one, so they must not be called by another way without it.
    const Tool list[] = {
        {"Rotate Left", "rotate.left",
         [](PreviewView* v) { v->model.commands().rotation.rotateImage(*v->current, false); }},
        {"Rotate Right", "rotate.right",
         [](PreviewView* v) { v->model.commands().rotation.rotateImage(*v->current, true); }},
        {"Pick Color", "eyedropper", [](PreviewView* v) { v->model.commands().colors.pickColor(); }},
        {"Open", "arrow.up.forward.app",
         [](PreviewView* v) { v->model.commands().opening.open(*v->current, std::nullopt); }},
    };
    for (const Tool& tool : list) {
        auto* button = new ImageToolButton(QString::fromLatin1(tool.symbol), L10n::t(tool.title), tools);
        // Copies the function into the handler, because the table is a local array and is gone
        // when this method returns.
        connect(button, &QAbstractButton::clicked, this, [this, run = tool.run] {
            if (current)
                run(this);
        });
        toolRow->addWidget(button);
    }
    tools->hide();
    // The capsule belongs to no layout, so it has to be moved by hand whenever the holder changes
    // size; eventFilter() does that.
    middleHolder->installEventFilter(this);

    // Set on the bar before its labels are made: they inherit this font, except the arrow hint,
    // which gets its own below.
    auto* font = footerBar;
    font->setFont(Look::font(11));
    source = new QWidget(footerBar);
    auto* sourceRow = new QHBoxLayout(source);
    sourceRow->setContentsMargins(0, 0, 0, 0);
    sourceRow->setSpacing(6);
    sourceIcon = new QLabel(source);
    sourceIcon->setFixedSize(16, 16);
    sourceName = new QLabel(source);
    sourceName->setTextFormat(Qt::PlainText);
    sourceRow->addWidget(sourceIcon);
    sourceRow->addWidget(sourceName);
    characters = symbolLabel(QStringLiteral("textformat.size"), charactersText, footerBar);
    meta = symbolLabel(QStringLiteral("info.circle"), metaText, footerBar);
    hint = new QLabel(footerBar);
    // The style hint guides Qt to another fixed-width font when no family of the name set below
    // can be found.
    QFont mono = Look::font(10.5, QFont::DemiBold);
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    hint->setFont(mono);
    date = new QLabel(footerBar);
    date->setTextFormat(Qt::PlainText);
    footer->addWidget(source);
    footer->addWidget(characters);
    footer->addWidget(meta);
    footer->addStretch(1);
    footer->addWidget(hint);
    footer->addWidget(date);
}

// Keeps the pointer without taking ownership, and does not redraw. The next refresh() of a link
// uses it; while it is null the link body shows its notice instead of a page.
void PreviewView::setWebPages(WebPageHelper* helper) {
    pages = helper;
}

// Gives the address a link can be shown under as a page inside the preview. Whether the clip may
// be handed to another program is a separate question, answered by openableLinkURL().
std::optional<QUrl> PreviewView::webURL(const ClipItem& clip) {
    if (clip.kind != ClipKind::link)
        return std::nullopt;
    const QUrl url(UnicodeText::trimmed(clip.text), QUrl::StrictMode);
    return NavigationPolicy::isWebAddress(url) ? std::optional<QUrl>(url) : std::nullopt;
}

// Takes a short list of schemes, so a link clip with a tel or mailto address can be opened though
// it is no web page. A bare host name has no scheme and is turned down, as is text that strict
// parsing rejects, such as one with a space inside.
std::optional<QUrl> PreviewView::openableLinkURL(const ClipItem& clip) {
    if (clip.kind != ClipKind::link)
        return std::nullopt;
    const QString text = UnicodeText::trimmed(clip.text);
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || !(scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                            scheme == QLatin1String("mailto") || scheme == QLatin1String("tel")))
        return std::nullopt;
    return url;
}

// The concealed test comes before the setting: a concealed link isn't loaded by default even when
// link previews are switched on.
bool PreviewView::defaultShowsPage(const ClipItem& clip, const ClipContent& content, const UserDefaults& settings) {
    if (clip.kind != ClipKind::link || content.isConcealed(clip.id))
        return false;
    return Settings::boolValue(settings, Settings::Keys::generateLinkPreviews);
}

bool PreviewView::showsPage() const {
    if (!current || current->kind != ClipKind::link)
        return false;
    // A page asked for by hand goes ahead of both the setting and the concealed test. The choice
    // is held as a clip id, so it can't carry over to another link.
    if (explicitlyLoadedClipID == current->id)
        return true;
    return defaultShowsPage(*current, model.content(), model.settings());
}

void PreviewView::setAppIcons(AppIconCache* cache) {
    icons = cache;
    updateControls();
}

// The position decides whether the footer hint shows vertical or horizontal arrows, so the
// controls are updated at once.
void PreviewView::setPanelPosition(PanelPosition p) {
    position = p;
    updateControls();
}

std::optional<QString> PreviewView::shownRecognizedText() const {
    if (!current || current->kind != ClipKind::image)
        return std::nullopt;
    // The key is the clip's id and blob path, such as "7|a.png" for id 7. It leaves out the colour
    // scheme, so recognized text outlives a switch between light and dark. refresh() and
    // loadRecognizedText() build the same string and must stay in step with this one.
    const QString key = QString::number(current->id) + u'|' + current->blobPath.value_or(QString());
    // Text that was recognized as empty counts as none, which keeps the copy button hidden for a
    // picture without words.
    if (recognizedKey != key || !recognized || recognized->text.isEmpty())
        return std::nullopt;
    return recognized->text;
}

// Brings visibility, texts, icons and inks in line with the current clip, look, panel position and
// icon cache. It can be called again at will, since it sets each value afresh and makes no
// widgets.
void PreviewView::updateControls() {
    if (!qr)
        return;
    const bool has = current.has_value();
    // An empty clip stands in when there is none, and the tests below ask `has` before they look
    // at it.
    const ClipItem clip = has ? *current : ClipItem{};
    qr->setVisible(has && QRCode::canShow(clip));
    copyText->setVisible(shownRecognizedText().has_value());
    fileRow->setVisible(has && clip.kind == ClipKind::file);
    tools->setVisible(has && clip.kind == ClipKind::image);
    // Must follow the line that shows the capsule, because placeTools() does nothing while the
    // capsule is hidden.
    placeTools();

    const QColor secondaryInk = Look::secondary(this);
    QColor tertiaryInk = Look::primary(this);
    tertiaryInk.setAlphaF(0.5f);
    QColor quaternaryInk = Look::primary(this);
    quaternaryInk.setAlphaF(0.25f);
    auto ink = [](QWidget* w, const QColor& c) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::WindowText, c);
        w->setPalette(pal);
    };
    const qreal ratio = devicePixelRatioF();
    const bool hasSource = has && clip.sourceAppName && !clip.sourceAppName->isEmpty();
    source->setVisible(hasSource);
    if (hasSource) {
        sourceName->setText(*clip.sourceAppName);
        ink(sourceName, secondaryInk);
        // Without an icon cache, or when the cache has no picture for the application, a general
        // symbol is drawn in the secondary ink.
        const QIcon icon = icons ? icons->icon(clip.sourceBundleID) : QIcon();
        sourceIcon->setPixmap(icon.isNull() ? Symbols::pixmap(QStringLiteral("app"), 16, secondaryInk, ratio)
                                            : icon.pixmap(QSize(16, 16), ratio));
    }
    const bool counts = has && (clip.kind == ClipKind::text || clip.kind == ClipKind::richText ||
                                clip.kind == ClipKind::link);
    characters->setVisible(counts);
    if (counts)
        charactersText->setText(clip.characterLabel());
    // A meta text that is exactly "color" is treated like an empty one, so the footer shows no
    // label for it.
    const bool hasMeta = has && clip.meta && !clip.meta->isEmpty() && *clip.meta != QLatin1String("color");
    meta->setVisible(hasMeta);
    if (hasMeta)
        metaText->setText(*clip.meta);
    // The symbols are drawn again on each update, since a pixmap has its ink and scale fixed in it
    // and would keep the old colour after a change of scheme.
    for (QWidget* box : {characters, meta}) {
        auto* icon = box->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        if (icon && !icon->objectName().isEmpty())
            icon->setPixmap(Symbols::pixmap(icon->objectName(), 12, secondaryInk, ratio));
        for (QLabel* label : box->findChildren<QLabel*>())
            ink(label, secondaryInk);
    }
    // Not translated: arrows read the same in every language.
    hint->setText(PanelPositions::isVertical(position) ? QStringLiteral("↑ ↓") : QStringLiteral("← →"));
    ink(hint, quaternaryInk);
    hint->setVisible(has);
    date->setVisible(has);
    if (has) {
        date->setText(DateFormat::abbreviated(clip.createdAt, effectiveLocale()));
        date->setToolTip(DateFormat::string(clip.createdAt) + QStringLiteral(" UTC"));
        ink(date, tertiaryInk);
    }
}

QList<ImageToolButton*> PreviewView::imageToolButtons() const {
    return tools->findChildren<ImageToolButton*>();
}

// Asks isHidden() and not isVisible(): a label in a window that isn't on screen yet is not
// visible, though it was never hidden. The texts come in the order of the footer, from leading to
// trailing.
QStringList PreviewView::footerTexts() const {
    QStringList out;
    if (!source->isHidden())
        out << sourceName->text();
    if (!characters->isHidden())
        out << charactersText->text();
    if (!meta->isHidden())
        out << metaText->text();
    if (!hint->isHidden())
        out << hint->text();
    if (!date->isHidden())
        out << date->text();
    return out;
}

void PreviewView::placeTools() {
    if (!tools || tools->isHidden())
        return;
    // The size has to be settled first, as the position is counted back from the capsule's own
    // width and height.
    tools->adjustSize();
    // The picture is inset by 18 and the capsule by 10 more from its corner.
    const int inset = 18 + 10;
    // In a holder of 560 × 320, a capsule of 134 × 34 goes to x = 560 - 28 - 134 = 398 and y = 320
    // - 28 - 34 = 258.
    tools->move(middleHolder->width() - inset - tools->width(), middleHolder->height() - inset - tools->height());
    // A body made by rebuild() is a younger child of the same holder and would otherwise be
    // stacked over the capsule.
    tools->raise();
}

// Watches the holder without consuming its events, so its own layout still gets them.
bool PreviewView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == middleHolder && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        placeTools();
    return QWidget::eventFilter(watched, event);
}

// A second press closes an open card. The clip is tested again on opening, as the button's
// visibility alone doesn't guard a direct call.
void PreviewView::toggleQRCode() {
    if (popup) {
        popup->close();
        return;
    }
    if (!current || !QRCode::canShow(*current))
        return;
    // Drawn each time it opens: nothing is kept.
    popup = new QRPopup(QRCode::makeImage(QRCode::message(*current), 180), this);
    popup->showAbove(qr);
}

// A value from shownRecognizedText() implies a current clip, which is why its id can be read below
// without another test.
void PreviewView::copyRecognizedText() {
    const std::optional<QString> text = shownRecognizedText();
    if (!text || !actions.copyText)
        return;
    // A store that cannot tell counts as concealed: a secret is never written unmarked.
    actions.copyText(*text, model.content().isConcealed(current->id));
}

int PreviewView::shapeNow() const {
    if (!current)
        return -1;
    // The file's own content is used when it was loaded for the present identity and the load
    // brought something. A load that ended empty leaves the clip with the plain file body.
    if (current->kind == ClipKind::file && loadedFileKey == identity() && loadedFile)
        return fileContentShape;
    return shapeOf(*current);
}

// Makes a new body when the shape has changed. A swatch is replaced each time, because its colour
// is handed over at construction and refresh() has no step for it.
void PreviewView::rebuild() {
    const int shape = shapeNow();
    // The same kind of middle is kept: a large text keeps its scroll position while its identity holds.
    if (middle && shape == middleShape && shape != swatchShape)
        return;
    delete middle;
    // Recorded together with the new body, because refresh() trusts this number when it casts
    // `middle` without a check.
    middleShape = shape;
    QWidget* made = nullptr;
    switch (shape) {
    case swatchShape:
        // The parse can't come back empty here: shapeOf() chose this shape because the same text
        // had parsed.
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
    case linkShape: {
        auto* link = new LinkBody(middleHolder);
        connect(link, &LinkBody::loadPageAsked, this, [this] {
            if (!current)
                return;
            // Remembering the id is enough: refresh() asks showsPage(), which now says yes for
            // this clip, and puts the page in.
            explicitlyLoadedClipID = current->id;
            refresh();
        });
        connect(link, &LinkBody::openInBrowserAsked, this, [this] {
            if (!current)
                return;
            if (const std::optional<QUrl> url = openableLinkURL(*current))
                model.commands().opening.openInBrowser(*url);
        });
        made = link;
        break;
    }
    default:
        return;
    }
    middle = made;
    middleHolder->layout()->addWidget(made);
    // Qt leaves a child added to a parent that is already on screen hidden until it is shown.
    made->show();
}

// Fills the existing body with the best values available now and starts no background load of its
// own, except that a link's page may be put in. It runs again after each load that is still
// wanted, so it must give the same result when nothing has changed.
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
            // Stays empty when neither this view nor the cache has a styled version; the body then
            // gets the clip's plain text to show.
            std::optional<StyledText> rich;
            if (loadedRichTextKey == id && loadedRichText)
                rich = loadedRichText;
            else if (clip.blobPath) {
                const QString key =
                    CardRenderCache::richTextKey(model.content().blobsFolder(), *clip.blobPath, dark(),
                                                 PreviewContent::richFontTenths, PreviewContent::richTextLimit);
                // The outer optional says whether the cache knows the key, the inner one whether
                // the rich text could be decoded. A remembered failure therefore counts as a hit
                // with nothing in it.
                if (const std::optional<std::optional<StyledText>> hit = cache.richText.find(key))
                    rich = *hit;
            }
            body->show(clip.text, rich, TextBody::Font::prose);
            break;
        }
        // A detected language selects the code font even before the colours are ready, so the text
        // doesn't change its font when the highlighting arrives.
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
        // Until the full picture is loaded, the cached thumbnail takes its place and is passed as
        // having no transparency.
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
    case linkShape: {
        auto* body = static_cast<LinkBody*>(middle.data());
        body->show(clip);
        body->setOpenable(openableLinkURL(clip).has_value());
        const std::optional<QUrl> web = webURL(clip);
        // Three things must hold for a page: a web address, a helper to load it with, and consent
        // from the setting or by hand. Otherwise the body shows its notice, which is told whether
        // there is a web address at all.
        if (web && pages && showsPage()) {
            LinkPageView* page =
                body->showPage(*pages, *web, QString::number(clip.id) + u'|' + web->toString(QUrl::FullyEncoded));
            // refresh() runs many times for one page. Without this test each run would connect the
            // signals again, and after three runs a single click on a link would open it three
            // times.
            if (wiredPage != page) {
                wiredPage = page;
                const qint64 id = clip.id;
                connect(page, &LinkPageView::loadingChanged, this, [this, id](bool loading) {
                    if (loading)
                        loadingClipID = id;
                    else if (loadingClipID == id)
                        loadingClipID.reset();
                    // The signal may come after the body was replaced by one of another kind, so
                    // the cast is checked here.
                    if (auto* link = qobject_cast<LinkBody*>(middle.data()))
                        link->setBusy(current && loadingClipID == current->id && showsPage());
                });
                connect(page, &LinkPageView::linkClicked, this,
                        [this](const QUrl& url) { model.commands().opening.openInBrowser(url); });
            }
        } else {
            body->showNotice(web.has_value());
        }
        body->setBusy(loadingClipID == clip.id && showsPage());
        break;
    }
    default:
        break;
    }
    // Recognized text arrives after updateControls() has run, so the button is brought up to date
    // here too.
    copyText->setVisible(shownRecognizedText().has_value());
    placeTools();
}

// Starts what the clip's kind needs beyond its own text. The tests for text match those in
// shapeOf(): a swatch and a large text are complete without a load.
void PreviewView::startLoads() {
    if (!current)
        return;
    // Recorded before anything starts; setClip() and changeEvent() compare against it to tell
    // whether loads for the present look have already been asked for.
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
        // Asked for even when the file's content is being loaded as well: the plain file body
        // shows the thumbnail in the meantime, and keeps it if the content load brings nothing. If
        // the content came first, refresh() simply ignores the thumbnail.
        loadFileThumbnail(clip);
        return;
    case ClipKind::link:
        return;
    }
}

// Tries the shared cache, then highlights a short text on the spot, and sends a longer one to the
// background. The first two ways call refresh() before this method returns.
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
    // The limit counts UTF-8 bytes, not characters, so 1000 letters of two bytes each count as
    // 2000. A text exactly at the limit is still highlighted here.
    if (clip.text.toUtf8().size() <= PreviewContent::mainThreadCodeBytes) {
        loadedCodeKey = id;
        loadedCode = highlighted(clip, language, isDark);
        cache.syntax.store(key, *loadedCode);
        refresh();
        return;
    }
    loads.run<StyledText>(
        QStringLiteral("code"),
        [clip, language, isDark, key] {
            // Runs on a loader thread. It works on copies of the clip and key and does not touch
            // the view; the shared cache is therefore used from more than one thread.
            CardRenderCache& cache = CardRenderCache::shared();
            // Looks again, since the same text may have been stored between the request and the
            // start of this job.
            if (const std::optional<StyledText> hit = cache.syntax.find(key))
                return *hit;
            StyledText made = highlighted(clip, language, isDark);
            cache.syntax.store(key, made);
            return made;
        },
        [this, id](StyledText code) {
            // Drops the result if the user has moved to another clip or the scheme has changed.
            // The work isn't lost, as the job has already put it in the shared cache.
            if (identity() != id)
                return;
            loadedCodeKey = id;
            loadedCode = std::move(code);
            refresh();
        });
}

// Uses cached text at once and otherwise decodes the clip's blob in the background. With no blob,
// the job returns nothing and the plain text stays on show.
void PreviewView::loadRichText(const ClipItem& clip) {
    const bool isDark = dark();
    const QString id = identity();
    const QString key = clip.blobPath ? CardRenderCache::richTextKey(model.content().blobsFolder(), *clip.blobPath,
                                                                     isDark, PreviewContent::richFontTenths,
                                                                     PreviewContent::richTextLimit)
                                      : QString();
    if (clip.blobPath) {
        // A cached success is taken straight away. A cached failure passes on to the job, which
        // finds the same entry and returns it without decoding again.
        if (const auto hit = CardRenderCache::shared().richText.find(key); hit && *hit) {
            loadedRichTextKey = id;
            loadedRichText = *hit;
            refresh();
            return;
        }
    }
    const ClipContent* content = &model.content();
    loads.run<std::optional<StyledText>>(
        QStringLiteral("rich text"),
        [clip, isDark, key, content]() -> std::optional<StyledText> {
            if (!clip.blobPath)
                return std::nullopt;
            CardRenderCache& cache = CardRenderCache::shared();
            if (const auto hit = cache.richText.find(key))
                return *hit;
            // Stays empty if the data can't be read, the RTF can't be parsed or no legible text
            // can be made from it.
            std::optional<StyledText> legible;
            if (const std::optional<QByteArray> rtf = content->richTextData(clip)) {
                if (const std::optional<StyledText> decoded = RtfReader::read(*rtf))
                    legible = RichTextNormalizer::legibleAttributedString(
                        *decoded, isDark, PreviewContent::richFontTenths / 10.0, PreviewContent::richTextLimit);
            }
            // Failures are stored too, so RTF that can't be used is not read and decoded on each
            // visit.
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
    // The pixel size comes from the preview's natural size and the screen's scale, not from the
    // window's present size, so a preview made smaller by the screen still asks for the same
    // picture.
    const int maxPixel = ImageBody::pixelsFor(natural.toSize(), devicePixelRatioF());
    // The loader is copied for the job, which then has no need to reach into the view from another
    // thread.
    auto load = loaders.image;
    loads.run<QImage>(
        QStringLiteral("image"), [clip, maxPixel, load] { return load(clip, maxPixel); },
        [this, id](QImage image) {
            if (identity() != id)
                return;
            loadedImageKey = id;
            // Has to be read before the image is moved away on the next line. It tells whether the
            // format has an alpha channel, not whether some pixel is in fact see-through.
            loadedImageHasTransparency = !image.isNull() && image.hasAlphaChannel();
            loadedImage = std::move(image);
            refresh();
        });
}

void PreviewView::loadFileThumbnail(const ClipItem& clip) {
    const QString id = identity();
    const ClipContent* content = &model.content();
    // Nothing needs loading in this case: refresh() reads the same cache and has the thumbnail
    // already.
    if (!ThumbnailCache::cachedThumbnailImage(clip, PreviewContent::thumbnailSide, content->thumbnailsFolder()).isNull())
        return;
    // The folders are taken as strings now, so the job doesn't go back to the model's content for
    // them.
    const QString blobs = content->blobsFolder();
    const QString thumbs = content->thumbnailsFolder();
    loads.run<QImage>(
        QStringLiteral("image"),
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
    // The caller has checked that there is exactly one path; first() must not be called on an
    // empty list.
    const QString path = clip.filePaths().first();
    const QSizeF natural = PreviewPlacement::naturalSize(ClipKind::file);
    const int maxPixel = ImageBody::pixelsFor(natural.toSize(), devicePixelRatioF());
    auto load = loaders.file;
    loads.run<std::optional<ClipContent::FileLook>>(
        QStringLiteral("file"), [path, maxPixel, load] { return load(path, maxPixel); },
        [this, id](std::optional<ClipContent::FileLook> content) {
            if (identity() != id)
                return;
            // The shape is reset below because rebuild() keeps a body of the same shape.
            // FileContentBody receives its content at construction, so without the reset a file
            // loaded a second time would go on showing the old content.
            loadedFileKey = id;
            loadedFile = std::move(content);
            middleShape = -1; // what the file holds is only known now
            rebuild();
            refresh();
        });
}

void PreviewView::loadRecognizedText(const ClipItem& clip) {
    const QString key = QString::number(clip.id) + u'|' + clip.blobPath.value_or(QString());
    // Text of another clip or blob is dropped at once. With the same key it stays in place while
    // the new load runs, so marked lines and the copy button don't flicker.
    if (recognizedKey != key) {
        recognizedKey.clear();
        recognized.reset();
    }
    const qint64 clipID = clip.id;
    const int revision = recognitionRevision;
    auto load = loaders.recognized;
    loads.run<std::optional<ClipContent::RecognizedText>>(
        QStringLiteral("recognized text"), [load, clipID] { return load(clipID); },
        [this, key, revision](std::optional<ClipContent::RecognizedText> value) {
            const QString now = current ? QString::number(current->id) + u'|' + current->blobPath.value_or(QString())
                                        : QString();
            // Both must still match: the key for the clip and its blob, the revision for the
            // recognition itself. A change of scheme doesn't matter here, unlike in the other
            // loads.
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
    // Comes before the identity test, because labels and symbols need the new colours even if the
    // palette changed within the same scheme.
    relabel();
    // The other scheme: loaded values stop counting, the caches of this scheme stand in until the loads end.
    if (shownIdentity != identity()) {
        refresh();
        startLoads();
    }
}

// Paints the background, the two dividers and the border; the child widgets draw themselves over
// it.
void PreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool isDark = dark();
    const QRectF frame = QRectF(rect());
    QPainterPath shape;
    // With rounding on, the area outside the curve is left unpainted; with a radius of 0 the whole
    // rectangle is filled.
    const double radius = roundedCorners ? cornerRadius : 0;
    shape.addRoundedRect(frame, radius, radius);
    p.fillPath(shape, isDark ? QColor::fromRgbF(0.12f, 0.12f, 0.12f) : QColor(Qt::white));
    QColor divider = Look::primary(this);
    // Gives an alpha of 0.05 in the light scheme and 0.05 + 0.05 = 0.1 in the dark one.
    divider.setAlphaF(0.1f * 0.5f + (isDark ? 0.05f : 0));
    p.fillRect(QRectF(0, headerHeight, width(), 1), divider);
    p.fillRect(QRectF(0, height() - footerHeight - 1, width(), 1), divider);
    QColor border = Look::primary(this);
    border.setAlphaF(isDark ? 0.18f : 0.1f);
    QPainterPath inner;
    // A pen of width 1 reaches half a pixel to either side of its path. Moving the path in by 0.5
    // keeps the line whole inside the widget, and the radius shrinks by the same amount to follow
    // the outer curve; the lower bound of 0 serves square corners.
    inner.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, radius - 0.5), std::max(0.0, radius - 0.5));
    p.strokePath(inner, QPen(border, 1));
}
