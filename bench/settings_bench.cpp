// The Shortcuts and Privacy panes:
//   - the Privacy pane with 50 capture rules and 30 ignored applications, built and painted (limit 80 ms);
//   - the application chooser over ~300 desktop entries, read, built and painted with its icons asked for only
//     for the rows drawn (limit 200 ms);
//   - Delete History of 100,000 clips on its worker, three times, the longest gap between main-thread ticks
//     meanwhile (limit 16 ms), the gap around its outcome, and the same wait with nothing running beside them;
//   - the AI Tools pane with 50 connected apps and 200 tool calls, built and painted (limit 80 ms);
//   - the Image Hosting pane with its stored configuration and 200 uploads, built, loaded through the image-host
//     service on its workers and painted (limit 80 ms), with the keychain reads made on the main thread counted;
//   - Test Connection against the local signature-checking S3 server (limit 1 s), and the clean-up of 100
//     uploads there, three at a time (limit 5 s); both skipped without python3 and botocore.
//   the Privacy and AI Tools panes are also timed as the settings window opens on them at 820 x 632, which
//   draws only what shows; the whole-pane figures paint every row into one tall picture.
//   settings_bench [--rounds N] [--clips N] [--delete-rounds N] [--only-delete] [--png DIR]
//   (--png writes the panes, light and dark, to look at; --only-delete runs Delete History alone)
#include "support/BenchOptions.h"
#include "support/BenchProbes.h"
#include "support/ClipGenerator.h"

#include "core/Settings.h"
#include "core/Theme.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/CaptureRulesEditor.h"
#include "model/CaptureSwitch.h"
#include "model/HistoryDeletion.h"
#include "platform/DesktopEntries.h"
#include "platform/HotKeyManager.h"
#include "platform/fake/MemoryKeychainStore.h"
#include "services/hosting/ImageHostService.h"
#include "services/hosting/ImageHostSettings.h"
#include "services/hosting/NetworkTransport.h"
#include "ui/settings/panes/AIToolsPage.h"
#include "ui/shared/ApplicationChooser.h"
#include "ui/settings/panes/ImageHostPane.h"
#include "ui/settings/panes/CaptureRulesSection.h"
#include "ui/settings/panes/PrivacyPage.h"
#include "ui/settings/panes/ShortcutsPane.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/Look.h"
#include "ui/shared/ShortcutRecorderCoordinator.h"
#include "ui/settings/SettingsModel.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/SettingsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <cstring>
#include <sqlite3.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

// The steady clock does not jump when the system time is changed, so differences taken from it
// hold as durations. The cast keeps the fraction: 1,500 microseconds come back as 1.5.
double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Takes its values by copy, since it sorts them to read the median and the maximum. The caller
// must pass at least one value, because both the index arithmetic and back() need an element. The
// verdict compares the median with the limit, so a single slow round shows up as the maximum
// without turning "met" into "MISSED".
void report(const char* what, std::vector<double> values, double limit) {
    std::sort(values.begin(), values.end());
    // Nearest-rank pick from the sorted values: the position is rounded by adding 0.5 and cutting
    // off the fraction. With 20 values, p = 0.5 gives 0.5 * 19 + 0.5 = 10, the eleventh smallest;
    // with 3 values it gives 1.5, cut to 1, the middle one.
    auto at = [&](double p) { return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))]; };
    std::printf("  %-58s p50 %7.2f ms  max %7.2f ms  n=%zu  (limit p50 %.0f ms: %s)\n", what, at(0.5), values.back(),
                values.size(), limit, at(0.5) <= limit ? "met" : "MISSED");
}

// Returns the argument after the first match of name, as a pointer into argv rather than a copy,
// or nullptr when the option is absent.
const char* stringOption(int argc, char** argv, const char* name) {
    // The bound stops one short of the end so that argv[i + 1] exists. An option given as the last
    // word, with no value after it, therefore counts as absent.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return nullptr;
}

bool hasFlag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// A capture switch with fixed answers: it reports capturing and ignores requests to pause, so the
// pane is drawn in the same state in each round.
class StillSwitch : public CaptureSwitch {
public:
    bool isPaused() const override { return false; }
    void setPaused(bool) override {}
    QString statusText() const override { return QStringLiteral("Capturing Clipboard"); }
};

// The settings window's detail column: the canvas colour, its margins and width.
QWidget* framed(QWidget* content, Appearance appearance) {
    // The caller owns the returned frame. Adding the content to the layout makes it a child of the
    // frame, so deleting the frame deletes the pane too.
    auto* frame = new QWidget;
    frame->setPalette(Look::palette(appearance));
    // The palette is set once from the look, then read back so that only its Window colour is
    // replaced. Setting a palette with the canvas colour alone would lose the look's other
    // colours.
    QPalette canvas = frame->palette();
    canvas.setColor(QPalette::Window, Theme::settingsCanvas(appearance));
    frame->setPalette(canvas);
    // Without this a plain child-style widget may leave its background undrawn, and paint()
    // renders into an image whose pixels start out uninitialised.
    frame->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(32, 36, 32, 32);
    layout->addWidget(content);
    // The fixed width includes the margins, so the content gets 620 - 32 - 32 = 556 points. Only
    // the height is left for paint() to settle.
    frame->setFixedWidth(620);
    return frame;
}

// Lays the frame out at its full height and renders it at two pixels per point, so a frame 620
// wide gives an image 1240 pixels wide. The layout work is done here, inside the caller's timing,
// and paint() can be called again after the content has changed.
QImage paint(QWidget* frame) {
    frame->adjustSize();
    // adjustSize() holds a top-level widget to a part of the screen, which would cut a long pane
    // short. Resizing to the height of the size hint brings back the whole of it.
    frame->resize(frame->width(), frame->sizeHint().height());
    QImage image(frame->size() * 2, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, painting keeps using points and fills the doubled image. Without it the
    // frame would cover only the top left quarter.
    image.setDevicePixelRatio(2);
    frame->render(&image);
    return image;
}

// What a person waits for: the settings window opened on a pane, at its 820 x 632, built and its first
// frame painted (the pane scrolls, so only what shows is drawn).
double openedInWindow(SettingsPane pane, std::unique_ptr<SettingsPage> page, Appearance appearance) {
    // The page, the model and the chosen pane are ready before the clock starts; the page itself
    // was constructed by the caller as an argument. The time covers constructing the window,
    // setting its size and rendering it.
    SettingsPages pages;
    pages.add(pane, std::move(page));
    SettingsModel model;
    model.setPane(pane);
    const auto start = Steady::now();
    // Declared after the model and the pages it is given, so it is destroyed before them. That
    // happens after msSince() has been evaluated, which keeps the teardown out of the figure.
    SettingsWindow window(model, pages, true);
    window.setPalette(Look::palette(appearance));
    window.resize(SettingsWindow::contentWidth, SettingsWindow::contentHeight);
    QImage image(window.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    window.render(&image);
    return msSince(start);
}

// Writes count desktop files with three-digit numbers in their names, such as
// org.bench.App007.desktop, which is also the application id used by the rules and the ignored
// list. A file that cannot be opened is skipped.
void writeEntries(const QString& folder, int count) {
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/org.bench.App%1.desktop").arg(i, 3, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly))
            continue;
        // The first arg() fills each %1, the second the remaining %2. One entry in ten gets
        // NoDisplay=true, so of 330 files 33 are marked hidden and 297 are not, which is where the
        // roughly 300 applications come from.
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Bench Application %1\nExec=bench%1\n"
                                  "Icon=bench-icon-%1\n%2")
                       .arg(i)
                       .arg(i % 10 == 0 ? QStringLiteral("NoDisplay=true\n") : QString())
                       .toUtf8());
    }
}

// What the Privacy pane and the chooser need around them, in a temporary folder that goes away
// with the fixture. Member order matters: entries takes its path from folder, and rules comes
// last, so it is destroyed before the boards and entries its callbacks read. The callbacks hold
// this, so a fixture has to stay where it was made.
struct Fixture {
    QTemporaryDir folder;
    UserDefaults defaults;
    DesktopEntries entries{{folder.filePath(QStringLiteral("applications"))}, QStringLiteral("en_US")};
    int iconRequests = 0;
    // Counts the requests and answers with an empty icon, so no time goes into finding or decoding
    // real pictures.
    AppIconCache icons{[this](const QString&) {
        ++iconRequests;
        return QIcon();
    }};
    StillSwitch capture;
    QList<Pinboard> boards{{1, QStringLiteral("Work"), 0, 0, QStringLiteral("B-1")},
                           {2, QStringLiteral("Snippets"), 1, 1, QStringLiteral("B-2")}};
    std::unique_ptr<CaptureRulesEditor> rules;

    Fixture() {
        writeEntries(folder.filePath(QStringLiteral("applications")), 330);
        CaptureRulesEditor::Services s;
        s.defaults = &defaults;
        s.pinboards = [this] { return boards; };
        // An id without a known entry is shown as the id itself, as the name lookup may come back
        // empty.
        s.appName = [this](const QString& id) { return entries.name(id).value_or(id); };
        rules = std::make_unique<CaptureRulesEditor>(s);
    }

    // Fills the editor with a fixed mix of rules and the defaults with ignored applications. The
    // mix follows from the index, so each run measures the same content.
    void fill(int ruleCount, int appCount) {
        rules->load();
        for (int i = 0; i < ruleCount; ++i) {
            CaptureRulesEditor::Draft draft;
            // The remainders spread the optional fields over the rules. Rule 4, for example, is
            // named "Rule 4" (4 % 3 is 1), has no pattern (4 % 5 is 4), is marked as a regular
            // expression, belongs to org.bench.App004 and goes to board B-1. Rule 0 has no name
            // and no board, but a pattern and an application.
            draft.name = i % 3 == 0 ? QString() : QStringLiteral("Rule %1").arg(i);
            draft.pattern = i % 5 == 4 ? QString() : QStringLiteral("^ticket-%1-[0-9]+$").arg(i);
            draft.isRegex = i % 2 == 0;
            // The condition reads as (i % 5 == 4 or i % 4 == 0). Its first half is the case in
            // which the pattern was left empty, so a rule without a pattern has an application to
            // match on instead of being blank in both.
            draft.appID = i % 5 == 4 || i % 4 == 0 ? QStringLiteral("org.bench.App%1").arg(i, 3, 10, QLatin1Char('0'))
                                                    : QString();
            if (i % 3 == 1)
                draft.pinboardUUID = QStringLiteral("B-1");
            rules->add(draft);
        }
        QStringList apps;
        for (int i = 0; i < appCount; ++i)
            apps << QStringLiteral("org.bench.App%1").arg(i * 7, 3, 10, QLatin1Char('0'));
        // An application with no desktop file, so the list also holds a row whose name and icon
        // cannot come from the entries. The others step by seven, App000, App007 and so on up to
        // App203 for 30 of them, which stays within the 330 files written.
        apps << QStringLiteral("org.gone.Tool");
        std::sort(apps.begin(), apps.end());
        defaults.set(Settings::Keys::excludedApps, apps);
    }

    // The parts are mostly plain pointers into the fixture, so the fixture must outlive each pane
    // built from them. The callbacks do nothing, as the bench only builds and paints.
    PrivacyPane::Parts services() {
        PrivacyPane::Parts s;
        s.defaults = &defaults;
        s.capture = &capture;
        s.recognitionChanged = [](bool) {};
        s.clearPasteHistory = [] {};
        s.screenSharingChanged = [] {};
        s.applications = &entries;
        s.icons = &icons;
        s.rules = rules.get();
        return s;
    }
};

void privacyPane(int rounds) {
    Fixture fixture;
    fixture.fill(50, 30);
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Steady::now();
        QWidget* frame = framed(new PrivacyPane(fixture.services()), Appearance::light);
        paint(frame);
        times.push_back(msSince(start));
        // Deleted after the time is taken, so teardown is not part of the figure, and within the
        // round, so panes do not pile up.
        delete frame;
    }
    report("Privacy pane, 50 rules and 30 ignored apps, built and painted", times, 80);
    times.clear();
    for (int round = 0; round < rounds; ++round)
        times.push_back(openedInWindow(SettingsPane::privacy, std::make_unique<PrivacyPage>(fixture.services()),
                                       Appearance::light));
    report("  the same, opened in the settings window (what shows)", times, 80);
}

// The tool server as the pane sees it, full: 50 apps and the log at its 200 entries.
class FullToolServer : public AIToolsSource {
public:
    FullToolServer() {
        // One reading of the clock for all entries keeps their spacing exact. The applications lie
        // 90 seconds apart and each third one, starting with the first, has no date. The calls lie
        // 7 seconds apart, newest first, so the last is 199 * 7 = 1393 seconds old.
        const Date now = Date::now();
        for (int i = 0; i < 50; ++i)
            apps.append({QStringLiteral("ID%1").arg(i), QStringLiteral("Bench App %1").arg(i),
                         i % 3 ? std::optional(now.addingSeconds(-90.0 * i)) : std::nullopt});
        for (int i = 0; i < 200; ++i)
            calls.append({QString::number(i), now.addingSeconds(-7.0 * i), QStringLiteral("Bench App %1").arg(i % 50),
                          QStringLiteral("search_clips"), i % 9 != 0});
    }
    bool isReady() const override { return true; }
    void prepare() override {}
    Status status() const override { return {Status::Kind::running, QStringLiteral("http://127.0.0.1:7331/mcp"), {}}; }
    QList<Client> clients() const override { return apps; }
    QList<Activity> activity() const override { return calls; }
    QList<Kind> kinds() const override { return {}; }
    void applySettings() override {}
    // The calls that take a callback drop it without answering. That suffices as long as nothing
    // in the bench adds, copies or revokes.
    void add(int, std::function<void(AddOutcome, QString)>) override {}
    void copy(const QString&, std::function<void(std::optional<QString>)>) override {}
    void revoke(const QString&) override {}
    void clearActivity() override {}
    QList<Client> apps;
    QList<Activity> calls;
};

void aiToolsPane(int rounds) {
    UserDefaults defaults;
    defaults.set(Settings::Keys::mcpEnabled.name(), true);
    FullToolServer server;
    FullToolServer empty;
    // The lists are public so that this one can be emptied after construction, leaving the
    // server's running status in place. What the full pane costs beyond the empty one is then the
    // cost of its rows.
    empty.apps.clear();
    empty.calls.clear();
    // For comparison: the empty pane, and the full one dark, where cards cast no blurred shadow.
    const struct {
        FullToolServer* source;
        Appearance appearance;
        const char* what;
    } runs[] = {{&server, Appearance::light, "AI Tools pane, 50 apps and 200 tool calls, built and painted"},
                {&empty, Appearance::light, "AI Tools pane with no apps and no calls, for comparison"},
                {&server, Appearance::dark, "AI Tools pane full, dark (cards cast no shadow)"}};
    // The server objects and the defaults are shared by all runs and rounds, and only the pane is
    // built anew. Each frame is deleted before the next round while its source is still alive.
    for (const auto& run : runs) {
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round) {
            const auto start = Steady::now();
            QWidget* frame = framed(
                new AIToolsPane(AIToolsPane::Parts{&defaults, run.source, [] { return QList<Pinboard>(); }}),
                run.appearance);
            paint(frame);
            times.push_back(msSince(start));
            delete frame;
        }
        report(run.what, times, 80);
    }
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round)
        times.push_back(openedInWindow(SettingsPane::aiTools,
                                       std::make_unique<AIToolsPage>(AIToolsPane::Parts{
                                           &defaults, &server, [] { return QList<Pinboard>(); }}),
                                       Appearance::light));
    report("  the full one, opened in the settings window (what shows)", times, 80);
}

// Counts the keychain calls that come from the main thread.
class WatchedKeychain : public MemoryKeychainStore {
public:
    std::atomic<int> mainThreadCalls{0};

protected:
    Answer readItem(const QString& account) override {
        note();
        return MemoryKeychainStore::readItem(account);
    }
    Answer writeItem(const QString& account, const QByteArray& value) override {
        note();
        return MemoryKeychainStore::writeItem(account, value);
    }

private:
    void note() {
        // A call counts only when it runs on the thread that owns the application object; the
        // service's calls on its workers pass uncounted.
        if (QThread::currentThread() == qApp->thread())
            ++mainThreadCalls;
    }
};

// The image-host service as the pane uses it, over the real service.
class ServiceSource : public ImageHostSource {
public:
    explicit ServiceSource(ImageHostService& service) : service(service) {}
    void load(std::function<void(Loaded)> done) override {
        service.loadConfiguration([done](const ImageHostService::Loaded& l) { done({l.readable, l.config}); });
    }
    void save(const ImageHostConfig& c, std::function<void(bool)> done) override {
        service.saveConfiguration(c, std::move(done));
    }
    void clear(std::function<void(bool)> done) override { service.clearConfiguration(std::move(done)); }
    void probe(const ImageHostConfig& c, std::function<void(ProbeOutcome)> done) override {
        service.probe(c, [done](const std::optional<ImageHostProbeResult>& r, const QString& failure) {
            // A probe without a result becomes a failed outcome with both times at 0 and the
            // failure text passed along; with a result, its upload and read times are copied over.
            done({r.has_value(), r ? r->uploadMilliseconds : 0, r ? r->readMilliseconds : 0, failure});
        });
    }
    void uploads(std::function<void(Uploads)> done) override {
        service.uploads([done](const Database::UploadStats& s, const QList<UploadRecord>& r) { done({s.count, s.bytes, r}); });
    }
    void remove(const UploadRecord& r, const ImageHostConfig& c, std::shared_ptr<const CancelFlag> cancel,
                std::function<void(bool)> done) override {
        service.deleteForCleanup(r, c, std::move(cancel), std::move(done));
    }
    ImageHostService& service;
};


ImageHostConfig benchConfig(const QString& endpoint, const QString& publicBase, const QString& access,
                            const QString& secret, const QString& bucket) {
    ImageHostConfig c;
    c.provider = ImageHostProvider::custom;
    c.endpoint = endpoint;
    c.publicBaseURL = publicBase;
    c.region = QStringLiteral("us-east-1");
    c.bucket = bucket;
    c.accessKeyID = access;
    c.secretAccessKey = secret;
    return c;
}

// A made-up upload number i. Fingerprint, object key and size all depend on i, so the records stay
// distinct: number 12 is bench12, stored under sorvanta/2026/12/bench12.png with a size of 100,012
// bytes.
UploadRecord uploadRecord(const ImageHostConfig& config, int i) {
    UploadRecord r;
    r.fingerprint = QStringLiteral("bench%1").arg(i);
    // Taken from the configuration in use, since the Image Hosting bench waits until the pane
    // counts all 200 uploads under its current target.
    r.target = config.target();
    r.objectKey = QStringLiteral("sorvanta/2026/12/bench%1.png").arg(i);
    r.publicURL = config.resolvedPublicBaseURL() + QStringLiteral("/") + r.objectKey;
    r.byteSize = 100'000 + i;
    r.createdAt = Date::now();
    // Numbers that divide by seven count as failed public reads, 29 of 200, so the list shows both
    // states.
    r.state = i % 7 ? UploadObjectState::verified : UploadObjectState::publicReadFailed;
    return r;
}

void imageHostPane(int rounds) {
    QTemporaryDir folder;
    Database store(folder.filePath(QStringLiteral("store")));
    UserDefaults defaults;
    WatchedKeychain keychain;
    NetworkTransport transport;
    const ImageHostConfig config = benchConfig(QStringLiteral("https://s3.example.com"), QString(),
                                               QStringLiteral("AKIDBENCH"), QStringLiteral("secret"), QStringLiteral("shots"));
    // The configuration and the uploads are stored before the service exists, so each pane finds
    // them through its ordinary loading path.
    ImageHostSettings::save(config, defaults, keychain);
    for (int i = 0; i < 200; ++i)
        store.saveUpload(uploadRecord(config, i));
    ImageHostService service(store, keychain, defaults, transport);
    ServiceSource source(service);
    // The setup above saved the configuration from this thread. Resetting the counter leaves only
    // the calls made while the panes load, added up over all rounds.
    keychain.mainThreadCalls = 0;
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Steady::now();
        auto* pane = new ImageHostPane(ImageHostPane::Parts{&source});
        QWidget* frame = framed(pane, Appearance::light);
        // The pane loads asynchronously, so painting at once would measure an unfinished pane.
        // Both conditions are needed: the configuration and the uploads arrive through separate
        // requests.
        waitFor([&] { return pane->model().isLoaded() && pane->model().currentTargetCount() == 200; }, 5000);
        paint(frame);
        times.push_back(msSince(start));
        delete frame;
    }
    report("Image Hosting pane, 200 uploads, loaded on workers and painted", times, 80);
    std::printf("  %-58s %d\n", "keychain calls made on the main thread", keychain.mainThreadCalls.load());
}

// The signature-checking S3 of the tests: "ready <s3> <public> <access> <secret> <bucket>".
std::optional<QStringList> startLocalS3(QProcess& server) {
    QProcess probe;
    // A separate short run that only imports the module, so a missing botocore is found here by
    // its exit code before the server is started.
    probe.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import botocore")});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        return std::nullopt;
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("python3"), {QStringLiteral(SORVANTA_SOURCE_DIR "/tests/services/hosting/s3_server.py")});
    if (!server.waitForStarted())
        return std::nullopt;
    QDeadlineTimer deadline(60000);
    // Waits in slices of a second until there is a whole line, the process has ended, or a minute
    // has passed. In the last two cases readLine() may give nothing, and the check of the first
    // word below then rejects it.
    while (!server.canReadLine() && server.state() == QProcess::Running && !deadline.hasExpired())
        server.waitForReadyRead(1000);
    QStringList fields = QString::fromUtf8(server.readLine()).trimmed().split(u' ');
    // value(0) gives an empty string for a missing element. After the first word is dropped, the
    // order is S3 port, public port, access key, secret and bucket, which the caller reads by
    // index 0 to 4.
    if (fields.value(0) != u"ready" || fields.size() != 6)
        return std::nullopt;
    fields.removeFirst();
    return fields;
}

void localS3(int rounds) {
    QProcess server;
    const std::optional<QStringList> fields = startLocalS3(server);
    if (!fields) {
        std::printf("  %-58s skipped (python3 with botocore is missing)\n", "local S3: Test Connection and clean-up");
        return;
    }
    const ImageHostConfig config =
        benchConfig(QStringLiteral("http://127.0.0.1:") + fields->at(0), QStringLiteral("http://127.0.0.1:") + fields->at(1),
                    fields->at(2), fields->at(3), fields->at(4));
    QTemporaryDir folder;
    Database store(folder.filePath(QStringLiteral("store")));
    UserDefaults defaults;
    MemoryKeychainStore keychain;
    NetworkTransport transport;
    ImageHostService service(store, keychain, defaults, transport);

    std::vector<double> probes;
    for (int round = 0; round < rounds; ++round) {
        // Three states in one: no value while the answer is outstanding, then true or false. The
        // wait ends on either answer, so a refused connection is noticed at once rather than after
        // 30 seconds.
        std::optional<bool> connected;
        const auto start = Steady::now();
        service.probe(config, [&](const std::optional<ImageHostProbeResult>& r, const QString&) { connected = r.has_value(); });
        waitFor([&] { return connected.has_value(); }, 30000);
        probes.push_back(msSince(start));
        if (!connected.value_or(false)) {
            std::printf("  Test Connection failed against the local S3\n");
            // Without a working connection the clean-up would have nothing to measure, so the rest
            // is left out. The server process ends with its QProcess.
            return;
        }
    }
    report("Test Connection against the local signature-checking S3", probes, 1000);

    // 100 objects stored through signed PUTs, then their clean-up, three in flight.
    ImageHostUploader uploader(store, transport);
    QList<UploadRecord> records;
    for (int i = 0; i < 100; ++i) {
        // The record returned by saveUpload() is the one kept for the clean-up, rather than the
        // one passed in.
        const UploadRecord r = store.saveUpload(uploadRecord(config, i));
        uploader.putOutcome(*ImageHostNaming::requestURL(config, r.objectKey), QByteArray(2000, 'p'),
                            QStringLiteral("image/png"), config);
        records.append(r);
    }
    auto cancel = std::make_shared<CancelFlag>();
    int ended = 0, deleted = 0;
    qsizetype next = 0;
    // Each finished deletion starts the next, which keeps the number in flight constant. With a
    // width of three, records 0, 1 and 2 start together and whichever ends first starts record 3;
    // once next has reached 100, endings are only counted. It is a std::function because the
    // callback has to call it by name.
    std::function<void()> startNext = [&] {
        const UploadRecord r = records.at(next++);
        service.deleteForCleanup(r, config, cancel, [&](bool ok) {
            // Failures count as ended too, so the wait below finishes even when some objects could
            // not be deleted. The separate count of successes is printed afterwards.
            ++ended;
            deleted += ok ? 1 : 0;
            if (next < records.size())
                startNext();
        });
    };
    const auto start = Steady::now();
    for (int i = 0; i < ImageHostService::cleanupWidth; ++i)
        startNext();
    waitFor([&] { return ended == records.size(); }, 60000);
    report("Clean-up of 100 uploads on the local S3, three in flight", {msSince(start)}, 5000);
    std::printf("  %-58s %d of %lld\n", "deleted", deleted, qlonglong(records.size()));
    // Closing the channel gives the script end-of-file on its standard input. It then has up to
    // ten seconds to exit by itself, before the QProcess destructor would kill it.
    server.closeWriteChannel();
    server.waitForFinished(10000);
}

void chooser(int rounds) {
    Fixture fixture;
    std::vector<double> times;
    int lastIconRequests = 0;
    qsizetype listed = 0;
    for (int round = 0; round < rounds; ++round) {
        fixture.iconRequests = 0;
        // A fresh cache for each round, in place of the fixture's own, so icons answered in one
        // round cannot spare requests in the next. The counter is reset alongside it, which makes
        // the printed number that of the last round alone.
        AppIconCache icons{[&](const QString&) {
            ++fixture.iconRequests;
            return QIcon();
        }};
        const auto start = Steady::now();
        // Inside the timing on purpose: reading the desktop files again is part of what opening
        // the chooser costs here.
        fixture.entries.reload();
        const QList<DesktopEntries::Application> applications = fixture.entries.applications();
        // Declared after the list and the cache, so it is destroyed before both.
        ApplicationChooser dialog(applications, &icons, true);
        dialog.resize(420, 460);
        QImage image(dialog.size(), QImage::Format_ARGB32_Premultiplied);
        dialog.render(&image);
        times.push_back(msSince(start));
        lastIconRequests = fixture.iconRequests;
        listed = applications.size();
    }
    report("Chooser of ~300 desktop entries, read, built and painted", times, 200);
    std::printf("  %-58s %d of %lld rows\n", "icons asked for while painting", lastIconRequests,
                static_cast<long long>(listed));
}

// Delete History of `clips` clips, `rounds` times on a fresh store: the longest gap between 1 ms ticks of the main
// thread while it runs, the gap around its outcome reaching the main thread (the batch handed over, the purge
// told, the batch let go), and beside them the longest gap in a wait of the same length with nothing running,
// which is what the machine's own load leaves of the ticks.
void deleteHistory(int clips, int rounds) {
    std::vector<double> totals;
    double longest = 0;
    double aroundOutcome = 0;
    double idle = 0;
    int done = 0;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir folder;
        const QString root = folder.filePath(QStringLiteral("store"));
        // The clips are written directly through SQL on a raw connection, which is closed before
        // the Database opens the same store. A count other than the one asked for ends the bench,
        // since its times would belong to a smaller history.
        sqlite3* raw = ClipGenerator::createStoreConnection(root);
        if (!raw || ClipGenerator::fillThroughSql(raw, clips) != clips) {
            std::printf("  could not fill the store\n");
            return;
        }
        sqlite3_close_v2(raw);
        Database store(root);
        qsizetype purged = 0;
        // As the program's own: the purge reads the batch on the main thread.
        HistoryDeletion deletion({&store, nullptr, [&](const HistoryDeletion::Purged& batch) {
                                      purged = batch.ids.size() + batch.uuids.size();
                                  }});
        auto last = Steady::now();
        bool finished = false;
        bool ok = false;
        bool outcomeSeen = false;
        QTimer tick;
        tick.setInterval(1);
        // The main thread's stall is read from the distance between ticks: if it is busy for 20
        // ms, the next tick comes late and its gap holds those 20 ms. The first tick after the
        // outcome is also noted on its own, because its gap spans the work of delivering that
        // outcome.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = Steady::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last).count();
            longest = std::max(longest, gap);
            if (finished && !outcomeSeen) {
                aroundOutcome = std::max(aroundOutcome, gap);
                outcomeSeen = true;
            }
            last = now;
        });
        QObject::connect(&deletion, &HistoryDeletion::finished, [&](bool result) {
            finished = true;
            ok = result;
        });
        const auto start = Steady::now();
        tick.start();
        // Set again after the timer starts, so the first gap does not include the time spent on
        // setup.
        last = Steady::now();
        deletion.start();
        // Waiting for finished alone would leave before the tick that measures the outcome's gap.
        // Processing events here lets both the timer and the worker's answer reach the main
        // thread.
        while (!finished || !outcomeSeen)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double total = msSince(start);
        totals.push_back(total);
        // Adds 1 only when the deletion reported success and the purge was told of at least one
        // clip.
        done += ok && purged > 0;

        // The same wait with nothing running.
        bool waited = false;
        last = Steady::now();
        double idleLongest = 0;
        // The timer keeps running and only its handler is exchanged. If the first one stayed
        // connected, it would run before the new one and set last, so the idle gaps would read as
        // almost nothing, while longest would take them in.
        QObject::disconnect(&tick, nullptr, nullptr, nullptr);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = Steady::now();
            idleLongest = std::max(idleLongest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        // As long as the deletion took, in whole milliseconds, because a longer wait has more
        // chances of meeting a long gap.
        QTimer::singleShot(static_cast<int>(total), [&] { waited = true; });
        while (!waited)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        tick.stop();
        idle = std::max(idle, idleLongest);
    }
    std::sort(totals.begin(), totals.end());
    std::printf("  %-58s %d of %d done, median %.0f ms (%d clips)\n", "Delete History on its worker", done, rounds,
                totals[totals.size() / 2], clips);
    std::printf("  %-58s %7.2f ms  (limit 16 ms: %s)\n", "longest main-thread gap meanwhile", longest,
                longest <= 16 ? "met" : "MISSED");
    std::printf("  %-58s %7.2f ms\n", "  of which the gap around the outcome on the main thread", aroundOutcome);
    std::printf("  %-58s %7.2f ms\n", "  the same waits with nothing running", idle);
}

void writePictures(const QString& folder) {
    QDir().mkpath(folder);
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        const QString suffix = appearance == Appearance::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
        // A new fixture for each appearance, so nothing done to the light panes carries over into
        // the dark pictures.
        Fixture fixture;
        fixture.fill(4, 3);
        auto* pane = new PrivacyPane(fixture.services());
        QWidget* frame = framed(pane, appearance);
        paint(frame).save(folder + QStringLiteral("/privacy") + suffix);
        // The composer open, half filled, with its message.
        pane->rules()->toggleComposer();
        // A lone opening bracket is not a complete regular expression. The second call of paint()
        // measures the frame again, so the picture has room for the open composer.
        pane->rules()->patternField()->setText(QStringLiteral("("));
        pane->rules()->addRule();
        paint(frame).save(folder + QStringLiteral("/privacy-composer") + suffix);
        delete frame;

        // The manager and the recorders are handed to the pane by pointer, so the pane is deleted
        // before they go out of scope.
        HotKeyManager hotKeys(fixture.defaults, nullptr);
        hotKeys.start();
        ShortcutRecorderCoordinator recorders;
        QWidget* shortcuts = framed(new ShortcutsPane(ShortcutsPane::Parts{&hotKeys, &recorders, &fixture.defaults}), appearance);
        paint(shortcuts).save(folder + QStringLiteral("/shortcuts") + suffix);
        delete shortcuts;
    }
    std::printf("  pictures written to %s\n", qPrintable(folder));
}

} // namespace

int main(int argc, char** argv) {
    // Has to happen before the QApplication is constructed, which is when Qt picks its platform
    // plugin. Without a display, Qt then draws into memory.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = intOption(argc, argv, "--rounds", 20);
    const int clips = intOption(argc, argv, "--clips", 100'000);
    std::printf("settings_bench\n");
    // Writing pictures replaces the measurements, and it comes first: given together with
    // --only-delete, only the pictures are written.
    if (const char* pictures = stringOption(argc, argv, "--png")) {
        writePictures(QString::fromLocal8Bit(pictures));
        return 0;
    }
    if (hasFlag(argc, argv, "--only-delete")) {
        deleteHistory(clips, intOption(argc, argv, "--delete-rounds", 3));
        return 0;
    }
    privacyPane(rounds);
    aiToolsPane(rounds);
    imageHostPane(rounds);
    // Held to ten rounds, as each one is a real exchange with the server; the default of 20
    // becomes 10 here. The exit status is 0 whatever the verdicts, which appear only in the
    // printed lines.
    localS3(std::min(rounds, 10));
    chooser(rounds);
    deleteHistory(clips, intOption(argc, argv, "--delete-rounds", 3));
    return 0;
}
