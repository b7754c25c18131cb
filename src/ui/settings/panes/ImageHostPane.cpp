#include "ui/settings/panes/ImageHostPane.h"

#include "core/L10n.h"
#include "core/Theme.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString ui(const char* english) {
    return L10n::t(QString::fromUtf8(english));
}

// A card of its own colour with a rounded edge: the header and the public-link warning.
class TintedBox : public QWidget {
public:
    TintedBox(std::function<QColor(const QWidget*)> fill, std::function<QColor(const QWidget*)> edge, double radius)
        : fill(std::move(fill)), edge(std::move(edge)), radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter.fillPath(path, fill(this));
        if (edge) {
            painter.setPen(QPen(edge(this), 1));
            painter.drawPath(path);
        }
    }

private:
    std::function<QColor(const QWidget*)> fill;
    std::function<QColor(const QWidget*)> edge;
    double radius;
};

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

ToneLabel* wrapped(const QString& text, double pixels, ToneLabel::Tone tone = ToneLabel::Tone::secondary) {
    auto* label = new ToneLabel(text, pixels, QFont::Normal, tone);
    label->setWordWrap(true);
    return label;
}

void setInk(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The quietest text: hints and the probe's note.
QLabel* tertiary(const QString& text, double pixels) {
    return wrapped(text, pixels, ToneLabel::Tone::secondary);
}

// A titled text field with its hint, padded as a row of its card.
QWidget* fieldRow(const QString& title, QLineEdit* edit, const QString& hint) {
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(14, 9, 14, 9);
    column->setSpacing(6);
    column->addWidget(new ToneLabel(title, 11.5, QFont::Medium, ToneLabel::Tone::primary));
    column->addWidget(new SettingsFieldBox(edit));
    auto* hintText = tertiary(hint, 10.5);
    hintText->setObjectName(QStringLiteral("hint"));
    hintText->setVisible(!hint.isEmpty());
    column->addWidget(hintText);
    return row;
}


// Each "%d" in turn takes the next number.
QString numbered(QString text, std::initializer_list<qint64> numbers) {
    for (const qint64 n : numbers) {
        const qsizetype at = text.indexOf(QStringLiteral("%d"));
        if (at < 0)
            break;
        text.replace(at, 2, QString::number(n));
    }
    return text;
}

} // namespace

namespace ImageHostTexts {

// Decimal units as file sizes are written: whole kilobytes, megabytes to one place, gigabytes to two;
// a trailing zero is dropped.
QString byteCount(qint64 bytes) {
    if (bytes < 1000)
        return numbered(ui("%d bytes"), {bytes});
    const struct {
        double scale;
        const char* unit;
        int places;
    } units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}};
    int i = 0;
    while (i < 3 && double(bytes) >= units[i + 1].scale * 0.9995)
        ++i;
    QString number = QLocale().toString(double(bytes) / units[i].scale, 'f', units[i].places);
    const QString point = QLocale().decimalPoint();
    if (units[i].places > 0) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + u' ' + QString::fromLatin1(units[i].unit);
}

QString summary(int count, qint64 bytes) {
    const QString images = count == 1 ? ui("1 image") : numbered(ui("%d images"), {count});
    const QString size = bytes == 0 ? QStringLiteral("0 KB") : byteCount(bytes);
    return images + QStringLiteral(" · ") + size;
}

ProviderHints hints(ImageHostProvider provider) {
    const QString experimental = ui("Experimental: OSS and COS are accessed through their S3-compatible API. Run Test "
                                    "Connection before relying on them.");
    switch (provider) {
    case ImageHostProvider::r2:
        return {QStringLiteral("https://<account-id>.r2.cloudflarestorage.com"),
                ui("An R2 bucket needs its public r2.dev domain or a custom domain before links open."),
                QStringLiteral("auto"), QStringLiteral("https://pub-xxxxxxxxxxxxxxxx.r2.dev")};
    case ImageHostProvider::oss:
        return {QStringLiteral("https://oss-cn-hangzhou.aliyuncs.com"), experimental, QStringLiteral("cn-hangzhou"),
                QStringLiteral("https://<bucket>.oss-cn-hangzhou.aliyuncs.com")};
    case ImageHostProvider::cos:
        return {QStringLiteral("https://cos.ap-guangzhou.myqcloud.com"), experimental, QStringLiteral("ap-guangzhou"),
                QStringLiteral("https://<bucket>.cos.ap-guangzhou.myqcloud.com")};
    case ImageHostProvider::minio:
        return {QStringLiteral("https://minio.example.com:9000"), QString(), QStringLiteral("us-east-1"),
                QStringLiteral("https://<endpoint>/<bucket>")};
    case ImageHostProvider::custom:
        break;
    }
    return {QStringLiteral("https://s3.example.com"), QString(), QStringLiteral("us-east-1"),
            QStringLiteral("https://<endpoint>/<bucket>")};
}

ImageHostConfig withProvider(const ImageHostConfig& config, ImageHostProvider provider) {
    ImageHostConfig next = config;
    next.provider = provider;
    // Untrimmed on purpose: a region of spaces was typed.
    if (provider == ImageHostProvider::r2 && next.region.isEmpty())
        next.region = QStringLiteral("auto");
    return next;
}

std::pair<QString, bool> cleanupResult(int deleted, int failed, bool cancelled) {
    const QString done = ui("Deleted") + u' ' + QString::number(deleted);
    if (cancelled)
        return {ui("Cleanup cancelled") + QStringLiteral(" · ") + done, false};
    if (failed > 0)
        return {done + QStringLiteral(" · ") + ui("Failed") + u' ' + QString::number(failed), true};
    return {done, false};
}

} // namespace ImageHostTexts

// One running clean-up: its fixed list and configuration, the counters and the flag that stops it.
struct ImageHostPane::Cleanup {
    QList<UploadRecord> records;
    ImageHostConfig config;
    std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();
    qsizetype next = 0;
    int inFlight = 0;
    int deleted = 0;
    int failed = 0;
};

ImageHostPane::ImageHostPane(ImageHostServices s, QWidget* parent) : QWidget(parent), services(std::move(s)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header: what the pane is for, and whether the form is ready.
    auto* header = new TintedBox([](const QWidget* w) { return Theme::settingsCard(Look::appearanceOf(w)); },
                                 [](const QWidget* w) { return withAlpha(Look::primary(w), 0.07); }, 12);
    auto* headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(16, 16, 16, 16);
    headerLine->setSpacing(13);
    auto* badge = new TintedBox([](const QWidget* w) { return withAlpha(Look::green(Look::appearanceOf(w)), 0.12); },
                                {}, 11);
    badge->setFixedSize(42, 42);
    auto* badgeLine = new QHBoxLayout(badge);
    badgeLine->setContentsMargins(0, 0, 0, 0);
    auto* cloud = new QLabel;
    cloud->setPixmap(Symbols::pixmap(QStringLiteral("icloud.and.arrow.up"), 25, Look::green(Look::appearanceOf(this)),
                                     devicePixelRatioF()));
    cloud->setAlignment(Qt::AlignCenter);
    badgeLine->addWidget(cloud);
    headerLine->addWidget(badge, 0, Qt::AlignVCenter);
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(3);
    title = new ToneLabel(QString(), 17, QFont::DemiBold, ToneLabel::Tone::primary);
    title->setObjectName(QStringLiteral("headerTitle"));
    headerTexts->addWidget(title);
    headerTexts->addWidget(wrapped(ui("Links point straight at your own bucket — keys stay in the keychain."), 11.5));
    headerLine->addLayout(headerTexts, 1);
    column->addWidget(header);
    column->addSpacing(18);

    auto* warning = new TintedBox([](const QWidget* w) { return withAlpha(Look::orange(Look::appearanceOf(w)), 0.10); },
                                  {}, 9);
    auto* warningLine = new QHBoxLayout(warning);
    warningLine->setContentsMargins(12, 12, 12, 12);
    warningLine->setSpacing(8);
    auto* info = new QLabel;
    info->setPixmap(Symbols::pixmap(QStringLiteral("info.circle.fill"), 14, Look::orange(Look::appearanceOf(this)),
                                    devicePixelRatioF()));
    warningLine->addWidget(info, 0, Qt::AlignTop);
    warningLine->addWidget(wrapped(ui("Uploaded images are public. Anyone with the link can view them."), 12), 1);
    column->addWidget(warning);
    column->addSpacing(16);

    // Without a keychain the form is greyed; why is said here, above it, and not only beside Save below.
    keychainNotice = new TintedBox([](const QWidget* w) { return withAlpha(Look::red(Look::appearanceOf(w)), 0.10); },
                                   {}, 9);
    keychainNotice->setObjectName(QStringLiteral("keychainNotice"));
    auto* noticeLine = new QHBoxLayout(keychainNotice);
    noticeLine->setContentsMargins(12, 12, 12, 12);
    noticeLine->setSpacing(8);
    keychainSymbol = new QLabel;
    noticeLine->addWidget(keychainSymbol, 0, Qt::AlignTop);
    auto* noticeTexts = new QVBoxLayout;
    noticeTexts->setSpacing(3);
    noticeTexts->addWidget(wrapped(ui("The keychain could not be read"), 12, ToneLabel::Tone::red));
    noticeTexts->addWidget(wrapped(ui("Image hosting keeps its keys in the desktop keychain. Start one (GNOME Keyring "
                                      "or KWallet), then open this pane again."),
                                   11.5));
    noticeLine->addLayout(noticeTexts, 1);
    keychainNotice->setVisible(false);
    column->addWidget(keychainNotice);
    keychainGap = new QWidget;
    keychainGap->setFixedHeight(16);
    keychainGap->setVisible(false);
    column->addWidget(keychainGap);

    formArea = new QWidget(this);
    auto* formColumn = new QVBoxLayout(formArea);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(0);
    auto edit = [this](const QString& name, bool secure) {
        auto* line = new QLineEdit;
        line->setObjectName(name);
        if (secure)
            line->setEchoMode(QLineEdit::Password);
        connect(line, &QLineEdit::textEdited, this, [this] { formEdited(); });
        return line;
    };

    auto* storage = new SettingsSection(ui("Storage"));
    provider = new QComboBox;
    provider->setObjectName(QStringLiteral("provider"));
    provider->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const ImageHostProvider p : ImageHostEnums::allProviders()) {
        const bool named = p == ImageHostProvider::r2 || p == ImageHostProvider::minio;
        provider->addItem(named ? ImageHostEnums::displayName(p) : L10n::t(ImageHostEnums::displayName(p)), int(p));
    }
    connect(provider, &QComboBox::activated, this,
            [this](int index) { chooseProvider(ImageHostProvider(provider->itemData(index).toInt())); });
    auto* providerHolder = new QWidget;
    auto* providerLine = new QHBoxLayout(providerHolder);
    providerLine->setContentsMargins(0, 0, 0, 0);
    providerLine->addStretch(1);
    providerLine->addWidget(provider);
    storage->addRow(new SettingsRow(ui("Provider"), QString(), 230, providerHolder));
    storage->addDivider();
    endpoint = edit(QStringLiteral("endpoint"), false);
    storage->addRow(fieldRow(ui("Endpoint"), endpoint, QStringLiteral(" "))); // the provider's hint, set below
    storage->addDivider();
    region = edit(QStringLiteral("region"), false);
    storage->addRow(fieldRow(ui("Region"), region, QString()));
    storage->addDivider();
    bucket = edit(QStringLiteral("bucket"), false);
    bucket->setPlaceholderText(QStringLiteral("my-images"));
    storage->addRow(fieldRow(ui("Bucket"), bucket, QString()));
    formColumn->addWidget(storage);

    auto* credentials = new SettingsSection(ui("Credentials"));
    accessKey = edit(QStringLiteral("accessKeyID"), false);
    accessKey->setPlaceholderText(QStringLiteral("AKIA…"));
    credentials->addRow(fieldRow(ui("Access Key ID"), accessKey, QString()));
    credentials->addDivider();
    secretKey = edit(QStringLiteral("secretAccessKey"), true);
    secretKey->setPlaceholderText(QString(12, QChar(0x2022)));
    credentials->addRow(fieldRow(ui("Secret Access Key"), secretKey,
                                 ui("Stored in the desktop keychain, never in the database.")));
    credentials->addDivider();
    sessionToken = edit(QStringLiteral("sessionToken"), true);
    sessionToken->setPlaceholderText(ui("Optional"));
    credentials->addRow(fieldRow(ui("Session Token"), sessionToken, ui("Optional: only for temporary STS credentials.")));
    formColumn->addWidget(credentials);

    auto* links = new SettingsSection(ui("Links"));
    prefix = edit(QStringLiteral("pathPrefix"), false);
    prefix->setPlaceholderText(ImageHostConfig::defaultPathPrefix);
    links->addRow(fieldRow(ui("Path Prefix"), prefix, ui("Objects are stored as {prefix}{year}/{month}/{fingerprint}.png.")));
    links->addDivider();
    publicBase = edit(QStringLiteral("publicBaseURL"), false);
    links->addRow(fieldRow(ui("Public Base URL"), publicBase, ui("Where the bucket is readable, e.g. a CDN domain.")));
    links->addDivider();
    linkFormat = new SettingsSegmentedChoice(QStringLiteral("URL"), QStringLiteral("Markdown"));
    linkFormat->setObjectName(QStringLiteral("linkFormat"));
    connect(linkFormat, &SettingsSegmentedChoice::leftSelectedChanged, this, [this](bool left) {
        form.linkFormat = left ? UploadLinkFormat::url : UploadLinkFormat::markdown;
        showState();
    });
    links->addRow(new SettingsRow(ui("Link Format"), QString(), 230, linkFormat));
    formColumn->addWidget(links);
    column->addWidget(formArea);

    auto* actions = new SettingsSection(QString(), this);
    auto* actionBox = new QWidget;
    auto* actionColumn = new QVBoxLayout(actionBox);
    actionColumn->setContentsMargins(14, 14, 14, 14);
    actionColumn->setSpacing(10);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(9);
    saveButton = new SettingsButton(ui("Save"), SettingsButton::Style::prominent);
    saveButton->setObjectName(QStringLiteral("save"));
    connect(saveButton, &QAbstractButton::clicked, this, &ImageHostPane::save);
    buttons->addWidget(saveButton);
    test = new SettingsButton(ui("Test Connection"));
    test->setObjectName(QStringLiteral("testConnection"));
    connect(test, &QAbstractButton::clicked, this, &ImageHostPane::testConnection);
    buttons->addWidget(test);
    buttons->addStretch(1);
    remove = new SettingsButton(ui("Remove Configuration"));
    remove->setObjectName(QStringLiteral("removeConfiguration"));
    remove->setDestructive(true);
    connect(remove, &QAbstractButton::clicked, this, &ImageHostPane::requestRemove);
    buttons->addWidget(remove);
    probing = tertiary(ui("Uploading a probe…"), 10.5);
    probing->setWordWrap(false);
    buttons->addWidget(probing);
    actionColumn->addLayout(buttons);
    status = wrapped(QString(), 11);
    status->setObjectName(QStringLiteral("message"));
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    actionColumn->addWidget(status);
    actions->addRow(actionBox);
    column->addWidget(actions);

    auto* uploaded = new SettingsSection(ui("Uploaded"), this);
    auto* uploadBox = new QWidget;
    auto* uploadColumn = new QVBoxLayout(uploadBox);
    uploadColumn->setContentsMargins(14, 14, 14, 14);
    uploadColumn->setSpacing(8);
    auto* summaryLine = new QHBoxLayout;
    summaryLine->setSpacing(10);
    summary = new ToneLabel(QString(), 12, QFont::Normal, ToneLabel::Tone::primary);
    summary->setObjectName(QStringLiteral("summary"));
    summaryLine->addWidget(summary);
    summaryLine->addStretch(1);
    cleanUp = new SettingsButton(ui("Clean Up…"));
    cleanUp->setObjectName(QStringLiteral("cleanUp"));
    connect(cleanUp, &QAbstractButton::clicked, this, [this] { requestCleanup(std::nullopt); });
    summaryLine->addWidget(cleanUp);
    cancel = new SettingsButton(ui("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelCleanup"));
    connect(cancel, &QAbstractButton::clicked, this, &ImageHostPane::cancelCleanup);
    summaryLine->addWidget(cancel);
    uploadColumn->addLayout(summaryLine);
    attentionTitle = new QLabel;
    attentionTitle->setFont(Look::font(11));
    attentionTitle->setWordWrap(true);
    uploadColumn->addWidget(attentionTitle);
    attentionBox = new QWidget;
    attentionRows = new QVBoxLayout(attentionBox);
    attentionRows->setContentsMargins(0, 0, 0, 0);
    attentionRows->setSpacing(4);
    uploadColumn->addWidget(attentionBox);
    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    progress->setFixedHeight(6);
    uploadColumn->addWidget(progress);
    progressLine = new ToneLabel(QString(), 10.5, QFont::Normal, ToneLabel::Tone::secondary);
    uploadColumn->addWidget(progressLine);
    uploaded->addRow(uploadBox);
    column->addWidget(uploaded);

    showConfig();
    showUploads();
}

ImageHostPane::~ImageHostPane() {
    if (cleanupRun)
        cleanupRun->cancel->cancel();
}

void ImageHostPane::appear() {
    if (!services.source)
        return;
    if (!loaded && !loading) {
        loading = true;
        showState();
        QPointer<ImageHostPane> self(this);
        services.source->load([self](const ImageHostSource::Loaded& result) {
            if (!self)
                return;
            self->loading = false;
            self->loaded = true;
            self->unavailable = !result.readable;
            self->form = result.config;
            self->lastTarget = self->form.target();
            self->showConfig();
            if (self->unavailable)
                self->setMessage(ui("The keychain could not be read"), true);
            self->refreshUploadCounts();
        });
        return;
    }
    refreshUploadCounts();
}

void ImageHostPane::changeEvent(QEvent* event) {
    // The orange line and the status colour follow the appearance.
    if (event->type() == QEvent::PaletteChange)
        showUploads();
    QWidget::changeEvent(event);
}

void ImageHostPane::hideEvent(QHideEvent* event) {
    // Leaving the pane ends a clean-up: no deletion runs unseen.
    cancelCleanup();
    QWidget::hideEvent(event);
}

void ImageHostPane::edit(const ImageHostConfig& config) {
    form = config;
    showConfig();
    formEdited();
}

void ImageHostPane::chooseProvider(ImageHostProvider chosen) {
    form = ImageHostTexts::withProvider(form, chosen);
    showConfig();
    formEdited();
}

void ImageHostPane::showConfig() {
    showingConfig = true;
    provider->setCurrentIndex(provider->findData(int(form.provider)));
    const ImageHostTexts::ProviderHints hints = ImageHostTexts::hints(form.provider);
    endpoint->setPlaceholderText(hints.endpoint);
    if (auto* hint = endpoint->parentWidget()->parentWidget()->findChild<QLabel*>(QStringLiteral("hint"))) {
        hint->setText(hints.endpointHint);
        hint->setVisible(!hints.endpointHint.isEmpty());
    }
    region->setPlaceholderText(hints.region);
    publicBase->setPlaceholderText(hints.publicBase);
    const std::pair<QLineEdit*, const QString*> texts[] = {
        {endpoint, &form.endpoint},   {region, &form.region},           {bucket, &form.bucket},
        {accessKey, &form.accessKeyID}, {secretKey, &form.secretAccessKey}, {sessionToken, &form.sessionToken},
        {prefix, &form.pathPrefix},   {publicBase, &form.publicBaseURL},
    };
    for (const auto& [line, value] : texts)
        if (line->text() != *value)
            line->setText(*value);
    linkFormat->setLeftSelected(form.linkFormat == UploadLinkFormat::url);
    showingConfig = false;
    showState();
}

void ImageHostPane::formEdited() {
    if (showingConfig)
        return;
    form.endpoint = endpoint->text();
    form.region = region->text();
    form.bucket = bucket->text();
    form.accessKeyID = accessKey->text();
    form.secretAccessKey = secretKey->text();
    form.sessionToken = sessionToken->text();
    form.pathPrefix = prefix->text();
    form.publicBaseURL = publicBase->text();
    // The counts are those of the bucket typed, saved or not.
    if (form.target() != lastTarget) {
        lastTarget = form.target();
        refreshUploadCounts();
    }
    showState();
}

void ImageHostPane::showState() {
    const bool valid = form.validationProblems().isEmpty();
    title->setText(valid ? ui("Ready to upload") : ui("Use your own storage bucket"));
    const bool usable = loaded && !unavailable;
    formArea->setEnabled(usable);
    keychainNotice->setVisible(loaded && unavailable);
    keychainGap->setVisible(loaded && unavailable);
    if (keychainNotice->isVisibleTo(this))
        keychainSymbol->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 14,
                                                  Look::red(Look::appearanceOf(this)), devicePixelRatioF()));
    saveButton->setEnabled(usable && !saving);
    const bool cleaning = bool(cleanupRun);
    test->setText(testing ? QStringLiteral("…") : ui("Test Connection"));
    test->setEnabled(usable && !testing && !cleaning);
    remove->setVisible(form.hasAnyValue());
    remove->setEnabled(usable && !testing && !cleaning);
    probing->setVisible(testing);
    status->setText(statusMessage);
    status->setVisible(!statusMessage.isEmpty());
    QPalette palette = status->palette();
    palette.setColor(QPalette::WindowText, error ? Look::red(Look::appearanceOf(this)) : Look::green(Look::appearanceOf(this)));
    status->setPalette(palette);
    cleanUp->setVisible(!cleaning);
    cleanUp->setEnabled(usable && !testing && currentCount > 0 && valid);
    cancel->setVisible(cleaning);
    progress->setVisible(cleaning);
    progressLine->setVisible(cleaning);
    progress->setMaximum(std::max(cleanupTotal, 1));
    progress->setValue(cleanupDone);
    progressLine->setText(numbered(ui("Deleting %d of %d…"), {cleanupDone, cleanupTotal}));
    for (auto* button : attentionBox->findChildren<SettingsButton*>())
        button->setEnabled(usable && !testing && !cleaning && valid);
}

void ImageHostPane::setMessage(const QString& text, bool isError) {
    statusMessage = text;
    error = isError;
    showState();
}

void ImageHostPane::refreshUploadCounts() {
    if (!services.source)
        return;
    const int generation = ++countsGeneration;
    QPointer<ImageHostPane> self(this);
    services.source->uploads([self, generation](const ImageHostSource::Uploads& uploads) {
        if (!self || generation != self->countsGeneration)
            return; // a later read is on its way
        self->stats = uploads;
        self->showUploads();
    });
}

void ImageHostPane::showUploads() {
    const QString target = form.target();
    currentCount = 0;
    attention.clear();
    for (const UploadRecord& record : stats.records) {
        if (record.target != target)
            continue;
        ++currentCount;
        if (record.state != UploadObjectState::verified)
            attention.append(record);
    }
    summary->setText(ImageHostTexts::summary(stats.count, stats.bytes));
    clearRows(attentionRows);
    attentionTitle->setVisible(!attention.isEmpty());
    attentionBox->setVisible(!attention.isEmpty());
    attentionTitle->setText(numbered(ui("%d objects need verification or cleanup."), {attention.size()}));
    setInk(attentionTitle, Look::orange(Look::appearanceOf(this)));
    for (const UploadRecord& record : std::as_const(attention)) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* key = new QLabel(record.objectKey);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(10);
        key->setFont(mono);
        key->setWordWrap(true);
        key->setMaximumHeight(QFontMetrics(mono).lineSpacing() * 2 + 2);
        key->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(key, 1);
        auto* del = new SettingsButton(ui("Delete"));
        del->setDestructive(true);
        del->setObjectName(QStringLiteral("delete.") + QString::number(record.id));
        connect(del, &QAbstractButton::clicked, this, [this, record] { requestCleanup(record); });
        line->addWidget(del);
        attentionRows->addWidget(row);
    }
    showState();
}

void ImageHostPane::save() {
    saveThen(true, {});
}

void ImageHostPane::saveThen(bool announce, std::function<void(bool)> then) {
    const QStringList problems = form.validationProblems();
    if (unavailable || !loaded || !services.source) {
        if (then)
            then(false);
        return; // nothing is written over a configuration we could not read
    }
    if (!problems.isEmpty()) {
        setMessage(problems.first(), true);
        if (then)
            then(false);
        return;
    }
    saving = true;
    showState();
    QPointer<ImageHostPane> self(this);
    services.source->save(form, [self, announce, then](bool stored) {
        if (!self)
            return;
        self->saving = false;
        if (stored) {
            self->refreshUploadCounts();
            if (announce)
                self->setMessage(ui("Saved"), false);
        } else {
            self->setMessage(ui("Could not save the secret key in the keychain."), true);
        }
        self->showState();
        if (then)
            then(stored);
    });
}

void ImageHostPane::testConnection() {
    if (testing || !services.source)
        return;
    if (const QStringList problems = form.validationProblems(); !problems.isEmpty()) {
        setMessage(problems.first(), true);
        return;
    }
    // Testing from the start, so the button cannot start a second one while the save runs.
    testing = true;
    showState();
    QPointer<ImageHostPane> self(this);
    saveThen(false, [self](bool stored) {
        if (!self)
            return;
        if (!stored) {
            self->testing = false;
            self->showState();
            return; // the save's message stands
        }
        self->setMessage(QString(), false);
        self->services.source->probe(self->form, [self](const ImageHostSource::ProbeOutcome& outcome) {
            if (!self)
                return;
            self->testing = false;
            if (outcome.connected)
                self->setMessage(ui("Connected") + QStringLiteral(" · ↑ ") + QString::number(outcome.uploadMilliseconds) +
                                     QStringLiteral(" ms") + QStringLiteral(" · ↓ ") +
                                     QString::number(outcome.readMilliseconds) + QStringLiteral(" ms"),
                                 false);
            else
                self->setMessage(outcome.failure, true);
            self->refreshUploadCounts();
        });
    });
}

void ImageHostPane::requestRemove() {
    if (!loaded || unavailable)
        return;
    bool confirmed = false;
    if (services.confirmRemove) {
        confirmed = services.confirmRemove(this);
    } else {
        QMessageBox box(QMessageBox::Warning, ui("Remove Configuration?"),
                        ui("This removes the bucket settings and the keys stored in the keychain. Uploaded images stay "
                           "in your bucket."),
                        QMessageBox::NoButton, this);
        box.addButton(ui("Cancel"), QMessageBox::RejectRole);
        QPushButton* yes = box.addButton(ui("Remove"), QMessageBox::DestructiveRole);
        box.exec();
        confirmed = box.clickedButton() == yes;
    }
    if (confirmed)
        removeConfiguration();
}

void ImageHostPane::removeConfiguration() {
    if (!services.source)
        return;
    cancelCleanup();
    QPointer<ImageHostPane> self(this);
    services.source->clear([self](bool cleared) {
        if (!self)
            return;
        self->services.source->load([self, cleared](const ImageHostSource::Loaded& result) {
            if (!self)
                return;
            self->unavailable = !result.readable;
            self->form = result.config;
            self->lastTarget = self->form.target();
            self->showConfig();
            self->refreshUploadCounts();
            self->setMessage(cleared ? ui("Configuration removed") : ui("Could not remove all stored keys from the keychain."),
                             !cleared);
        });
    });
}

void ImageHostPane::requestCleanup(std::optional<UploadRecord> record) {
    if (cleanupRun || testing || !form.validationProblems().isEmpty())
        return;
    QString text = numbered(ui("This removes %d images from the current bucket. Links already shared will stop working."),
                            {record ? 1 : currentCount});
    if (record)
        text += u'\n' + record->objectKey;
    bool confirmed = false;
    if (services.confirmCleanup) {
        confirmed = services.confirmCleanup(this, text);
    } else {
        QMessageBox box(QMessageBox::Warning, ui("Delete uploaded images?"), text, QMessageBox::NoButton, this);
        box.addButton(ui("Cancel"), QMessageBox::RejectRole);
        QPushButton* yes = box.addButton(ui("Delete"), QMessageBox::DestructiveRole);
        box.exec();
        confirmed = box.clickedButton() == yes;
    }
    if (confirmed)
        cleanup(record);
}

void ImageHostPane::cleanup(std::optional<UploadRecord> record) {
    if (cleanupRun || testing || !form.validationProblems().isEmpty() || !services.source)
        return;
    // From a fresh read: a record removed meanwhile is simply not there.
    QPointer<ImageHostPane> self(this);
    const ImageHostConfig config = form;
    services.source->uploads([self, record, config](const ImageHostSource::Uploads& uploads) {
        if (!self || self->cleanupRun || self->testing)
            return;
        auto run = std::make_shared<Cleanup>();
        run->config = config;
        const QString target = config.target();
        for (const UploadRecord& r : uploads.records)
            if (r.target == target && (!record || r.id == record->id))
                run->records.append(r);
        if (run->records.isEmpty())
            return;
        self->statusMessage.clear();
        self->cleanupDone = 0;
        self->cleanupTotal = int(run->records.size());
        self->cleanupRun = run;
        for (int i = 0; i < cleanupWidth && run->next < run->records.size(); ++i)
            self->startNextDeletion();
        self->showState();
    });
}

void ImageHostPane::startNextDeletion() {
    const std::shared_ptr<Cleanup> run = cleanupRun;
    const UploadRecord record = run->records.at(run->next++);
    ++run->inFlight;
    QPointer<ImageHostPane> self(this);
    services.source->remove(record, run->config, run->cancel, [self, run](bool deleted) {
        --run->inFlight;
        (deleted ? run->deleted : run->failed) += 1;
        if (!self || self->cleanupRun != run)
            return;
        self->deletionEnded(deleted);
    });
}

void ImageHostPane::deletionEnded(bool) {
    const std::shared_ptr<Cleanup> run = cleanupRun;
    cleanupDone = run->deleted + run->failed;
    const bool cancelled = run->cancel->isCancelled();
    if (cancelled)
        run->next = run->records.size();
    else if (run->next < run->records.size())
        startNextDeletion();
    if (run->inFlight > 0) {
        showState();
        return;
    }
    cleanupRun.reset();
    refreshUploadCounts();
    const auto [text, isError] = ImageHostTexts::cleanupResult(run->deleted, run->failed, cancelled);
    setMessage(text, isError);
}

void ImageHostPane::cancelCleanup() {
    if (cleanupRun)
        cleanupRun->cancel->cancel();
}

QString ImageHostPane::headerTitle() const {
    return title->text();
}

QString ImageHostPane::message() const {
    return statusMessage;
}

QString ImageHostPane::summaryText() const {
    return summary->text();
}

QString ImageHostPane::progressText() const {
    return cleanupRun ? progressLine->text() : QString();
}

bool ImageHostPane::removeShown() const {
    return !remove->isHidden();
}

QLineEdit* ImageHostPane::field(const QString& name) const {
    return findChild<QLineEdit*>(name);
}

QString ImageHostPage::title() const {
    return SettingsPanes::title(SettingsPane::imageHost);
}

QString ImageHostPage::symbol() const {
    return SettingsPanes::symbol(SettingsPane::imageHost);
}

QWidget* ImageHostPage::create() {
    auto* pane = new ImageHostPane(services);
    pane->appear();
    return pane;
}
