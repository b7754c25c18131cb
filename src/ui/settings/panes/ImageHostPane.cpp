/*
 * Builds the Image Hosting settings form and keeps it in step with an ImageHostModel, which holds
 * the configuration, the upload records and the progress of running work. User input goes to the
 * model as a whole edited configuration or as a direct call such as save or testConnection. The
 * model's three signals come back through showConfig, showUploads and showState, and the first two
 * end in showState, so enabling and visibility are settled in one place. Removal and clean-up pass
 * through a confirmation dialog first. The constructor creates every widget before the first of
 * these methods runs, because they use the pointers unchecked.
 */
#include "ui/settings/panes/ImageHostPane.h"

#include "core/L10n.h"
#include "core/Theme.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

// A card of its own colour with a rounded edge: the header and the public-link warning.
class TintedBox : public QWidget {
public:
    TintedBox(std::function<QColor(const QWidget*)> fill, std::function<QColor(const QWidget*)> edge, double radius)
        : fill(std::move(fill)), edge(std::move(edge)), radius(radius) {}

protected:
    // Both colours are asked for at each paint, so a repaint after an appearance change picks up
    // the new ones without rebuilding the box. An empty edge function means no outline; fill has
    // no such check and must be set.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset centres the 1 px pen on whole pixels: a box 100 wide is outlined
        // from 0.5 to 99.5, so the line covers exactly the first and last column. Without it half
        // of the line would fall outside the widget and be clipped.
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

// The label comes back without a parent; the layout it is put into gives it its owner. Callers
// that need a single line turn the wrapping off again, as the probe's note does.
ToneLabel* wrapped(const QString& text, double pixels, ToneLabel::Tone tone = ToneLabel::Tone::secondary) {
    auto* label = new ToneLabel(text, pixels, QFont::Normal, tone);
    label->setWordWrap(true);
    return label;
}

// WindowText is the palette role a QLabel draws its text with. The colour is fixed once set, so it
// has to be set again when the appearance changes; changeEvent does that through showUploads.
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
    // showConfig finds the endpoint's hint by this name, starting from the text field and going up
    // two parents to this row. Changing the name, or the nesting of field, field box and row,
    // breaks that lookup.
    hintText->setObjectName(QStringLiteral("hint"));
    hintText->setVisible(!hint.isEmpty());
    column->addWidget(hintText);
    return row;
}


} // namespace

// The order matters at the end: widgets first, then a first fill from the model, then the signal
// connections, then appear().
ImageHostPane::ImageHostPane(Parts parts, QWidget* parent) : QWidget(parent), state(parts.source) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header: what the pane is for, and whether the form is ready.
    auto* header = new TintedBox([](const QWidget* w) { return Theme::settingsCard(Look::appearanceOf(w)); },
                                 [](const QWidget* w) { return Look::withAlpha(Look::primary(w), 0.07); }, 12);
    auto* headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(16, 16, 16, 16);
    headerLine->setSpacing(13);
    auto* badge = new TintedBox([](const QWidget* w) { return Look::withAlpha(Look::green(Look::appearanceOf(w)), 0.12); },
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
    // Left empty here; showState puts in the text the model gives for its current state.
    title = new ToneLabel(QString(), 17, QFont::DemiBold, ToneLabel::Tone::primary);
    title->setObjectName(QStringLiteral("headerTitle"));
    headerTexts->addWidget(title);
    headerTexts->addWidget(wrapped(L10n::t("Links point straight at your own bucket — keys stay in the keychain."), 11.5));
    headerLine->addLayout(headerTexts, 1);
    column->addWidget(header);
    column->addSpacing(18);

    auto* warning = new TintedBox([](const QWidget* w) { return Look::withAlpha(Look::orange(Look::appearanceOf(w)), 0.10); },
                                  {}, 9);
    auto* warningLine = new QHBoxLayout(warning);
    warningLine->setContentsMargins(12, 12, 12, 12);
    warningLine->setSpacing(8);
    auto* info = new QLabel;
    info->setPixmap(Symbols::pixmap(QStringLiteral("info.circle.fill"), 14, Look::orange(Look::appearanceOf(this)),
                                    devicePixelRatioF()));
    warningLine->addWidget(info, 0, Qt::AlignTop);
    warningLine->addWidget(wrapped(L10n::t("Uploaded images are public. Anyone with the link can view them."), 12), 1);
    column->addWidget(warning);
    column->addSpacing(16);

    // Without a keychain the form is greyed; why is said here, above it, and not only beside Save below.
    keychainNotice = new TintedBox([](const QWidget* w) { return Look::withAlpha(Look::red(Look::appearanceOf(w)), 0.10); },
                                   {}, 9);
    keychainNotice->setObjectName(QStringLiteral("keychainNotice"));
    auto* noticeLine = new QHBoxLayout(keychainNotice);
    noticeLine->setContentsMargins(12, 12, 12, 12);
    noticeLine->setSpacing(8);
    keychainSymbol = new QLabel;
    noticeLine->addWidget(keychainSymbol, 0, Qt::AlignTop);
    auto* noticeTexts = new QVBoxLayout;
    noticeTexts->setSpacing(3);
    noticeTexts->addWidget(wrapped(L10n::t("The keychain could not be read"), 12, ToneLabel::Tone::red));
    noticeTexts->addWidget(wrapped(L10n::t("Image hosting keeps its keys in the desktop keychain. Start one (GNOME Keyring "
                                      "or KWallet), then open this pane again."),
                                   11.5));
    noticeLine->addLayout(noticeTexts, 1);
    keychainNotice->setVisible(false);
    column->addWidget(keychainNotice);
    // The space below the notice is a widget of its own because it has to disappear together with
    // the notice. Spacing added to the layout would stay behind as a hole.
    keychainGap = new QWidget;
    keychainGap->setFixedHeight(16);
    keychainGap->setVisible(false);
    column->addWidget(keychainGap);

    // The three form sections share this parent, so showState can grey them with one call. The
    // action and upload sections stay outside it, and their buttons are enabled one by one.
    formArea = new QWidget(this);
    auto* formColumn = new QVBoxLayout(formArea);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(0);
    auto edit = [this](const QString& name, bool secure) {
        auto* line = new QLineEdit;
        line->setObjectName(name);
        if (secure)
            line->setEchoMode(QLineEdit::Password);
        // textEdited fires for the user's typing but not for setText, so filling the fields from
        // the model does not come back here as an edit.
        connect(line, &QLineEdit::textEdited, this, [this] { formEdited(); });
        return line;
    };

    auto* storage = new SettingsSection(L10n::t("Storage"));
    provider = new QComboBox;
    provider->setObjectName(QStringLiteral("provider"));
    provider->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The provider's number is stored as the item's data. The handler below turns it back into the
    // enum and showConfig searches by it, so neither depends on the order of the list.
    for (const ImageHostProvider p : ImageHostEnums::allProviders()) {
        const bool named = p == ImageHostProvider::r2 || p == ImageHostProvider::minio;
        // Two providers show their display name as it is; the names of the others go through
        // translation.
        provider->addItem(named ? ImageHostEnums::displayName(p) : L10n::t(ImageHostEnums::displayName(p)), int(p));
    }
    // activated is emitted for a choice by the user, not for setCurrentIndex, so showConfig can
    // select the provider without choosing it anew in the model.
    connect(provider, &QComboBox::activated, this,
            [this](int index) { state.chooseProvider(ImageHostProvider(provider->itemData(index).toInt())); });
    auto* providerHolder = new QWidget;
    auto* providerLine = new QHBoxLayout(providerHolder);
    providerLine->setContentsMargins(0, 0, 0, 0);
    providerLine->addStretch(1);
    providerLine->addWidget(provider);
    storage->addRow(new SettingsRow(L10n::t("Provider"), QString(), 230, providerHolder));
    storage->addDivider();
    endpoint = edit(QStringLiteral("endpoint"), false);
    storage->addRow(fieldRow(L10n::t("Endpoint"), endpoint, QStringLiteral(" "))); // the provider's hint, set below
    storage->addDivider();
    region = edit(QStringLiteral("region"), false);
    storage->addRow(fieldRow(L10n::t("Region"), region, QString()));
    storage->addDivider();
    bucket = edit(QStringLiteral("bucket"), false);
    bucket->setPlaceholderText(QStringLiteral("my-images"));
    storage->addRow(fieldRow(L10n::t("Bucket"), bucket, QString()));
    formColumn->addWidget(storage);

    auto* credentials = new SettingsSection(L10n::t("Credentials"));
    accessKey = edit(QStringLiteral("accessKeyID"), false);
    accessKey->setPlaceholderText(QStringLiteral("AKIA…"));
    credentials->addRow(fieldRow(L10n::t("Access Key ID"), accessKey, QString()));
    credentials->addDivider();
    secretKey = edit(QStringLiteral("secretAccessKey"), true);
    secretKey->setPlaceholderText(QString(12, QChar(0x2022)));
    credentials->addRow(fieldRow(L10n::t("Secret Access Key"), secretKey,
                                 L10n::t("Stored in the desktop keychain, never in the database.")));
    credentials->addDivider();
    sessionToken = edit(QStringLiteral("sessionToken"), true);
    sessionToken->setPlaceholderText(L10n::t("Optional"));
    credentials->addRow(fieldRow(L10n::t("Session Token"), sessionToken, L10n::t("Optional: only for temporary STS credentials.")));
    formColumn->addWidget(credentials);

    auto* links = new SettingsSection(L10n::t("Links"));
    prefix = edit(QStringLiteral("pathPrefix"), false);
    prefix->setPlaceholderText(ImageHostConfig::defaultPathPrefix);
    links->addRow(fieldRow(L10n::t("Path Prefix"), prefix, L10n::t("Objects are stored as {prefix}{year}/{month}/{fingerprint}.png.")));
    links->addDivider();
    publicBase = edit(QStringLiteral("publicBaseURL"), false);
    links->addRow(fieldRow(L10n::t("Public Base URL"), publicBase, L10n::t("Where the bucket is readable, e.g. a CDN domain.")));
    links->addDivider();
    linkFormat = new SettingsSegmentedChoice(QStringLiteral("URL"), QStringLiteral("Markdown"));
    linkFormat->setObjectName(QStringLiteral("linkFormat"));
    // Starts from the model's configuration and changes one value. The text fields need not be
    // read here, since each edit of them has already been handed to the model by formEdited.
    connect(linkFormat, &SettingsSegmentedChoice::leftSelectedChanged, this, [this](bool left) {
        ImageHostConfig form = state.config();
        form.linkFormat = left ? UploadLinkFormat::url : UploadLinkFormat::markdown;
        state.edit(form);
    });
    links->addRow(new SettingsRow(L10n::t("Link Format"), QString(), 230, linkFormat));
    formColumn->addWidget(links);
    column->addWidget(formArea);

    // Lies outside formArea, so the status message and the buttons are not greyed along with the
    // form.
    auto* actions = new SettingsSection(QString(), this);
    auto* actionBox = new QWidget;
    auto* actionColumn = new QVBoxLayout(actionBox);
    actionColumn->setContentsMargins(14, 14, 14, 14);
    actionColumn->setSpacing(10);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(9);
    saveButton = new SettingsButton(L10n::t("Save"), SettingsButton::Style::prominent);
    saveButton->setObjectName(QStringLiteral("save"));
    connect(saveButton, &QAbstractButton::clicked, &state, &ImageHostModel::save);
    buttons->addWidget(saveButton);
    test = new SettingsButton(L10n::t("Test Connection"));
    test->setObjectName(QStringLiteral("testConnection"));
    connect(test, &QAbstractButton::clicked, &state, &ImageHostModel::testConnection);
    buttons->addWidget(test);
    buttons->addStretch(1);
    remove = new SettingsButton(L10n::t("Remove Configuration"));
    remove->setObjectName(QStringLiteral("removeConfiguration"));
    remove->setDestructive(true);
    // Goes through the pane rather than straight to the model, unlike Save and Test Connection,
    // because the user has to confirm first.
    connect(remove, &QAbstractButton::clicked, this, &ImageHostPane::requestRemove);
    buttons->addWidget(remove);
    probing = tertiary(L10n::t("Uploading a probe…"), 10.5);
    // The note sits in the button row, where wrapping would squeeze it into a narrow column.
    probing->setWordWrap(false);
    buttons->addWidget(probing);
    actionColumn->addLayout(buttons);
    status = wrapped(QString(), 11);
    status->setObjectName(QStringLiteral("message"));
    // Lets the user select the message with the mouse and copy it, for instance to look up an
    // error.
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    actionColumn->addWidget(status);
    actions->addRow(actionBox);
    column->addWidget(actions);

    auto* uploaded = new SettingsSection(L10n::t("Uploaded"), this);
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
    cleanUp = new SettingsButton(L10n::t("Clean Up…"));
    cleanUp->setObjectName(QStringLiteral("cleanUp"));
    // Passes no record, where the Delete buttons of the single rows pass theirs. The lambda also
    // drops the checked flag that clicked carries.
    connect(cleanUp, &QAbstractButton::clicked, this, [this] { requestCleanup(std::nullopt); });
    summaryLine->addWidget(cleanUp);
    cancel = new SettingsButton(L10n::t("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelCleanup"));
    // Needs no question, so it is wired directly to the model. showState shows this button in
    // place of Clean Up while a clean-up runs.
    connect(cancel, &QAbstractButton::clicked, &state, &ImageHostModel::cancelCleanup);
    summaryLine->addWidget(cancel);
    uploadColumn->addLayout(summaryLine);
    attentionTitle = new QLabel;
    attentionTitle->setFont(Look::font(11));
    attentionTitle->setWordWrap(true);
    uploadColumn->addWidget(attentionTitle);
    // Holds one row for each record that needs attention. showUploads empties and refills it, and
    // showState looks for the Delete buttons inside it.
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

    // Both calls end in showState, so the buttons and notices are right as well before the pane is
    // first shown.
    showConfig();
    showUploads();
    connect(&state, &ImageHostModel::configChanged, this, &ImageHostPane::showConfig);
    connect(&state, &ImageHostModel::uploadsChanged, this, &ImageHostPane::showUploads);
    connect(&state, &ImageHostModel::stateChanged, this, &ImageHostPane::showState);
    // Comes after the connections, so that a change the model reports during this call already
    // reaches the pane.
    state.appear();
}

// Rebuilding the uploads sets the orange again for the new appearance. The showState at its end
// also redraws the keychain symbol, whose red is baked into a pixmap.
void ImageHostPane::changeEvent(QEvent* event) {
    // The orange line follows the appearance; the labels follow it by themselves.
    if (event->type() == QEvent::PaletteChange)
        showUploads();
    QWidget::changeEvent(event);
}

// The cancel is sent on every hide without asking whether a clean-up is running, so the model has
// to accept it when idle.
void ImageHostPane::hideEvent(QHideEvent* event) {
    // Leaving the pane ends a clean-up: no deletion runs unseen.
    state.cancelCleanup();
    QWidget::hideEvent(event);
}

// Copies the model's configuration into the controls. The flag set around it makes formEdited
// return at once, so a half-filled form can't be read back and overwrite the model with a mix of
// old and new values.
void ImageHostPane::showConfig() {
    const ImageHostConfig& form = state.config();
    showingConfig = true;
    // findData gives -1 for a provider that is not in the list, which leaves the box without a
    // selection.
    provider->setCurrentIndex(provider->findData(int(form.provider)));
    const ImageHostTexts::ProviderHints hints = ImageHostTexts::hints(form.provider);
    endpoint->setPlaceholderText(hints.endpoint);
    // The hint depends on the provider, so its text and visibility are set again each time; an
    // empty hint takes up no space. The two steps up lead from the field through its box to the
    // row made by fieldRow.
    if (auto* hint = endpoint->parentWidget()->parentWidget()->findChild<QLabel*>(QStringLiteral("hint"))) {
        hint->setText(hints.endpointHint);
        hint->setVisible(!hints.endpointHint.isEmpty());
    }
    region->setPlaceholderText(hints.region);
    publicBase->setPlaceholderText(hints.publicBase);
    // Pairs each field with the value it shows. The pointers lead into form, so it has to outlive
    // the loop below. A new text field needs an entry here and a line in formEdited.
    const std::pair<QLineEdit*, const QString*> texts[] = {
        {endpoint, &form.endpoint},   {region, &form.region},           {bucket, &form.bucket},
        {accessKey, &form.accessKeyID}, {secretKey, &form.secretAccessKey}, {sessionToken, &form.sessionToken},
        {prefix, &form.pathPrefix},   {publicBase, &form.publicBaseURL},
    };
    // Equal texts are left alone because setText moves the cursor to the end and drops the undo
    // history. If the user types an x after "my" in "my-images" and the model then holds
    // "myx-images" too, the field is skipped and the cursor stays behind the x.
    for (const auto& [line, value] : texts)
        if (line->text() != *value)
            line->setText(*value);
    linkFormat->setLeftSelected(form.linkFormat == UploadLinkFormat::url);
    showingConfig = false;
    showState();
}

// Reads all the text fields, whichever was edited, into a copy of the model's configuration.
// Starting from that copy keeps the provider and the link format, which are not read here.
void ImageHostPane::formEdited() {
    if (showingConfig)
        return;
    ImageHostConfig form = state.config();
    form.endpoint = endpoint->text();
    form.region = region->text();
    form.bucket = bucket->text();
    form.accessKeyID = accessKey->text();
    form.secretAccessKey = secretKey->text();
    form.sessionToken = sessionToken->text();
    form.pathPrefix = prefix->text();
    form.publicBaseURL = publicBase->text();
    state.edit(form);
}

// Sets everything that depends on the model's state rather than on the form's values. It sets each
// property outright instead of tracking differences, so it may be called at any time and
// repeatedly.
void ImageHostPane::showState() {
    title->setText(state.headerTitle());
    const bool usable = state.isUsable();
    // Both conditions are needed: before loading has finished, the form may be greyed, but the
    // keychain notice does not yet appear.
    const bool unreadable = state.isLoaded() && state.isUnavailable();
    formArea->setEnabled(usable);
    keychainNotice->setVisible(unreadable);
    keychainGap->setVisible(unreadable);
    // isVisibleTo asks whether the notice would show if the pane did. Plain isVisible is false
    // while the pane itself is not on screen, as during construction, and the symbol would then
    // stay empty.
    if (keychainNotice->isVisibleTo(this))
        keychainSymbol->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 14,
                                                  Look::red(Look::appearanceOf(this)), devicePixelRatioF()));
    saveButton->setEnabled(usable && !state.isSaving());
    const bool cleaning = state.isCleaningUp();
    const bool testing = state.isTesting();
    test->setBusy(testing);
    test->setEnabled(state.canTest());
    // Visibility and enabling answer separate questions: canRemove decides whether the button is
    // there at all, canTest whether it can be pressed at the moment.
    remove->setVisible(state.canRemove());
    remove->setEnabled(state.canTest());
    probing->setVisible(testing);
    status->setText(state.message());
    status->setVisible(!state.message().isEmpty());
    status->setTone(state.messageIsError() ? ToneLabel::Tone::red : ToneLabel::Tone::green);
    // Clean Up and Cancel take each other's place, so one of the two is present at any time.
    cleanUp->setVisible(!cleaning);
    cleanUp->setEnabled(state.canCleanUp());
    cancel->setVisible(cleaning);
    progress->setVisible(cleaning);
    progressLine->setVisible(cleaning);
    // A progress bar whose minimum and maximum are both 0 turns into a moving busy bar, hence at
    // least 1. The maximum goes first because setValue ignores a value outside the range. With 3
    // of 8 done the bar gets maximum 8 and value 3; with a total of 0 it gets maximum 1 and value
    // 0.
    progress->setMaximum(std::max(state.cleanupTotal(), 1));
    progress->setValue(state.cleanupDone());
    progressLine->setText(ImageHostTexts::numbered(L10n::t("Deleting %d of %d…"), {state.cleanupDone(), state.cleanupTotal()}));
    // The rows are made anew by showUploads, so their buttons are searched for here instead of
    // being kept in a member that would have to follow each rebuild.
    for (auto* button : attentionBox->findChildren<SettingsButton*>())
        button->setEnabled(state.canDeleteOne());
}

// Throws away the old attention rows and builds new ones from the model's records. The title and
// the box are hidden when there are none, so a count of 0 is never seen.
void ImageHostPane::showUploads() {
    const QList<UploadRecord> attention = state.attentionRecords();
    summary->setText(state.summaryText());
    clearRows(attentionRows);
    attentionTitle->setVisible(!attention.isEmpty());
    attentionBox->setVisible(!attention.isEmpty());
    attentionTitle->setText(ImageHostTexts::numbered(L10n::t("%d objects need verification or cleanup."), {attention.size()}));
    setInk(attentionTitle, Look::orange(Look::appearanceOf(this)));
    for (const UploadRecord& record : attention) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* key = new QLabel(record.objectKey);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(10);
        key->setFont(mono);
        key->setWordWrap(true);
        // Limits a long key to two lines plus 2 px: at a line spacing of 12 px that is 26 px, and
        // further lines are cut off. The whole key remains the label's text.
        key->setMaximumHeight(QFontMetrics(mono).lineSpacing() * 2 + 2);
        key->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(key, 1);
        auto* del = new SettingsButton(L10n::t("Delete"));
        del->setDestructive(true);
        // The record's id makes the name unique to its row, such as delete.7 for id 7.
        del->setObjectName(QStringLiteral("delete.") + QString::number(record.id));
        // The record is captured by value because the list it comes from ends with this method,
        // while the button lives on.
        connect(del, &QAbstractButton::clicked, this, [this, record] { requestCleanup(record); });
        line->addWidget(del);
        attentionRows->addWidget(row);
    }
    // Has to follow the loop: the new Delete buttons start out enabled, and showState is what
    // greys them when single deletions are not possible.
    showState();
}

// Public, so it can be called without the button; the check therefore does not rely on the button
// being greyed. Declining the dialog leaves everything as it was.
void ImageHostPane::requestRemove() {
    if (!state.isUsable())
        return;
    if (Dialogs::confirm(this, L10n::t("Remove Configuration?"),
                         L10n::t("This removes the bucket settings and the keys stored in the keychain. Uploaded "
                                 "images stay in your bucket."),
                         L10n::t("Remove")))
        state.removeConfiguration();
}

// With a record the request concerns that one upload, without one it is the general clean-up; the
// same value goes to the model for the question and for the work, so the two match. Nothing is
// asked while a clean-up or a connection test runs, or while the configuration is not valid. The
// record is taken by value, so it stays intact if the rows are rebuilt while the dialog is open.
void ImageHostPane::requestCleanup(std::optional<UploadRecord> record) {
    if (state.isCleaningUp() || state.isTesting() || !state.isValid())
        return;
    if (Dialogs::confirm(this, L10n::t("Delete uploaded images?"), state.cleanupQuestion(record), L10n::t("Delete")))
        state.cleanup(record);
}
