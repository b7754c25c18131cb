/*
 * Feeds the settings pages fixed sample data so they can be drawn without a real server, keychain
 * or clipboard history. Each small source answers one page's questions from values set in its
 * constructor or from a chosen sample, and SampleSettingsPanes joins them to the pages in a
 * registry. State that a page reads from settings goes through one UserDefaults in a temporary
 * folder, which is why some samples write keys there as well as holding data. The sources and that
 * store belong to SampleSettingsPanes and the pages get plain pointers to them, so it has to
 * outlive any widget made from its pages.
 */
#include "dev/SampleSettingsSources.h"

#include "core/DateFormat.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "model/CaptureRulesEditor.h"
#include "core/UserDefaults.h"
#include "platform/HotKeyManager.h"
#include "services/update/UpdateManager.h"
#include "ui/settings/panes/AboutPage.h"
#include "ui/settings/panes/GeneralPage.h"
#include "ui/settings/panes/AIToolsPage.h"
#include "ui/settings/panes/ImageHostPage.h"
#include "ui/settings/panes/PrivacyPage.h"
#include "ui/settings/panes/ShortcutsPage.h"
#include "ui/shared/ShortcutRecorderCoordinator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

// Times are offsets from the `now` passed in, so their distance from it is the same in every
// picture. Unfilled, the members keep their defaults, which is the first-opening look.
SampleAIToolsSource::SampleAIToolsSource(bool filled, Date now) {
    if (!filled)
        return;
    state = {Status::Kind::running, QStringLiteral("http://127.0.0.1:7331/mcp"), QString()};
    list = {{QStringLiteral("A1"), QStringLiteral("Claude Code"), now.addingSeconds(-240)},
            {QStringLiteral("B2"), QStringLiteral("Cursor"), now.addingSeconds(-3 * 86400)},
            {QStringLiteral("C3"), QStringLiteral("Other App"), std::nullopt}};
    const QStringList tools{QStringLiteral("search_clips"), QStringLiteral("get_clip"), QStringLiteral("list_pinboards"),
                            QStringLiteral("add_text_clip")};
    // Newest first, with gaps that widen: entry 0 is 30 seconds old, entry 1 is 90, entry 19 is
    // 21,690, about six hours. Every third entry, from 0, is Cursor's, the tools repeat after
    // four, and only entry 2 carries false.
    for (int i = 0; i < 20; ++i)
        log.append({QString::number(i), now.addingSeconds(-60.0 * i * i - 30), i % 3 ? QStringLiteral("Claude Code")
                                                                                    : QStringLiteral("Cursor"),
                    tools[i % tools.size()], i != 2});
}

// The last string of each row is the identifier other samples refer to: fill() picks 1F0C and
// 3B11, and the ticket rule in fillPrivacySample() uses 1F0C. Change them together.
QList<Pinboard> SampleAIToolsSource::pinboards() {
    return {{1, QStringLiteral("Work"), 0, 0, QStringLiteral("1F0C")}, {2, QStringLiteral("Snippets"), 1, 2, QStringLiteral("2A7E")},
            {3, QStringLiteral("Reading"), 2, 5, QStringLiteral("3B11")}};
}

// Separate from the constructor because these choices live in settings, not in the source; a
// filled pane needs both.
void SampleAIToolsSource::fill(UserDefaults& defaults) {
    defaults.set(Settings::Keys::mcpEnabled.name(), true);
    defaults.set(Settings::Keys::mcpLimitPinboards.name(), true);
    defaults.set(Settings::Keys::mcpPinboards.name(), QStringList{QStringLiteral("1F0C"), QStringLiteral("3B11")});
}

SampleImageHostSource::SampleImageHostSource(bool filled, Date now) {
    if (!filled)
        return;
    config.provider = ImageHostProvider::r2;
    config.endpoint = QStringLiteral("https://0123456789abcdef.r2.cloudflarestorage.com");
    config.region = QStringLiteral("auto");
    config.bucket = QStringLiteral("screenshots");
    config.accessKeyID = QStringLiteral("AKIAEXAMPLEKEY");
    config.secretAccessKey = QStringLiteral("example-secret");
    config.publicBaseURL = QStringLiteral("https://img.example.com");
    // One state for each pass of the loop below; its bound of 6 must match this array's length.
    const UploadObjectState states[] = {UploadObjectState::verified, UploadObjectState::publicReadFailed,
                                        UploadObjectState::verified, UploadObjectState::cleanupFailed,
                                        UploadObjectState::verified, UploadObjectState::verified};
    for (int i = 0; i < 6; ++i) {
        UploadRecord record;
        record.id = i + 1;
        // Taken from the finished config, so the fields above have to be set before the loop.
        record.target = config.target();
        // The inner arg pads the index to four digits before the outer one inserts it: i = 3 gives
        // sorvanta/2026/12/4f9c2a7be01d0003.png.
        record.objectKey = QStringLiteral("sorvanta/2026/12/%1.png").arg(QStringLiteral("4f9c2a7be01d%1").arg(i, 4, 10, QChar(u'0')));
        record.byteSize = 180'000 + i * 91'000;
        record.createdAt = now.addingSeconds(-3600.0 * i);
        record.state = states[i];
        answer.records.append(record);
        ++answer.count;
        answer.bytes += record.byteSize;
    }
    answer.count += 2; // two of another bucket, counted in the summary only
    // The six records add 2,445,000 bytes; with these the summary gains 8 uploads and 3,055,000
    // bytes in all.
    answer.bytes += 610'000;
}

// Copies `readable` and the config when called, so a later change to either does not alter this
// answer. The queued call holds no pointer to the source, and `done` waits until the application's
// event loop runs.
void SampleImageHostSource::load(std::function<void(Loaded)> done) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done = std::move(done), loaded = Loaded{readable, config}] { done(loaded); },
        Qt::QueuedConnection);
}

QString SampleCaptureSwitch::statusText() const {
    return L10n::t(QStringLiteral("Capturing Clipboard"));
}

// The editor here is local, so its rules reach the Privacy pane only through `defaults`, where the
// pane's own editor works too.
void fillPrivacySample(UserDefaults& defaults) {
    defaults.set(Settings::Keys::excludedApps.name(),
                 QStringList{QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("org.gnome.Terminal")});
    CaptureRulesEditor::Services services;
    services.defaults = &defaults;
    services.pinboards = [] { return SampleAIToolsSource::pinboards(); };
    // The identifier serves as the name, so no installed application is looked up.
    services.appName = [](const QString& id) { return id; };
    CaptureRulesEditor rules(services);
    rules.load();
    CaptureRulesEditor::Draft ticket;
    ticket.name = QStringLiteral("Tickets");
    // Anchored at both ends: ABC-123 matches, abc-123 and "see ABC-123" do not.
    ticket.pattern = QStringLiteral("^[A-Z]+-[0-9]+$");
    ticket.pinboardUUID = QStringLiteral("1F0C");
    rules.add(ticket);
    CaptureRulesEditor::Draft codes;
    codes.name = QStringLiteral("One-time codes");
    codes.pattern = QStringLiteral("^[0-9]{6}$");
    rules.add(codes);
}

// Unlike the image host's load, this calls `done` before it returns, so the caller must be ready
// for the answer at once.
void SampleSyncServerSource::load(std::function<void(Loaded)> done) {
    Loaded loaded;
    switch (sample) {
    case Sample::empty:
        break;
    case Sample::remote:
        loaded.form.host = QStringLiteral("sync.example.org");
        loaded.form.database = QStringLiteral("sorvanta_sync");
        loaded.form.user = QStringLiteral("alice");
        loaded.form.roots = SyncServerForm::Roots::system;
        loaded.password = QStringLiteral("sample password");
        break;
    case Sample::socketFolder:
        // A host that starts with a slash is a Unix socket folder to libpq, not a network name.
        loaded.form.host = QStringLiteral("/run/postgresql");
        loaded.form.database = QStringLiteral("sorvanta_sync");
        loaded.form.user = QStringLiteral("alice");
        loaded.form.unencrypted = true;
        break;
    }
    done(loaded);
}

// The text is made once, here, so a later change of language does not reach it.
SampleSyncControl::SampleSyncControl(Sample sample, UserDefaults& defaults, Date now) {
    defaults.set(Settings::Keys::cloudSync, sample != Sample::off);
    switch (sample) {
    case Sample::off:
        status = L10n::t(QStringLiteral("Keeps your history and pinboards the same on all your computers."));
        break;
    case Sample::synced:
        status = L10n::t(QStringLiteral("Synced")) + QLatin1Char(' ') +
                 RelativeTime::numericText(now.addingSeconds(-4 * 60), now);
        break;
    case Sample::failed:
        // As libpq words a refused connection, on two lines.
        status = QStringLiteral("Sync server unreachable: connection to server at \"sync.example.org\" "
                                "(203.0.113.7), port 5432 failed: Connection refused\nIs the server running on "
                                "that host and accepting TCP/IP connections?");
        break;
    }
}

SampleDataFolder::SampleDataFolder(QString root, std::optional<QString> failure)
    : root(std::move(root)), failure(std::move(failure)) {
    // The parameter `root` has been moved from by now, so the body must use `this->root`. mkpath
    // also makes the root folder itself.
    QDir(this->root).mkpath(QStringLiteral("blobs"));
    QFile blob(this->root + QStringLiteral("/blobs/sample.png"));
    // Filler to give the folder a size of 2.4 MB; the bytes are not a real picture. If the file
    // can't be opened, the folder just stays empty.
    if (blob.open(QIODevice::WriteOnly))
        blob.write(QByteArray(2'400'000, 'x'));
}

// Members are built in the order the header declares them: the temporary folder comes first
// because the settings file and the data folder lie in it, and `settings` precedes `sync`, whose
// constructor writes to it.
SampleSettingsPanes::SampleSettingsPanes(Options options)
    : settings(root.filePath(QStringLiteral("settings.json"))), sync(options.sync, settings, Date::now()),
      data(root.filePath(QStringLiteral("data")), options.storageFailure) {
    SettingsDefaults::registerDefaults(settings);
    AboutSource about;
    about.version = QCoreApplication::applicationVersion();
    about.build = about.version;
    about.defaults = &settings;
    // The switches as this build shows them in the program: off and saying so where it names no feed.
    about.canCheckForUpdates = [this] {
        return UpdateManager::canCheck(UpdateManager::builtIn(QCoreApplication::applicationVersion()), settings);
    };
    registry.add(SettingsPane::about, std::make_unique<AboutPage>(about));

    GeneralPane::Parts general;
    general.defaults = &settings;
    general.hasActivationShortcut = [] { return true; };
    general.sync = &sync;
    general.syncServer = &syncServer;
    general.data = &data;
    registry.add(SettingsPane::general, std::make_unique<GeneralPage>(std::move(general)));

    hotKeys = std::make_unique<HotKeyManager>(settings, nullptr);
    recorders = std::make_unique<ShortcutRecorderCoordinator>();
    registry.add(SettingsPane::shortcuts, std::make_unique<ShortcutsPage>(ShortcutsPane::Parts{hotKeys.get(), recorders.get(), &settings}));

    // Written before the pane's editor is made, so the sample rules are already in `settings`
    // whenever it reads them.
    if (options.filled)
        fillPrivacySample(settings);
    rules = std::make_unique<CaptureRulesEditor>(CaptureRulesEditor::Services{
        &settings, [] { return SampleAIToolsSource::pinboards(); }, [](const QString& id) { return id; }});
    PrivacyPane::Parts privacy;
    privacy.defaults = &settings;
    privacy.capture = &capture;
    privacy.rules = rules.get();
    registry.add(SettingsPane::privacy, std::make_unique<PrivacyPage>(std::move(privacy)));

    tools = std::make_unique<SampleAIToolsSource>(options.filled, Date::now());
    if (options.filled)
        SampleAIToolsSource::fill(settings);
    registry.add(SettingsPane::aiTools, std::make_unique<AIToolsPage>(
                                            AIToolsPane::Parts{&settings, tools.get(), &SampleAIToolsSource::pinboards}));

    host = std::make_unique<SampleImageHostSource>(options.filled, Date::now());
    // Set before the page is registered, since load() and probe() look at these fields when they
    // are called.
    host->readable = options.keychainReadable;
    host->probeAnswer = options.probeAnswer;
    registry.add(SettingsPane::imageHost, std::make_unique<ImageHostPage>(ImageHostPane::Parts{host.get()}));
}

// Defined here, where the classes the header only forward-declares are complete; unique_ptr needs
// that to delete them.
SampleSettingsPanes::~SampleSettingsPanes() = default;
