// The Shortcuts and Privacy panes:
//   - the Privacy pane with 50 capture rules and 30 ignored applications, built and painted (limit 80 ms);
//   - the application chooser over ~300 desktop entries, read, built and painted with its icons asked for only
//     for the rows drawn (limit 200 ms);
//   - Delete History of 100,000 clips on its worker, the longest gap between main-thread ticks meanwhile
//     (limit 16 ms).
//   settings_bench [--rounds N] [--clips N] [--png DIR]   (--png writes the panes, light and dark, to look at)
#include "support/BenchOptions.h"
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
#include "ui/settings/panes/ApplicationChooser.h"
#include "ui/settings/panes/CaptureRulesSection.h"
#include "ui/settings/panes/PrivacyPane.h"
#include "ui/settings/panes/ShortcutsPane.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/Look.h"
#include "ui/shared/ShortcutRecorderCoordinator.h"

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
#include <cstring>
#include <sqlite3.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

void report(const char* what, std::vector<double> values, double limit) {
    std::sort(values.begin(), values.end());
    auto at = [&](double p) { return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))]; };
    std::printf("  %-58s p50 %7.2f ms  max %7.2f ms  n=%zu  (limit p50 %.0f ms: %s)\n", what, at(0.5), values.back(),
                values.size(), limit, at(0.5) <= limit ? "met" : "MISSED");
}

const char* stringOption(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return nullptr;
}

class StillSwitch : public CaptureSwitch {
public:
    bool isPaused() const override { return false; }
    void setPaused(bool) override {}
    QString statusText() const override { return QStringLiteral("Capturing Clipboard"); }
};

// The settings window's detail column: the canvas colour, its margins and width.
QWidget* framed(QWidget* content, Appearance appearance) {
    auto* frame = new QWidget;
    frame->setPalette(Look::palette(appearance));
    QPalette canvas = frame->palette();
    canvas.setColor(QPalette::Window, Theme::settingsCanvas(appearance));
    frame->setPalette(canvas);
    frame->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(32, 36, 32, 32);
    layout->addWidget(content);
    frame->setFixedWidth(620);
    return frame;
}

QImage paint(QWidget* frame) {
    frame->adjustSize();
    frame->resize(frame->width(), frame->sizeHint().height());
    QImage image(frame->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    frame->render(&image);
    return image;
}

void writeEntries(const QString& folder, int count) {
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/org.bench.App%1.desktop").arg(i, 3, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly))
            continue;
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Bench Application %1\nExec=bench%1\n"
                                  "Icon=bench-icon-%1\n%2")
                       .arg(i)
                       .arg(i % 10 == 0 ? QStringLiteral("NoDisplay=true\n") : QString())
                       .toUtf8());
    }
}

struct Fixture {
    QTemporaryDir folder;
    UserDefaults defaults;
    DesktopEntries entries{{folder.filePath(QStringLiteral("applications"))}, QStringLiteral("en_US")};
    int iconRequests = 0;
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
        s.appName = [this](const QString& id) { return entries.name(id).value_or(id); };
        rules = std::make_unique<CaptureRulesEditor>(s);
    }

    void fill(int ruleCount, int appCount) {
        rules->load();
        for (int i = 0; i < ruleCount; ++i) {
            CaptureRulesEditor::Draft draft;
            draft.name = i % 3 == 0 ? QString() : QStringLiteral("Rule %1").arg(i);
            draft.pattern = i % 5 == 4 ? QString() : QStringLiteral("^ticket-%1-[0-9]+$").arg(i);
            draft.isRegex = i % 2 == 0;
            draft.appID = i % 5 == 4 || i % 4 == 0 ? QStringLiteral("org.bench.App%1").arg(i, 3, 10, QLatin1Char('0'))
                                                    : QString();
            if (i % 3 == 1)
                draft.pinboardUUID = QStringLiteral("B-1");
            rules->add(draft);
        }
        QStringList apps;
        for (int i = 0; i < appCount; ++i)
            apps << QStringLiteral("org.bench.App%1").arg(i * 7, 3, 10, QLatin1Char('0'));
        apps << QStringLiteral("org.gone.Tool");
        std::sort(apps.begin(), apps.end());
        defaults.set(Settings::Keys::excludedApps, apps);
    }

    PrivacyServices services() {
        PrivacyServices s;
        s.defaults = &defaults;
        s.capture = &capture;
        s.recognitionChanged = [](bool) {};
        s.clearPasteHistory = [] {};
        s.screenSharingChanged = [] {};
        s.applications = &entries;
        s.icons = &icons;
        s.rules = rules.get();
        s.chooseApplications = [](QWidget*, bool) { return std::optional<QStringList>(); };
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
        delete frame;
    }
    report("Privacy pane, 50 rules and 30 ignored apps, built and painted", times, 80);
}

void chooser(int rounds) {
    Fixture fixture;
    std::vector<double> times;
    int lastIconRequests = 0;
    qsizetype listed = 0;
    for (int round = 0; round < rounds; ++round) {
        fixture.iconRequests = 0;
        AppIconCache icons{[&](const QString&) {
            ++fixture.iconRequests;
            return QIcon();
        }};
        const auto start = Steady::now();
        fixture.entries.reload();
        const QList<DesktopEntries::Application> applications = fixture.entries.applications();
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

void deleteHistory(int clips) {
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("store"));
    sqlite3* raw = ClipGenerator::createStoreConnection(root);
    if (!raw || ClipGenerator::fillThroughSql(raw, clips) != clips) {
        std::printf("  could not fill the store\n");
        return;
    }
    sqlite3_close_v2(raw);
    Database store(root);
    HistoryDeletion deletion({&store, nullptr, {}});
    std::vector<double> gaps;
    auto last = Steady::now();
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Steady::now();
        gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    bool finished = false;
    bool ok = false;
    QObject::connect(&deletion, &HistoryDeletion::finished, [&](bool result) {
        finished = true;
        ok = result;
    });
    const auto start = Steady::now();
    tick.start();
    last = Steady::now();
    deletion.start();
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    tick.stop();
    const double total = msSince(start);
    std::printf("  %-58s %s in %.0f ms (%d clips)\n", "Delete History on its worker", ok ? "done" : "FAILED", total,
                clips);
    const double longest = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    std::printf("  %-58s %7.2f ms over %zu ticks  (limit 16 ms: %s)\n", "longest main-thread gap meanwhile", longest,
                gaps.size(), longest <= 16 ? "met" : "MISSED");
}

void writePictures(const QString& folder) {
    QDir().mkpath(folder);
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        const QString suffix = appearance == Appearance::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
        Fixture fixture;
        fixture.fill(4, 3);
        auto* pane = new PrivacyPane(fixture.services());
        QWidget* frame = framed(pane, appearance);
        paint(frame).save(folder + QStringLiteral("/privacy") + suffix);
        // The composer open, half filled, with its message.
        pane->rules()->toggleComposer();
        pane->rules()->patternField()->setText(QStringLiteral("("));
        pane->rules()->addRule();
        paint(frame).save(folder + QStringLiteral("/privacy-composer") + suffix);
        delete frame;

        HotKeyManager hotKeys(fixture.defaults, nullptr);
        hotKeys.start();
        ShortcutRecorderCoordinator recorders;
        QWidget* shortcuts = framed(new ShortcutsPane(hotKeys, recorders, fixture.defaults), appearance);
        paint(shortcuts).save(folder + QStringLiteral("/shortcuts") + suffix);
        delete shortcuts;
    }
    std::printf("  pictures written to %s\n", qPrintable(folder));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = intOption(argc, argv, "--rounds", 20);
    const int clips = intOption(argc, argv, "--clips", 100'000);
    std::printf("settings_bench\n");
    if (const char* pictures = stringOption(argc, argv, "--png")) {
        writePictures(QString::fromLocal8Bit(pictures));
        return 0;
    }
    privacyPane(rounds);
    chooser(rounds);
    deleteHistory(clips);
    return 0;
}
