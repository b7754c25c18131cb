/*
 * Builds the General settings pane section by section and keeps its controls in step with
 * UserDefaults: a control writes its key, and an observer reads the key back, so a change made
 * elsewhere shows here too. The optional members of GeneralPageParts decide what is built: without
 * a data folder there are no storage and backup controls, without sync no sync section, without
 * autostart no login toggle. Measuring, storage checks, exports and backups run through
 * inBackground(), whose second function brings the result to the widgets on the main thread.
 * GeneralPage keeps the parts and creates panes from them.
 */
#include "ui/settings/GeneralPage.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/settings/DataFolder.h"
#include "model/settings/SyncControl.h"
#include "platform/Workspace.h"
#include "platform/Autostart.h"
#include "ui/settings/SettingsBindings.h"
#include "ui/settings/WrappingRow.h"
#include "ui/settings/panes/SyncServerDialog.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <memory>
#include <utility>

namespace {

QString t(const char* text) {
    // The literals are UTF-8; "Export History…", for one, holds an ellipsis.
    return L10n::t(QString::fromUtf8(text));
}

// A picker at its ideal size; the settings window's look applies to it like to any control.
QComboBox* makePicker(QWidget* parent) {
    auto* picker = new QComboBox(parent);
    // The width follows the items, also when bindNumberPicker() fills the list anew.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker->setFont(Look::font(13));
    return picker;
}

// Shows the stored text among the options (none selected when it matches none) and writes the user's
// choice when it differs. `changed` runs once per change of the stored value seen while the pane is
// open, whoever made it, so a settings-file edit re-lays the panel like a choice here.
void bindTextPicker(QComboBox* picker, UserDefaults& defaults, const Settings::Key<QString>& key,
                    const QList<std::pair<const char*, const char*>>& options, std::function<void()> changed) {
    // The translated label is what is seen, the raw text is the item's data. Finding and storing
    // go by the data, so neither depends on the language.
    for (const auto& [label, raw] : options)
        picker->addItem(t(label), QString::fromLatin1(raw));
    // Shared, because the observer is a copyable function and its copies must agree on the last
    // value. It starts with the value at binding, so a notification that changes nothing does not
    // run `changed`.
    auto seen = std::make_shared<std::optional<QString>>(Settings::stored(defaults, key));
    // The settings and the key are held by reference here and in the handlers below, so both must
    // outlive the picker.
    const auto read = [picker, &defaults, &key] {
        const QSignalBlocker quiet(picker);
        const std::optional<QString> stored = Settings::stored(defaults, key);
        // findData() gives -1 for an unknown text, which clears the selection. The stored text
        // itself is left as it is until the user picks something.
        picker->setCurrentIndex(stored ? picker->findData(*stored) : -1);
    };
    read();
    Settings::observe(defaults, key, picker, [read, seen, changed, &defaults, &key] {
        read();
        const std::optional<QString> now = Settings::stored(defaults, key);
        // Being notified is not proof of a change, so the values are compared. `seen` is updated
        // before `changed` runs, so a notification raised from within it is not counted a second
        // time.
        if (now == *seen)
            return;
        *seen = now;
        if (changed)
            changed();
    });
    // QComboBox emits activated for the user's choice and not for setCurrentIndex(), so showing a
    // value never writes it back.
    QObject::connect(picker, &QComboBox::activated, picker, [picker, &defaults, &key](int index) {
        const QString chosen = picker->itemData(index).toString();
        // With nothing stored the comparison is unequal, so picking an option then stores it
        // explicitly, even one equal to the default.
        if (Settings::stored(defaults, key) != chosen)
            defaults.set(key, chosen);
    });
}

// A number picker over fixed choices; a stored value outside them is listed after them as it is, so
// showing the pane never changes what the program obeys.
void bindNumberPicker(QComboBox* picker, UserDefaults& defaults, const Settings::Key<qint64>& key,
                      std::function<QList<qint64>(qint64)> choices, std::function<QString(qint64)> label) {
    // `choices` receives the current value so that it can add it to the list; otherwise the lookup
    // below would find nothing to select.
    const auto read = [picker, &defaults, &key, choices, label] {
        const QSignalBlocker quiet(picker);
        const qint64 value = Settings::integerValue(defaults, key);
        // The list is built anew at each read. A value from outside the fixed choices therefore
        // disappears from it once another is stored.
        picker->clear();
        for (qint64 choice : choices(value))
            picker->addItem(label(choice), choice);
        picker->setCurrentIndex(picker->findData(value));
    };
    read();
    Settings::observe(defaults, key, picker, read);
    QObject::connect(picker, &QComboBox::activated, picker, [picker, &defaults, &key](int index) {
        // The value is taken out of the item before the key is set, because setting it can lead to
        // read() clearing the items.
        const qint64 chosen = picker->itemData(index).toLongLong();
        if (Settings::stored(defaults, key) != chosen)
            defaults.set(key, chosen);
    });
}

// Names the fixed choices in their usual units and counts others in days: 30 gives "1 month", 45
// gives "45 days". Zero means that history is kept without a limit.
QString retentionLabel(qint64 days) {
    switch (days) {
    case 1:
        return t("1 day");
    case 7:
        return t("1 week");
    case 30:
        return t("1 month");
    case 365:
        return t("1 year");
    case 0:
        return t("Forever");
    default:
        return t("%1 days").arg(days);
    }
}

QString warningLabel(qint64 gigabytes) {
    return t("%1 GB").arg(gigabytes);
}

// Puts dividers between rows and none after the last: three rows get two dividers. Returns the
// section so that a caller can build and fill it in one expression.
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
    // The text can carry a reason from the system, of whatever length.
    line->setWordWrap(true);
    line->setContentsMargins(14, 0, 14, 10);
    line->hide();
    return line;
}

// A symbol drawn as a borderless button in the secondary tone, named for help and accessibility.
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(const QString& symbol, const QString& name, QWidget* parent = nullptr)
        : QAbstractButton(parent), symbol(symbol) {
        // The button has no text of its own, so the name must reach both the tooltip and assistive
        // tools.
        setToolTip(name);
        setAccessibleName(name);
        setCursor(Qt::PointingHandCursor);
        // Reachable with the Tab key, while a click leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // A button that paints itself gets no disabled look from the style, so it is dimmed here.
        if (!isEnabled())
            p.setOpacity(0.45);
        // The glyph is fetched at each paint, with the tone and pixel ratio of that moment, so
        // neither has to be tracked.
        const QPixmap glyph = Symbols::pixmap(symbol, 13, Look::secondary(this), devicePixelRatioF());
        // Centred in whatever size the layout gives: at the hinted 20 the glyph of 13 starts at
        // 3.5.
        p.drawPixmap(QPointF((width() - 13) / 2.0, (height() - 13) / 2.0), glyph);
    }

private:
    QString symbol;
};

QLabel* symbolLabel(const QString& symbol, int side, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Unlike SymbolButton, this takes the colour and pixel ratio once, when the label is made;
    // without a parent the ratio is 1.
    label->setPixmap(Symbols::pixmap(symbol, side, color, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(side, side);
    return label;
}

QProgressBar* smallSpinner(QWidget* parent) {
    auto* busy = new QProgressBar(parent);
    // An equal minimum and maximum of zero make a QProgressBar show endless activity instead of a
    // share done. It stays hidden until its owner shows it.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 6);
    busy->hide();
    return busy;
}

// Runs `work` on the shared pool and hands its result to `done` on the main thread, unless `context`
// is gone by then: the work itself is never cancelled, a late result just has nowhere to go.
template <typename Work, typename Done> void inBackground(QObject* context, Work work, Done done) {
    using Result = decltype(work());
    // The watcher is a child of `context` and goes with it, and then `done` is not called. `work`
    // runs off the main thread, so it must not touch widgets and should capture values or objects
    // that outlive the pane.
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done] {
        done(watcher->result());
        watcher->deleteLater();
    });
    // Set after the connection is made, so that work which ends at once is still reported.
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

// The reason of a failed call on the data folder; empty when it worked.
template <typename Call> QString failureOf(Call call) {
    // Exceptions become text here so that they can travel as a result from the pool to the main
    // thread.
    try {
        call();
        return {};
    } catch (const std::exception& error) {
        const QString reason = QString::fromUtf8(error.what());
        // An empty text means success to the callers, so an exception without a message still has
        // to yield something.
        return reason.isEmpty() ? QStringLiteral("unknown error") : reason;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

GeneralPane::GeneralPane(GeneralPageParts parts, QWidget* parent) : QWidget(parent), parts(std::move(parts)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildDeliverySection());
    column->addWidget(buildAppearanceSection());
    column->addWidget(buildGeneralSection());
    column->addWidget(buildDataSection());
    // The parameter has been moved from, so the member is asked.
    if (this->parts.sync)
        column->addWidget(buildSyncSection());
    // Takes up the spare height, so the sections stay together at the top.
    column->addStretch(1);
}

QWidget* GeneralPane::buildDeliverySection() {
    // The settings are used without a test here and in the other sections, so GeneralPageParts
    // must come with them; the data folder, sync, autostart and others are tested before use.
    UserDefaults& defaults = *parts.defaults;
    pasteSegments = new SettingsSegmentedChoice(t("To the Active App"), t("To the Clipboard"));
    // The blank subtitle is a placeholder; read() below fills in the sentence that fits the chosen
    // side.
    paste = new SettingsRow(t("Paste"), QStringLiteral(" "), 300, pasteSegments);
    const auto read = [this, &defaults] {
        const bool toActive = Settings::boolValue(defaults, Settings::Keys::pasteToActiveApp);
        pasteSegments->setLeftSelected(toActive);
        paste->subtitleLabel()->setText(
            toActive ? t("Pastes the selected item straight into the app you're working in.")
                     : t("Copies the selected item to the clipboard, to paste manually later."));
    };
    // Read before the segments' signal is connected, so that setting the first side cannot write
    // the setting.
    read();
    Settings::observe(defaults, Settings::Keys::pasteToActiveApp, paste, read);
    connect(pasteSegments, &SettingsSegmentedChoice::leftSelectedChanged, paste,
            [&defaults](bool left) { defaults.set(Settings::Keys::pasteToActiveApp, left); });

    plainText = new SettingsToggle(t("Always Paste as Plain Text"));
    SettingsBindings::bindToggle(plainText, defaults, Settings::Keys::alwaysPlainText);
    return addRows(new SettingsSection, {paste, plainText});
}

QWidget* GeneralPane::buildAppearanceSection() {
    UserDefaults& defaults = *parts.defaults;
    position = makePicker(this);
    // Position and size both change the panel's layout, so they share the callback. What is stored
    // can differ from the label: "Compact Window" is stored as "window".
    bindTextPicker(position, defaults, Settings::Keys::panelPosition,
                   {{"Bottom", "bottom"}, {"Top", "top"}, {"Left", "left"}, {"Right", "right"},
                    {"Compact Window", "window"}},
                   parts.layoutChanged);
    density = makePicker(this);
    bindTextPicker(density, defaults, Settings::Keys::cardDensity,
                   {{"Compact", "compact"}, {"Regular", "regular"}, {"Large", "large"}}, parts.layoutChanged);
    // The cards read the header style themselves.
    headerStyle = makePicker(this);
    bindTextPicker(headerStyle, defaults, Settings::Keys::cardHeaderStyle, {{"Vibrant", "vibrant"}, {"Subtle", "subtle"}},
                   {});
    return addRows(new SettingsSection(t("Appearance")),
                   {new SettingsRow(t("Panel Position"), QString(), 230, position),
                    new SettingsRow(t("Card Size"), QString(), 230, density),
                    new SettingsRow(t("Card Header Style"), QString(), 230, headerStyle)});
}

QWidget* GeneralPane::buildGeneralSection() {
    UserDefaults& defaults = *parts.defaults;
    languages = makePicker(this);
    for (AppLanguage language : AppLanguages::all())
        languages->addItem(AppLanguages::label(language), AppLanguages::rawValue(language));
    // Selected by the stored raw value, since labels are for reading. This shows the chosen
    // language, not the one it may resolve to.
    languages->setCurrentIndex(languages->findData(AppLanguages::rawValue(L10n::shared().language())));
    // The settings window rebuilds itself in the new language, this picker with it: the language changes
    // once the picker's own signal has returned, not under it.
    connect(languages, &QComboBox::activated, this, [this](int index) {
        // Unknown data and the language already in use are ignored. The timer belongs to L10n and
        // carries the language by value, so the change still happens if this pane is deleted
        // first.
        if (auto language = AppLanguages::fromRawValue(languages->itemData(index).toString());
            language && *language != L10n::shared().language())
            QTimer::singleShot(0, &L10n::shared(), [chosen = *language] { L10n::shared().setLanguage(chosen); });
    });

    sound = new SettingsToggle(t("Sound Effects"));
    SettingsBindings::bindToggle(sound, defaults, Settings::Keys::soundEffects);

    tray = new SettingsToggle(t("Show in Tray"), QStringLiteral(" "));
    readTray();
    // Both keys matter: whether the icon may be hidden depends on the shortcut, so a shortcut set
    // or removed elsewhere must update this row as well.
    Settings::observe(defaults, {Settings::Keys::showInMenuBar, Settings::Keys::activationHotKey}, tray,
                      [this] { readTray(); });
    connect(tray, &SettingsToggle::flipped, this, &GeneralPane::flipTray);

    QList<QWidget*> rows{new SettingsRow(t("Language"), QString(), 230, languages), sound, tray};
    auto* section = addRows(new SettingsSection, rows);
    if (parts.autostart) {
        login = new SettingsToggle(t("Launch at Login"));
        // Shows the present state before flips are listened to, so that building the pane cannot
        // change the login item.
        readLogin();
        connect(login, &SettingsToggle::flipped, this, &GeneralPane::flipLogin);
        section->addDivider();
        section->addRow(login);
        // Added without a divider, as it belongs to the toggle above and is usually hidden.
        loginError = makeErrorLine(section);
        section->addRow(loginError);
    }
    return section;
}

QWidget* GeneralPane::buildDataSection() {
    UserDefaults& defaults = *parts.defaults;
    retention = makePicker(this);
    bindNumberPicker(retention, defaults, Settings::Keys::retentionDays, &GeneralPane::retentionChoices,
                     retentionLabel);
    warning = makePicker(this);
    bindNumberPicker(
        warning, defaults, Settings::Keys::storageWarningGB,
        [](qint64 stored) {
            // A stored 3 gives 1, 5, 10, 25, 3, so the picker can show the threshold that is
            // really in force.
            QList<qint64> choices{1, 5, 10, 25};
            if (!choices.contains(stored))
                choices.append(stored);
            return choices;
        },
        warningLabel);
    auto* keep = new SettingsRow(t("Keep History"), QString(), 230, retention);
    auto* warnAbove = new SettingsRow(t("Warn above"), QString(), 230, warning);
    // Everything below needs the data folder. Without it the banner, size and backup widgets do
    // not exist, and the methods that use them are not connected to anything.
    if (!parts.data)
        return addRows(new SettingsSection(t("Data")), {keep, warnAbove});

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
    auto* bannerText = new ToneLabel(t("Some changes could not be saved. Please try again."), 12, QFont::Normal,
                                     ToneLabel::Tone::red, bannerLine);
    bannerText->setWordWrap(true); // longer in other languages
    bannerRow->addWidget(bannerText, 1);
    bannerRow->addSpacing(8);
    auto* retry = new SettingsButton(t("Check Storage"), SettingsButton::Style::standard, bannerLine);
    connect(retry, &QAbstractButton::clicked, this, &GeneralPane::checkStorage);
    bannerRow->addWidget(retry);
    bannerColumn->addWidget(bannerLine);
    bannerColumn->addWidget(new SettingsDivider(bannerBlock));
    banner = bannerBlock;

    auto* usage = new QWidget;
    auto* usageRow = new QHBoxLayout(usage);
    usageRow->setContentsMargins(0, 0, 0, 0);
    usageRow->setSpacing(8);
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
    measure = new SymbolButton(QStringLiteral("arrow.clockwise"), t("Storage Usage"), usage);
    connect(measure, &QAbstractButton::clicked, this, &GeneralPane::measureStorage);
    usageRow->addWidget(measure);
    reveal = new SymbolButton(QStringLiteral("folder"), t("Show Data Folder"), usage);
    connect(reveal, &QAbstractButton::clicked, this, [this] {
        if (parts.workspace)
            parts.workspace->reveal(parts.data->rootPath());
    });
    // Without a workspace there is nothing to open the folder with, so the button is hidden rather
    // than disabled.
    reveal->setVisible(parts.workspace != nullptr);
    usageRow->addWidget(reveal);
    auto* storage = new SettingsRow(t("Storage Usage"), QString(), 300, usage);
    // The threshold moves the warning at once.
    Settings::observe(defaults, Settings::Keys::storageWarningGB, sizeText, [this] { showSize(); });

    auto* block = new QWidget;
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(14, 14, 14, 14);
    blockColumn->setSpacing(12);
    auto* note = new ToneLabel(t("JSON exports text and metadata. A history backup also includes local images and "
                                 "rich text. Files copied in a file manager remain references."),
                               11.5, QFont::Normal, ToneLabel::Tone::secondary, block);
    note->setWordWrap(true);
    blockColumn->addWidget(note);
    // Wraps where the buttons' texts are longer than the card is wide.
    auto* buttons = new WrappingRow(8);
    // One method serves backup and restore; its argument is true for a restore.
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"Export History…", [this] { exportHistory(); }},
        {"Back Up History…", [this] { archiveHistory(false); }},
        {"Restore to New Folder…", [this] { archiveHistory(true); }},
    };
    for (const auto& [label, action] : actions) {
        auto* button = new SettingsButton(t(label), SettingsButton::Style::standard, block);
        connect(button, &QAbstractButton::clicked, this, action);
        buttons->addWidget(button);
        // The export button is in this list too, so a running backup or restore disables it along
        // with the other two.
        archiveButtons << button;
    }
    archiveBusy = smallSpinner(block);
    buttons->addWidget(archiveBusy);
    blockColumn->addLayout(buttons);
    dataResult = new ToneLabel(QString(), 11.5, QFont::Normal, ToneLabel::Tone::secondary, block);
    dataResult->setWordWrap(true);
    dataResult->hide();
    blockColumn->addWidget(dataResult);

    auto* section = new SettingsSection(t("Data"));
    section->addRow(keep);
    section->addDivider();
    // The banner ends in a divider of its own. While it is hidden, a single divider remains
    // between Keep History and Storage Usage.
    section->addRow(banner);
    section->addRow(storage);
    section->addDivider();
    section->addRow(warnAbove);
    section->addDivider();
    section->addRow(block);

    // Sets the banner from a failure that happened before the pane was opened; the observer below
    // covers later ones.
    readFailure();
    if (parts.notifications)
        parts.notifications->observe(Notifications::captureStateChanged, this, [this](const QVariant&) { readFailure(); });
    // After the first paint: the pane shows at once and the size follows.
    QMetaObject::invokeMethod(this, &GeneralPane::measureStorage, Qt::QueuedConnection);
    return section;
}

void GeneralPane::readFailure() {
    banner->setVisible(parts.data->lastWriteFailure().has_value());
}

// Retries the storage on the pool and sets the banner by whether a write failure remains. The work
// holds the DataFolder pointer and not the pane, which may be closed meanwhile, so the DataFolder
// must outlive the work.
void GeneralPane::checkStorage() {
    DataFolder* data = parts.data;
    inBackground(
        this,
        [data] {
            data->retryStorage();
            return data->lastWriteFailure().has_value();
        },
        [this](bool failing) { banner->setVisible(failing); });
}

void GeneralPane::measureStorage() {
    // One measurement at a time: a click while one is running is dropped, not queued.
    if (calculating || !parts.data)
        return;
    calculating = true;
    // Swaps the old number for the busy bar right away.
    showSize();
    inBackground(
        this,
        [root = parts.data->rootPath()] {
            // Filled from inside the guarded call. If that throws, it stays empty and `failure`
            // holds the reason; both travel back as a pair.
            std::optional<qint64> bytes;
            const QString failure = failureOf([&] { bytes = DataFolderSize::bytesUsed(root); });
            return std::make_pair(bytes, failure);
        },
        [this](const std::pair<std::optional<qint64>, QString>& result) {
            calculating = false;
            // A failed measurement also clears an earlier size, so no outdated number stays beside
            // the error.
            dataBytes = result.first;
            if (!result.first)
                showDataMessage(result.second, true);
            showSize();
        });
}

// Draws the whole usage row from `calculating`, `dataBytes` and the threshold. It is called
// whenever one of them changes, so none of the callers has to know what is visible when.
void GeneralPane::showSize() {
    sizeBusy->setVisible(calculating);
    measure->setEnabled(!calculating);
    const bool shown = !calculating && dataBytes.has_value();
    sizeText->setVisible(shown);
    // The number is written the way the program's language does it, which may differ from the
    // system's.
    const QLocale interface(AppLanguages::localeIdentifier(L10n::shared().effectiveLanguage()));
    // SI units count in thousands: 1,500,000,000 bytes read "1.5 GB" in English. The warning below
    // uses the same gigabytes, so number and threshold agree.
    sizeText->setText(shown ? interface.formattedDataSize(*dataBytes, 1, QLocale::DataSizeSIFormat) : QString());
    // Decimal gigabytes; the key's range keeps the product inside 64 bits.
    const qint64 threshold = Settings::integerValue(*parts.defaults, Settings::Keys::storageWarningGB) * 1'000'000'000;
    // `shown` is tested first because dataBytes may be empty. The comparison is strict: with a
    // threshold of 5, exactly 5,000,000,000 bytes do not warn and one more does.
    sizeWarn->setVisible(shown && *dataBytes > threshold);
}

// Measuring, export, backup and restore share this one line, so the latest message replaces the
// one before. It is not hidden again while the pane lives.
void GeneralPane::showDataMessage(const QString& text, bool isError) {
    dataResult->setText(text);
    dataResult->setTone(isError ? ToneLabel::Tone::red : ToneLabel::Tone::secondary);
    dataResult->setVisible(true);
}

// Keeps the flag, the buttons and the busy bar together. It must be called with false on failure
// as well, or the buttons would stay disabled.
void GeneralPane::setArchiving(bool on) {
    archiving = on;
    for (SettingsButton* button : archiveButtons)
        button->setEnabled(!on);
    archiveBusy->setVisible(on);
}

void GeneralPane::exportHistory() {
    const QString proposed = parts.data->proposedExportName();
    QString path;
    // A supplied chooser replaces the dialog; either way an empty path means cancelled.
    if (parts.chooseExportFile) {
        path = parts.chooseExportFile(this, proposed);
    } else {
        QFileDialog dialog(this, t("Export History…"), QDir::homePath() + QLatin1Char('/') + proposed,
                           QStringLiteral("JSON (*.json)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setLabelText(QFileDialog::Accept, t("Export"));
        // Completes a typed name without an extension: "history" is saved as "history.json".
        dialog.setDefaultSuffix(QStringLiteral("json"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().constFirst();
    }
    if (path.isEmpty())
        return;
    DataFolder* data = parts.data;
    inBackground(
        this, [data, path] { return failureOf([&] { data->exportHistory(path); }); },
        [this](const QString& failure) {
            // The reason goes to the log, while the pane shows just a short translated result.
            if (!failure.isEmpty())
                Diagnostics::log(QStringLiteral("History export failed: ") + failure);
            showDataMessage(failure.isEmpty() ? t("Exported") : t("Export failed"), !failure.isEmpty());
        });
}

// Returns the chosen folder, or an empty string when the dialog is cancelled. `message` is the
// dialog's title and `prompt` the text of its accept button.
QString GeneralPane::askFolder(const QString& message, const QString& prompt) {
    if (parts.chooseFolder)
        return parts.chooseFolder(this, message, prompt);
    QFileDialog dialog(this, message);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Makes a backup inside a chosen folder, or restores a backup into a new folder beneath a second
// chosen one. Nothing is started or marked busy until the questions are answered, so cancelling
// either needs no undoing.
void GeneralPane::archiveHistory(bool restore) {
    if (archiving)
        return;
    const QString chosen = restore ? askFolder(t("Select the Sorvanta backup folder to restore."), t("Choose Backup"))
                                   : askFolder(t("Choose where to save the new backup folder."), t("Choose Folder"));
    if (chosen.isEmpty())
        return;
    // For a backup the first answer is already the parent folder. For a restore it is the backup
    // to read, and the second question replaces this value.
    QString parent = chosen;
    QString backupFolder;
    if (restore) {
        // Both paths are made absolute and cleaned so that they can be compared as text:
        // "/data/b/../b/" becomes "/data/b".
        backupFolder = QDir::cleanPath(QDir(chosen).absolutePath());
        parent = askFolder(t("Choose a parent folder for the restored data."), t("Choose Folder"));
        if (parent.isEmpty())
            return;
        // The test below adds a slash to the backup's path so that whole folder names are
        // compared: for "/data/b" it refuses "/data/b/new" but accepts "/data/b2".
        parent = QDir::cleanPath(QDir(parent).absolutePath());
        // By path, as written: links are the archive's own check.
        if (parent == backupFolder || parent.startsWith(backupFolder + QLatin1Char('/'))) {
            showDataMessage(t("Choose a folder outside the backup directory."), true);
            return;
        }
    }
    const QString base = restore ? QStringLiteral("Sorvanta-restored") : QStringLiteral("Sorvanta-backup");
    // Eight random hexadecimal digits complete the name, as in "Sorvanta-backup-3F2A91C0", so that
    // repeated runs into the same parent get folders of their own.
    const QString destination = QDir(parent).filePath(
        base + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper());
    setArchiving(true);
    DataFolder* data = parts.data;
    inBackground(
        this,
        [data, restore, backupFolder, destination] {
            // The paths and the mode are captured by value, since this runs after archiveHistory()
            // has returned.
            return failureOf([&] {
                if (restore)
                    data->restore(backupFolder, destination);
                else
                    data->backup(destination);
            });
        },
        [this, restore, destination](const QString& failure) {
            // Comes before the result is looked at, so the buttons return after a failure too.
            setArchiving(false);
            if (!failure.isEmpty()) {
                Diagnostics::log(QStringLiteral("History %1 failed: %2")
                                     .arg(restore ? QStringLiteral("restore") : QStringLiteral("backup"), failure));
                // One message covers the failures of both directions; the exact reason is in the
                // log line above.
                showDataMessage(t("Could not verify the history backup. Check the files and available space."),
                                true);
                return;
            }
            showDataMessage(restore ? t("Restored to a new folder") : t("Backup complete"), false);
            if (parts.workspace)
                parts.workspace->reveal(destination);
        });
}

QWidget* GeneralPane::buildSyncSection() {
    UserDefaults& defaults = *parts.defaults;
    // The blank subtitle is a placeholder for the status text that readSync() sets.
    syncSwitch = new SettingsToggle(t("Cloud Sync"), QStringLiteral(" "));
    // The engine writes the key, starts or stops, and tells the status through `changed`.
    connect(syncSwitch, &SettingsToggle::flipped, this, [this](bool on) { parts.sync->setEnabled(on); });

    syncButtons = new QWidget;
    auto* line = new QHBoxLayout(syncButtons);
    line->setContentsMargins(14, 9, 14, 9);
    line->addStretch(1);
    // Without server settings the button is not made, and readSync() takes its absence into
    // account.
    if (parts.syncServer) {
        serverButton = new SettingsButton(t("Sync Server…"), SettingsButton::Style::standard, syncButtons);
        line->addWidget(serverButton);
        connect(serverButton, &QAbstractButton::clicked, this, &GeneralPane::openSyncServer);
    }
    syncAction = new SettingsButton(t("Sync Now"), SettingsButton::Style::standard, syncButtons);
    line->addWidget(syncAction);
    connect(syncAction, &QAbstractButton::clicked, this, &GeneralPane::pressSyncButton);

    auto* section = new SettingsSection;
    section->addRow(syncSwitch);
    auto* divider = new SettingsDivider;
    section->addRow(divider);
    section->addRow(syncButtons);
    readSync();
    // The divider would separate nothing while the button row is hidden, so it follows that row
    // after each reading.
    const auto reread = [this, divider] {
        readSync();
        // Not isVisibleTo: the section is not yet in the pane when this first runs.
        divider->setVisible(!syncButtons->isHidden());
    };
    reread();
    // The key tells whether sync is on, the engine's signal tells of progress and status. Either
    // can change without the other, so both lead to a new reading.
    Settings::observe(defaults, Settings::Keys::cloudSync, syncSwitch, reread);
    connect(parts.sync, &SyncControl::changed, syncSwitch, reread);
    return section;
}

void GeneralPane::readSync() {
    const bool on = Settings::boolValue(*parts.defaults, Settings::Keys::cloudSync);
    // The switch shows the stored key, not what was clicked, so a flip the engine did not store
    // goes back.
    syncSwitch->setOn(on);
    syncSwitch->subtitleLabel()->setText(parts.sync->statusText());
    syncSwitch->subtitleLabel()->setVisible(!parts.sync->statusText().isEmpty());
    // The row stays while sync is off if there is a server button, so a server can be set up
    // before sync is turned on.
    syncButtons->setVisible(on || serverButton);
    syncAction->setVisible(on);
    // The label matches what pressSyncButton() will do: with a scope pending it asks for approval
    // instead of syncing.
    syncAction->setText(parts.sync->pendingScope() ? t("Reconnect") : t("Sync Now"));
    syncAction->setEnabled(!parts.sync->isSyncing());
    // The two labels differ in width, so the layout is told to ask for the size again.
    syncAction->updateGeometry();
}

void GeneralPane::openSyncServer() {
    // An open dialog is brought to the front instead of making a second one. It is a child of the
    // pane and deletes itself on closing, so it is found here until then.
    if (auto* open = findChild<SyncServerDialog*>()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new SyncServerDialog({parts.syncServer, parts.chooseCertificateFile}, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

void GeneralPane::pressSyncButton() {
    // Taken before the question is shown, because the dialog runs its own event loop and the
    // pending scope can change while it is open.
    const std::optional<QString> scope = parts.sync->pendingScope();
    if (!scope) {
        parts.sync->syncNow();
        return;
    }
    // The scope of this moment: an approval shown for it cannot approve a later one.
    bool goOn = false;
    if (parts.confirmAccountChange) {
        goOn = parts.confirmAccountChange(this);
    } else {
        QMessageBox box(QMessageBox::Question, t("Upload local history to this sync account?"),
                        t("Your local history and pinboards will be uploaded to the account on the current sync "
                          "server. Data of the previous account stays on its own server."),
                        QMessageBox::Cancel, this);
        QPushButton* proceed = box.addButton(t("Continue"), QMessageBox::AcceptRole);
        box.setDefaultButton(proceed);
        box.exec();
        // Cancel and closing the box both leave another button or none as the clicked one, which
        // counts as a refusal.
        goOn = box.clickedButton() == proceed;
    }
    if (goOn)
        parts.sync->confirmAccountChange(scope);
}

// Offers the fixed periods with 0, kept forever, at the end. A stored value outside them follows:
// 45 gives 1, 7, 30, 365, 0, 45.
QList<qint64> GeneralPane::retentionChoices(qint64 stored) {
    QList<qint64> choices{1, 7, 30, 365, 0};
    if (!choices.contains(stored))
        choices.append(stored);
    return choices;
}

void GeneralPane::readTray() {
    // A missing callback counts as having no shortcut, the case in which the icon must stay.
    const bool shortcut = parts.hasActivationShortcut && parts.hasActivationShortcut();
    const std::optional<bool> stored = Settings::stored(*parts.defaults, Settings::Keys::showInMenuBar);
    // With nothing stored the key's own default decides, so a fresh profile shows the state the
    // program really uses.
    const bool storedOn = stored.value_or(Settings::fallback(Settings::Keys::showInMenuBar));
    // Hiding the icon is only allowed while a key still opens the panel.
    tray->setOn(storedOn || !shortcut);
    // Locked when the icon is on and no shortcut exists, since turning it off would be refused.
    // With a shortcut the toggle is free in both states.
    tray->toggle()->setEnabled(!(storedOn && !shortcut));
    ToneLabel* note = tray->subtitleLabel();
    note->setText(shortcut ? QString() : t("Set a Show Clipboard shortcut before hiding the tray icon."));
    note->setVisible(!shortcut);
}

void GeneralPane::flipTray(bool on) {
    const bool shortcut = parts.hasActivationShortcut && parts.hasActivationShortcut();
    // Turning the icon on is accepted in every case, turning it off just with a shortcut. The
    // shortcut is asked for again because it may have changed since the row was last read.
    if (on || shortcut)
        parts.defaults->set(Settings::Keys::showInMenuBar, on);
    // The shell follows the key; a refused flip shows the switch as it was.
    readTray();
}

void GeneralPane::readLogin() {
    login->setOn(parts.autostart->isEnabled());
}

void GeneralPane::flipLogin(bool on) {
    // Empty when the change worked, otherwise the reason it did not.
    const std::optional<QString> reason = LaunchAtLogin::set(*parts.autostart, on);
    // What the desktop kept, not what was asked for.
    readLogin();
    loginError->setText(reason ? t("Could not change the login item: %1").arg(*reason) : QString());
    // Also hides the message of an earlier failure once a flip succeeds.
    loginError->setVisible(reason.has_value());
}

GeneralPage::GeneralPage(GeneralPageParts parts) : parts(std::move(parts)) {}

QString GeneralPage::title() const {
    return SettingsPanes::title(SettingsPane::general);
}

QString GeneralPage::symbol() const {
    return SettingsPanes::symbol(SettingsPane::general);
}

QWidget* GeneralPage::create() {
    // The pane gets a copy of the parts, so the page can create another one later. It has no
    // parent yet; the caller has to take it over.
    return new GeneralPane(parts);
}
