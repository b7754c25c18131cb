/*
 * Builds the settings pane section by section in the constructor, then keeps its controls in step
 * with the stored defaults and the models behind them. Plain settings are bound to their key once;
 * the paste, tray, login, sync and data controls have a read or show step that derives their look
 * from the current state. Flips and clicks write to a key or call a model, and the display is then
 * read back, so a refused change does not stay on screen. Rows for login, sync and the data folder
 * exist only when the matching entry in `parts` is given. While the pane is visible, a one-shot
 * timer that arms itself again keeps the sync status fresh.
 */
#include "ui/settings/panes/GeneralPane.h"

#include "core/L10n.h"
#include "core/Scheduler.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/settings/DataFolderModel.h"
#include "model/settings/SyncControl.h"
#include "platform/Autostart.h"
#include "ui/settings/SettingsBindings.h"
#include "ui/settings/WrappingRow.h"
#include "ui/settings/panes/SymbolButton.h"
#include "ui/settings/panes/SyncServerDialog.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace {

// A picker at its ideal size; the settings window's look applies to it like to any control.
QComboBox* makePicker(QWidget* parent) {
    auto* picker = new QComboBox(parent);
    // The callers add the items later. This policy keeps following the contents, while Qt's
    // default sizes the picker only on its first show.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker->setFont(Look::font(13));
    return picker;
}

// Zero stands for no limit and is worded as "Forever", not as "0 days". Counts without a wording
// of their own use the plural form: 90 gives "90 days".
QString retentionLabel(qint64 days) {
    switch (days) {
    case 1:
        return L10n::t("1 day");
    case 7:
        return L10n::t("1 week");
    case 30:
        return L10n::t("1 month");
    case 365:
        return L10n::t("1 year");
    case 0:
        return L10n::t("Forever");
    default:
        return L10n::t("%1 days").arg(days);
    }
}

QString warningLabel(qint64 gigabytes) {
    return L10n::t("%1 GB").arg(gigabytes);
}

// Dividers go between rows only, so three rows get two dividers and a single row gets none. The
// section is returned so that a builder can create, fill and return it in one expression.
SettingsSection* addRows(SettingsSection* section, const QList<QWidget*>& rows) {
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0)
            section->addDivider();
        section->addRow(rows[i]);
    }
    return section;
}

// A red line under a row, hidden until there is something to say.
ToneLabel* makeErrorLine(QWidget* parent) {
    auto* line = new ToneLabel(QString(), 11.5, QFont::Normal, ToneLabel::Tone::red, parent);
    line->setWordWrap(true);
    // No top margin: the line sits close under the row it explains.
    line->setContentsMargins(14, 0, 14, 10);
    line->hide();
    return line;
}

QLabel* symbolLabel(const QString& symbol, int side, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The pixmap is drawn once, in the colour and at the pixel ratio of this moment. The ratio
    // keeps the symbol sharp on scaled screens; without a parent it is taken as 1.
    label->setPixmap(Symbols::pixmap(symbol, side, color, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(side, side);
    return label;
}

QProgressBar* smallSpinner(QWidget* parent) {
    auto* busy = new QProgressBar(parent);
    // An empty range makes a QProgressBar show a moving busy indicator instead of a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 6);
    busy->hide();
    return busy;
}

} // namespace

// The builders read the member `parts`, so they can run only after it has been initialised. The
// order of the calls is the order of the sections on screen.
GeneralPane::GeneralPane(Parts parts, QWidget* parent) : QWidget(parent), parts(std::move(parts)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildDeliverySection());
    column->addWidget(buildAppearanceSection());
    column->addWidget(buildGeneralSection());
    column->addWidget(buildDataSection());
    // `this->` matters here: the parameter of the same name has already been moved from.
    if (this->parts.sync)
        column->addWidget(buildSyncSection());
    // Takes the spare height, so the sections stay together at the top.
    column->addStretch(1);
}

// A pending tick holds a pointer to this pane and must not fire after it is gone.
GeneralPane::~GeneralPane() {
    stopSyncStatus();
}

// The status may have aged while the pane was hidden, so it is worded anew at once instead of at
// the first tick.
void GeneralPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showSyncStatus();
    tickSyncStatus();
}

void GeneralPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopSyncStatus();
}

// Arms one tick, unless sync is absent or a tick is already pending. That makes repeated calls
// harmless: two show events in a row still leave a single timer running.
void GeneralPane::tickSyncStatus() {
    if (!parts.sync || syncTick != 0)
        return;
    Scheduler& scheduler = parts.scheduler ? *parts.scheduler : Scheduler::main();
    syncTick = scheduler.schedule(syncStatusSeconds, [this] {
        // Cleared first: the id has been used up, and the call below would otherwise stop at its
        // own guard and end the chain.
        syncTick = 0;
        if (!isVisible())
            return;
        showSyncStatus();
        tickSyncStatus();
    });
}

// Zero means that no tick is pending. The scheduler is chosen just as in tickSyncStatus, because
// the id means something only to the scheduler that gave it out.
void GeneralPane::stopSyncStatus() {
    if (syncTick == 0)
        return;
    (parts.scheduler ? *parts.scheduler : Scheduler::main()).cancel(syncTick);
    syncTick = 0;
}

QWidget* GeneralPane::buildDeliverySection() {
    UserDefaults& defaults = *parts.defaults;
    pasteSegments = new SettingsSegmentedChoice(L10n::t("To the Active App"), L10n::t("To the Clipboard"));
    // The one-space subtitle is a placeholder until read() puts in the real text.
    paste = new SettingsRow(L10n::t("Paste"), QStringLiteral(" "), 300, pasteSegments);
    // Holds a reference to the defaults object itself, which therefore has to outlive this row.
    const auto read = [this, &defaults] {
        const bool toActive = Settings::boolValue(defaults, Settings::Keys::pasteToActiveApp);
        pasteSegments->setLeftSelected(toActive);
        paste->subtitleLabel()->setText(
            toActive ? L10n::t("Pastes the selected item straight into the app you're working in.")
                     : L10n::t("Copies the selected item to the clipboard, to paste manually later."));
    };
    read();
    Settings::observe(defaults, Settings::Keys::pasteToActiveApp, paste, read);
    // The click only writes the key; the explanation under the row then changes through the
    // observer above.
    connect(pasteSegments, &SettingsSegmentedChoice::leftSelectedChanged, paste,
            [&defaults](bool left) { defaults.set(Settings::Keys::pasteToActiveApp, left); });

    plainText = new SettingsToggle(L10n::t("Always Paste as Plain Text"));
    SettingsBindings::bindToggle(plainText, defaults, Settings::Keys::alwaysPlainText);
    return addRows(new SettingsSection, {paste, plainText});
}

QWidget* GeneralPane::buildAppearanceSection() {
    UserDefaults& defaults = *parts.defaults;
    position = makePicker(this);
    // Each pair is the text shown and the value kept under the key. Rewording a label is harmless,
    // but changing the second string would orphan choices already stored.
    SettingsBindings::bindTextPicker(position, defaults, Settings::Keys::panelPosition,
                   {{"Bottom", "bottom"}, {"Top", "top"}, {"Left", "left"}, {"Right", "right"},
                    {"Compact Window", "window"}},
                   parts.layoutChanged);
    density = makePicker(this);
    SettingsBindings::bindTextPicker(density, defaults, Settings::Keys::cardDensity,
                   {{"Compact", "compact"}, {"Regular", "regular"}, {"Large", "large"}}, parts.layoutChanged);
    // The cards read the header style themselves.
    headerStyle = makePicker(this);
    SettingsBindings::bindTextPicker(headerStyle, defaults, Settings::Keys::cardHeaderStyle, {{"Vibrant", "vibrant"}, {"Subtle", "subtle"}},
                   {});
    return addRows(new SettingsSection(L10n::t("Appearance")),
                   {new SettingsRow(L10n::t("Panel Position"), QString(), 230, position),
                    new SettingsRow(L10n::t("Card Size"), QString(), 230, density),
                    new SettingsRow(L10n::t("Card Header Style"), QString(), 230, headerStyle)});
}

QWidget* GeneralPane::buildGeneralSection() {
    UserDefaults& defaults = *parts.defaults;
    languages = makePicker(this);
    // The raw value travels as item data, so the lookups below do not depend on the translated
    // labels.
    for (AppLanguage language : AppLanguages::all())
        languages->addItem(AppLanguages::label(language), AppLanguages::rawValue(language));
    languages->setCurrentIndex(languages->findData(AppLanguages::rawValue(L10n::shared().language())));
    // The settings window rebuilds itself in the new language, this picker with it: the language changes
    // once the picker's own signal has returned, not under it.
    connect(languages, &QComboBox::activated, this, [this](int index) {
        // `activated` also fires when the current item is picked again, so an unchanged language
        // is dropped here, as is a value that matches no language. The timer belongs to the shared
        // L10n and its lambda holds a copy of the choice, so the switch does not need this pane to
        // be alive.
        if (auto language = AppLanguages::fromRawValue(languages->itemData(index).toString());
            language && *language != L10n::shared().language())
            QTimer::singleShot(0, &L10n::shared(), [chosen = *language] { L10n::shared().setLanguage(chosen); });
    });

    sound = new SettingsToggle(L10n::t("Sound Effects"));
    SettingsBindings::bindToggle(sound, defaults, Settings::Keys::soundEffects);

    tray = new SettingsToggle(L10n::t("Show in Tray"), QStringLiteral(" "));
    readTray();
    // The hot key is watched too, since gaining or losing it decides whether the icon may be
    // hidden.
    Settings::observe(defaults, {Settings::Keys::showInMenuBar, Settings::Keys::activationHotKey}, tray,
                      [this] { readTray(); });
    connect(tray, &SettingsToggle::flipped, this, &GeneralPane::flipTray);

    QList<QWidget*> rows{new SettingsRow(L10n::t("Language"), QString(), 230, languages), sound, tray};
    auto* section = addRows(new SettingsSection, rows);
    if (parts.autostart) {
        login = new SettingsToggle(L10n::t("Launch at Login"));
        readLogin();
        connect(login, &SettingsToggle::flipped, this, &GeneralPane::flipLogin);
        section->addDivider();
        section->addRow(login);
        // Added without a divider, so that the message reads as part of the login row.
        loginError = makeErrorLine(section);
        section->addRow(loginError);
    }
    return section;
}

QWidget* GeneralPane::buildDataSection() {
    UserDefaults& defaults = *parts.defaults;
    retention = makePicker(this);
    // The choices are worked out from the stored value, see retentionChoices.
    SettingsBindings::bindNumberPicker(retention, defaults, Settings::Keys::retentionDays, &GeneralPane::retentionChoices,
                     retentionLabel);
    warning = makePicker(this);
    SettingsBindings::bindNumberPicker(
        warning, defaults, Settings::Keys::storageWarningGB,
        [](qint64 stored) {
            QList<qint64> choices{1, 5, 10, 25};
            // A stored value outside the list is added at the end so that the picker can show it:
            // 3 gives 1, 5, 10, 25, 3.
            if (!choices.contains(stored))
                choices.append(stored);
            return choices;
        },
        warningLabel);
    auto* keep = new SettingsRow(L10n::t("Keep History"), QString(), 230, retention);
    auto* warnAbove = new SettingsRow(L10n::t("Warn above"), QString(), 230, warning);
    // Without a data folder the section ends here, with only the two pickers. The widgets that
    // showData touches are then not built, and nothing below connects to it.
    if (!parts.data)
        return addRows(new SettingsSection(L10n::t("Data")), {keep, warnAbove});
    // The pane is the model's parent, so the model lives as long as the buttons connected to it.
    data = new DataFolderModel(*parts.data, parts.workspace, parts.notifications, this);

    // The failure banner and the divider after it come and go together.
    auto* bannerBlock = new QWidget;
    auto* bannerColumn = new QVBoxLayout(bannerBlock);
    bannerColumn->setContentsMargins(0, 0, 0, 0);
    bannerColumn->setSpacing(0);
    auto* bannerLine = new QWidget(bannerBlock);
    auto* bannerRow = new QHBoxLayout(bannerLine);
    bannerRow->setContentsMargins(14, 10, 14, 10);
    bannerRow->setSpacing(10);
    bannerRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12,
                                     Look::red(Look::appearanceOf(this)), bannerLine));
    auto* bannerText = new ToneLabel(L10n::t("Some changes could not be saved. Please try again."), 12, QFont::Normal,
                                     ToneLabel::Tone::red, bannerLine);
    bannerText->setWordWrap(true); // longer in other languages
    bannerRow->addWidget(bannerText, 1);
    bannerRow->addSpacing(8);
    auto* retry = new SettingsButton(L10n::t("Check Storage"), SettingsButton::Style::standard, bannerLine);
    connect(retry, &QAbstractButton::clicked, data, &DataFolderModel::checkStorage);
    bannerRow->addWidget(retry);
    bannerColumn->addWidget(bannerLine);
    bannerColumn->addWidget(new SettingsDivider(bannerBlock));
    banner = bannerBlock;

    auto* usage = new QWidget;
    auto* usageRow = new QHBoxLayout(usage);
    usageRow->setContentsMargins(0, 0, 0, 0);
    usageRow->setSpacing(8);
    // Pushes the size and its buttons to the right edge of the row.
    usageRow->addStretch(1);
    sizeBusy = smallSpinner(usage);
    usageRow->addWidget(sizeBusy);
    sizeWarn = symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 13, Look::orange(Look::appearanceOf(this)),
                           usage);
    sizeWarn->hide();
    usageRow->addWidget(sizeWarn);
    sizeText = new QLabel(usage);
    sizeText->setFont(Look::font(13, QFont::Medium));
    usageRow->addWidget(sizeText);
    measure = SymbolButton::named(QStringLiteral("arrow.clockwise"), L10n::t("Storage Usage"), 13, 20, usage);
    connect(measure, &QAbstractButton::clicked, data, &DataFolderModel::measure);
    usageRow->addWidget(measure);
    reveal = SymbolButton::named(QStringLiteral("folder"), L10n::t("Show Data Folder"), 13, 20, usage);
    connect(reveal, &QAbstractButton::clicked, data, &DataFolderModel::reveal);
    // Asked once while building; showData does not come back to it.
    reveal->setVisible(data->canReveal());
    usageRow->addWidget(reveal);
    auto* storage = new SettingsRow(L10n::t("Storage Usage"), QString(), 300, usage);
    // The threshold moves the warning at once.
    Settings::observe(defaults, Settings::Keys::storageWarningGB, sizeText, [this] { showData(); });

    auto* block = new QWidget;
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(14, 14, 14, 14);
    blockColumn->setSpacing(12);
    auto* note = new ToneLabel(L10n::t("JSON exports text and metadata. A history backup also includes local images and "
                                 "rich text. Files copied in a file manager remain references."),
                               11.5, QFont::Normal, ToneLabel::Tone::secondary, block);
    note->setWordWrap(true);
    blockColumn->addWidget(note);
    // Wraps where the buttons' texts are longer than the card is wide.
    auto* buttons = new WrappingRow(8);
    // The flag on the last two entries picks the direction in archiveHistory: false backs up, true
    // restores.
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"Export History…", [this] { exportHistory(); }},
        {"Back Up History…", [this] { archiveHistory(false); }},
        {"Restore to New Folder…", [this] { archiveHistory(true); }},
    };
    for (const auto& [label, action] : actions) {
        auto* button = new SettingsButton(L10n::t(label), SettingsButton::Style::standard, block);
        connect(button, &QAbstractButton::clicked, this, action);
        buttons->addWidget(button);
        // Collected so that showData can disable all three together while one of their jobs is
        // running.
        archiveButtons << button;
    }
    archiveBusy = smallSpinner(block);
    buttons->addWidget(archiveBusy);
    blockColumn->addLayout(buttons);
    dataResult = new ToneLabel(QString(), 11.5, QFont::Normal, ToneLabel::Tone::secondary, block);
    dataResult->setWordWrap(true);
    dataResult->hide();
    blockColumn->addWidget(dataResult);

    auto* section = new SettingsSection(L10n::t("Data"));
    section->addRow(keep);
    section->addDivider();
    // No divider is added after this row because the banner block brings its own. A separate one
    // would stay behind as a double line whenever the banner is hidden.
    section->addRow(banner);
    section->addRow(storage);
    section->addDivider();
    section->addRow(warnAbove);
    section->addDivider();
    section->addRow(block);

    // Sets the first state by hand, before any signal arrives. It has to come after the banner,
    // the size row and the result line have been created, because it uses them all.
    showData();
    connect(data, &DataFolderModel::changed, this, &GeneralPane::showData);
    // After the first paint: the pane shows at once and the size follows.
    QMetaObject::invokeMethod(data, &DataFolderModel::measure, Qt::QueuedConnection);
    return section;
}

// Derives the data section's changing parts from the model and the stored threshold. It runs on
// each change of either and keeps no state of its own, so extra calls do no harm.
void GeneralPane::showData() {
    banner->setVisible(data->isFailing());
    const bool calculating = data->isMeasuring();
    const std::optional<qint64> bytes = data->measuredBytes();
    sizeBusy->setVisible(calculating);
    measure->setEnabled(!calculating);
    // The size is hidden while a new measurement runs and before there is a first result. Later
    // uses of `*bytes` rely on this flag.
    const bool shown = !calculating && bytes.has_value();
    sizeText->setVisible(shown);
    // Numbers follow the language chosen in the app, which can differ from the system's locale.
    const QLocale interface(AppLanguages::localeIdentifier(L10n::shared().effectiveLanguage()));
    // SI units count in thousands, in line with the threshold below: 1,500,000,000 bytes reads as
    // 1.5 GB in English.
    sizeText->setText(shown ? interface.formattedDataSize(*bytes, 1, QLocale::DataSizeSIFormat) : QString());
    // Decimal gigabytes; the key's range keeps the product inside 64 bits.
    const qint64 threshold = Settings::integerValue(*parts.defaults, Settings::Keys::storageWarningGB) * 1'000'000'000;
    // The limit itself does not warn yet: with 5 GB set, 5,000,000,000 bytes stays quiet and one
    // byte more shows the sign.
    sizeWarn->setVisible(shown && *bytes > threshold);
    const bool archiving = data->isArchiving();
    for (SettingsButton* button : archiveButtons)
        button->setEnabled(!archiving);
    archiveBusy->setVisible(archiving);
    if (const std::optional<DataFolderModel::Message> message = data->message()) {
        dataResult->setText(message->text);
        // The tone is set with each message, so a success after a failure does not stay red.
        dataResult->setTone(message->isError ? ToneLabel::Tone::red : ToneLabel::Tone::secondary);
        dataResult->setVisible(true);
    }
}

void GeneralPane::exportHistory() {
    Dialogs::SaveFile file;
    file.title = L10n::t("Export History…");
    file.proposedName = data->proposedExportName();
    file.filter = QStringLiteral("JSON (*.json)");
    file.acceptLabel = L10n::t("Export");
    file.defaultSuffix = QStringLiteral("json");
    data->exportTo(Dialogs::chooseSaveFile(this, file));
}

// A backup asks for one folder, the destination. A restore asks for two: the backup to read, then
// the parent folder for the restored data.
void GeneralPane::archiveHistory(bool restore) {
    // The buttons are disabled while a job runs; this also covers a call that still gets through,
    // before any chooser opens.
    if (data->isArchiving())
        return;
    if (!restore) {
        data->backUp(Dialogs::chooseFolder(this, L10n::t("Choose where to save the new backup folder."),
                                           L10n::t("Choose Folder")));
        return;
    }
    const QString backup =
        Dialogs::chooseFolder(this, L10n::t("Select the Sorvanta backup folder to restore."), L10n::t("Choose Backup"));
    // Without a backup folder there is no point in opening the second chooser.
    if (backup.isEmpty())
        return;
    const QString parent =
        Dialogs::chooseFolder(this, L10n::t("Choose a parent folder for the restored data."), L10n::t("Choose Folder"));
    data->restore(backup, parent);
}

QWidget* GeneralPane::buildSyncSection() {
    UserDefaults& defaults = *parts.defaults;
    syncSwitch = new SettingsToggle(L10n::t("Cloud Sync"), QStringLiteral(" "));
    // The engine writes the key, starts or stops, and tells the status through `changed`.
    connect(syncSwitch, &SettingsToggle::flipped, this, [this](bool on) { parts.sync->setEnabled(on); });

    syncButtons = new QWidget;
    auto* line = new QHBoxLayout(syncButtons);
    line->setContentsMargins(14, 9, 14, 9);
    line->addStretch(1);
    // Whether this button exists also matters later: readSync keeps the button row visible for it
    // while sync is off.
    if (parts.syncServer) {
        serverButton = new SettingsButton(L10n::t("Sync Server…"), SettingsButton::Style::standard, syncButtons);
        serverButton->setObjectName(QStringLiteral("syncServer"));
        line->addWidget(serverButton);
        connect(serverButton, &QAbstractButton::clicked, this, &GeneralPane::openSyncServer);
    }
    syncAction = new SettingsButton(L10n::t("Sync Now"), SettingsButton::Style::standard, syncButtons);
    line->addWidget(syncAction);
    connect(syncAction, &QAbstractButton::clicked, this, &GeneralPane::pressSyncButton);

    auto* section = new SettingsSection;
    section->addRow(syncSwitch);
    auto* divider = new SettingsDivider;
    section->addRow(divider);
    section->addRow(syncButtons);
    readSync();
    const auto reread = [this, divider] {
        readSync();
        // Not isVisibleTo: the section is not yet in the pane when this first runs.
        divider->setVisible(!syncButtons->isHidden());
    };
    reread();
    // The switch follows the key while the status and the action follow the engine, so either one
    // changing alone has to cause a reread.
    Settings::observe(defaults, Settings::Keys::cloudSync, syncSwitch, reread);
    connect(parts.sync, &SyncControl::changed, syncSwitch, reread);
    return section;
}

// Brings the switch, the status and the button row in line with the key and the engine. The switch
// shows what is stored, not what was last clicked.
void GeneralPane::readSync() {
    const bool on = Settings::boolValue(*parts.defaults, Settings::Keys::cloudSync);
    syncSwitch->setOn(on);
    showSyncStatus();
    // With sync off the row remains only if it has a server button to offer; the sync action
    // itself is hidden then.
    syncButtons->setVisible(on || serverButton);
    syncAction->setVisible(on);
    // A pending scope means that an account change awaits approval. The label then announces the
    // question that pressSyncButton will ask instead of syncing directly.
    syncAction->setText(parts.sync->pendingScope() ? L10n::t("Reconnect") : L10n::t("Sync Now"));
    syncAction->setEnabled(!parts.sync->isSyncing());
    // The two labels differ in width, so the layout is told to ask for the size again.
    syncAction->updateGeometry();
}

void GeneralPane::showSyncStatus() {
    // showEvent calls this even when the pane was built without a sync section.
    if (!syncSwitch)
        return;
    // Read each time: a relative time ("Synced 5 seconds ago") is worded against the clock of the moment.
    const QString status = parts.sync->statusText();
    syncSwitch->subtitleLabel()->setText(status);
    // An empty status takes its line away, so no blank space is left under the switch.
    syncSwitch->subtitleLabel()->setVisible(!status.isEmpty());
}

void GeneralPane::openSyncServer() {
    // The dialog is a child of this pane, so an open one is found here and brought forward instead
    // of getting a twin.
    if (auto* open = findChild<SyncServerDialog*>()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new SyncServerDialog({parts.syncServer}, this);
    // Closing deletes the dialog, so a later press finds none and builds a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->placeOver(this);
    // Returns at once; the dialog blocks only its own window while it is up.
    dialog->open();
}

void GeneralPane::pressSyncButton() {
    // Without a pending scope the press is a plain sync. With one, nothing is uploaded from here
    // until the question has been answered with "Continue".
    const std::optional<QString> scope = parts.sync->pendingScope();
    if (!scope) {
        parts.sync->syncNow();
        return;
    }
    // The scope of this moment: an approval shown for it cannot approve a later one.
    const bool goOn = Dialogs::ask(this, L10n::t("Upload local history to this sync account?"),
                                   L10n::t("Your local history and pinboards will be uploaded to the account on the "
                                           "current sync server. Data of the previous account stays on its own server."),
                                   L10n::t("Continue"));
    if (goOn)
        parts.sync->confirmAccountChange(scope);
}

// The usual periods in days, with 0 for no limit. Any other stored value is added last, so opening
// the settings does not lose it: 90 gives 1, 7, 30, 365, 0, 90.
QList<qint64> GeneralPane::retentionChoices(qint64 stored) {
    QList<qint64> choices{1, 7, 30, 365, 0};
    if (!choices.contains(stored))
        choices.append(stored);
    return choices;
}

void GeneralPane::readTray() {
    // The callback may be left empty, which counts as having no shortcut.
    const bool shortcut = parts.hasActivationShortcut && parts.hasActivationShortcut();
    const std::optional<bool> stored = Settings::stored(*parts.defaults, Settings::Keys::showInMenuBar);
    // A key that was never written takes its default, so a fresh profile and an explicit choice go
    // through the same rules below.
    const bool storedOn = stored.value_or(Settings::fallback(Settings::Keys::showInMenuBar));
    // Hiding the icon is only allowed while a key still opens the panel.
    tray->setOn(storedOn || !shortcut);
    // With the icon on and no shortcut the switch is locked, since turning it off would leave no
    // key to open the panel. Once a shortcut exists it can be used again.
    tray->toggle()->setEnabled(!(storedOn && !shortcut));
    ToneLabel* note = tray->subtitleLabel();
    note->setText(shortcut ? QString() : L10n::t("Set a Show Clipboard shortcut before hiding the tray icon."));
    note->setVisible(!shortcut);
}

void GeneralPane::flipTray(bool on) {
    // Asked again at the moment of the flip, as the shortcut may have changed since the switch was
    // last drawn. Turning the icon on is accepted either way; turning it off needs a shortcut.
    const bool shortcut = parts.hasActivationShortcut && parts.hasActivationShortcut();
    if (on || shortcut)
        parts.defaults->set(Settings::Keys::showInMenuBar, on);
    // The shell follows the key; a refused flip shows the switch as it was.
    readTray();
}

void GeneralPane::readLogin() {
    login->setOn(parts.autostart->isEnabled());
}

void GeneralPane::flipLogin(bool on) {
    // A value here is the reason for a failure; none means that the change went through.
    const std::optional<QString> reason = LaunchAtLogin::set(*parts.autostart, on);
    // What the desktop kept, not what was asked for.
    readLogin();
    // Success empties and hides the line, so an earlier error does not linger.
    loginError->setText(reason ? L10n::t("Could not change the login item: %1").arg(*reason) : QString());
    loginError->setVisible(reason.has_value());
}
