#include "dev/SnapshotRenderer.h"

#include "core/Clock.h"
#include "core/L10n.h"
#include "core/Scheduler.h"
#include "core/NotificationCenter.h"
#include "core/SnapshotMode.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "dev/MockData.h"
#include "dev/SampleSettingsSources.h"
#include "model/AppModel.h"
#include "model/PasteStack.h"
#include "model/SnapshotWorker.h"
#include "ui/editor/ClipEditorDocument.h"
#include "ui/editor/ClipEditorView.h"
#include "ui/panel/PanelGeometry.h"
#include "media/ThumbnailCache.h"
#include "ui/panel/PanelRootView.h"
#include "model/CaptureRulesEditor.h"
#include "platform/HotKeyManager.h"
#include "ui/settings/SettingsModel.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/shared/OverlayScrollArea.h"
#include "ui/settings/panes/AIToolsPane.h"
#include "ui/settings/panes/ImageHostPane.h"
#include "ui/settings/panes/PrivacyPane.h"
#include "ui/settings/panes/ShortcutsPane.h"
#include "ui/settings/panes/SyncServerDialog.h"
#include "ui/shared/ShortcutRecorderCoordinator.h"
#include "ui/preview/PreviewView.h"
#include "ui/shared/LocalizedRoot.h"
#include "ui/shared/Look.h"
#include "ui/stack/PasteStackPlacement.h"
#include "ui/stack/PasteStackView.h"

#include <QApplication>
#include <algorithm>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <functional>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <optional>

namespace SnapshotRenderer {

namespace {

constexpr double scale = 2;
constexpr int settleMs = 1200;

bool has(const QStringList& arguments, const char* flag) {
    return arguments.contains(QString::fromLatin1(flag));
}

void say(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// Lets layout and deferred work finish, then draws the whole canvas at twice its size. `settled` may resize the
// view: the canvas follows it.
std::optional<QByteArray> render(QWidget* view, QSize size, int shadow, bool dark,
                                 const std::function<void()>& settled = {}) {
    QSize canvas(size.width() + 2 * shadow, size.height() + 2 * shadow);
    QWidget container;
    container.setAttribute(Qt::WA_DontShowOnScreen);
    container.setPalette(Look::palette(dark ? Appearance::dark : Appearance::light));
    container.setAutoFillBackground(true);
    QPalette background = container.palette();
    background.setColor(QPalette::Window, dark ? QColor::fromRgbF(0.16f, 0.17f, 0.19f) : QColor::fromRgbF(0.9f, 0.91f, 0.93f));
    container.setPalette(background);
    container.resize(canvas);
    view->setParent(&container);
    view->setPalette(Look::palette(dark ? Appearance::dark : Appearance::light));
    view->setGeometry(QRect(QPoint(0, 0), canvas));
    container.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < settleMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (settled) {
        settled();
        if (view->size() != canvas) {
            canvas = view->size();
            container.resize(canvas);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    QImage image(canvas * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    container.render(&image);
    container.hide();
    view->setParent(nullptr);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

void write(const QByteArray& data, const QString& path) {
    QSaveFile file(QDir::current().absoluteFilePath(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        say(QStringLiteral("snapshot: ") + file.errorString() + QLatin1Char('\n'));
        return;
    }
    say(QStringLiteral("snapshot: wrote ") + path + QLatin1Char('\n'));
}

// The visible panel of each position, in points; bottom is the one the mode always drew.
QSize panelSize(PanelPosition position, CardDensity density) {
    const PanelDensityMetrics& m = PanelMetrics::of(density);
    switch (position) {
    case PanelPosition::bottom:
    case PanelPosition::top:
        return QSize(1478, int(m.stripHeight));
    case PanelPosition::left:
    case PanelPosition::right:
        return QSize(int(m.columnWidth), 900);
    case PanelPosition::window:
        return QSize(int(std::max(m.windowMaxWidth, PanelMetrics::windowWidthFloor)), int(m.windowMaxHeight));
    }
    return {};
}

// A model over a store in a folder of our own: the sample image lands there, never in the user's data folder.
struct SampleModel {
    QTemporaryDir root;
    Database store{root.filePath(QStringLiteral("store"))};
    UserDefaults defaults{root.filePath(QStringLiteral("settings.json"))};
    TimerScheduler scheduler;
    AppModel::Services services = [this] {
        AppModel::Services made;
        made.defaults = &defaults;
        made.clock = &Clock::system();
        made.scheduler = &scheduler;
        made.worker = &SnapshotWorker::pooled();
        made.snapshotMode = true;
        return made;
    }();
    AppModel model{store, services};

    // The sample clips, with the colour card and the other kinds when the arguments ask for them.
    QList<ClipItem> clips(const Date& now, const QStringList& arguments) {
        QList<ClipItem> made = MockData::clips(now, MockData::writeSampleImage(store));
        if (has(arguments, "--color-card"))
            made.insert(1, MockData::colorClip(now));
        if (has(arguments, "--all-kinds")) {
            const QString picture = made.at(3).blobPath.value_or(QString());
            made = MockData::moreKinds(now, store, picture) + made;
        }
        return made;
    }
};

int renderPanel(const QString& path, const QStringList& arguments) {
    const bool dark = has(arguments, "--dark");
    SampleModel sample;
    AppModel& model = sample.model;

    const Date now = Date::now();
    model.setIsSearching(false);
    model.setSearchText(QString());
    model.setPinboards(MockData::pinboards());
    QList<ClipItem> clips = sample.clips(now, arguments);
    model.setClips(clips);
    if (has(arguments, "--suggest") && clips.size() > 3) {
        model.setSuggestedIDs({clips.at(1).id, clips.at(2).id});
        model.setSuggestionAppName(QStringLiteral("Mail"));
    }
    model.setSourceApps(MockData::sourceApps());
    ClipItem image;
    for (const ClipItem& c : clips) {
        if (c.kind == ClipKind::image)
            image = c;
    }
    model.setUploadStates({{image.uuid, UploadState::uploaded(MockData::uploadedImage(image, now))}});
    model.setSelectedIDs({});
    model.setSelectionOrder({});
    model.setLastSelectedID(std::nullopt);
    if (const std::optional<QString> search = SnapshotMode::path(QStringLiteral("--search"), arguments)) {
        model.setIsSearching(true);
        model.setSearchFieldFocused(true);
        model.setSearchText(*search);
    }

    // Beyond the sample set: any position and density, so every arrangement can be looked at.
    const PanelPosition position =
        PanelPositions::fromRawValue(SnapshotMode::path(QStringLiteral("--position"), arguments).value_or(QString()))
            .value_or(PanelPosition::bottom);
    const CardDensity density =
        CardDensities::fromRawValue(SnapshotMode::path(QStringLiteral("--density"), arguments).value_or(QString()))
            .value_or(CardDensity::regular);
    auto view = std::make_unique<PanelRootView>(model, NotificationCenter::defaultCenter());
    view->setArrangement(position, density);
    view->setOpaqueChrome(true);
    const std::optional<QByteArray> png = render(view.get(), panelSize(position, density), int(PanelMetrics::margin), dark);
    if (png)
        write(*png, path);
    else
        say(QStringLiteral("snapshot: render failed\n"));
    return 0;
}

// The paste stack's card with ten sample clips: six rows and "4 more".
int renderStack(const QString& path, const QStringList& arguments) {
    const bool dark = has(arguments, "--dark");
    QTemporaryDir root;
    Database store(root.filePath(QStringLiteral("store")));
    UserDefaults defaults(root.filePath(QStringLiteral("settings.json")));
    PasteStack::Services services;
    services.database = &store;
    services.defaults = &defaults;
    PasteStack stack(services);
    const Date now = Date::now();
    QList<ClipItem> clips = MockData::clips(now, MockData::writeSampleImage(store));
    clips.insert(1, MockData::colorClip(now));
    for (int i = 1; clips.size() < 10; ++i) {
        ClipItem extra = clips.first();
        extra.id = 1000 + i;
        extra.text = QStringLiteral("Sample line %1\nwith a second line").arg(i);
        clips << extra;
    }
    stack.loadForSnapshot(clips);
    auto view = std::make_unique<PasteStackView>(stack);
    view->setOpaque(true);
    view->resize(int(PasteStackPlacement::width), int(PasteStackPlacement::initialHeight));
    const int height = int(PasteStackPlacement::fittedHeight(PasteStackView::layoutFor(stack, PasteStackPlacement::width).height));
    const std::optional<QByteArray> png = render(view.get(), QSize(int(PasteStackPlacement::width), height), 0, dark);
    if (png)
        write(*png, path);
    else
        say(QStringLiteral("snapshot: render failed\n"));
    return 0;
}

// The Sync Server dialog in one of its states: empty, filled (a server elsewhere), local (a socket folder on this
// computer), failed (after a refused test), setup (after a test that found no tables) or bad (wrong fields saved).
int renderSyncServer(const QString& path, const QStringList& arguments) {
    using Sample = SampleSyncServerSource::Sample;
    const QString state = SnapshotMode::path(QStringLiteral("--sync-server"), arguments).value_or(QString());
    SampleSyncServerSource source(state == QLatin1String("local")   ? Sample::socketFolder
                                  : state == QLatin1String("empty") ? Sample::empty
                                                                    : Sample::remote);
    auto dialog = std::make_unique<SyncServerDialog>(SyncServerDialog::Parts{&source});
    using Result = SyncServerSource::TestOutcome::Result;
    if (state == QLatin1String("failed")) {
        source.answer = {Result::failed, QStringLiteral("The sync server refused the login or its certificate: "
                                                        "password authentication failed for user \"alice\"")};
        dialog->testConnection();
    } else if (state == QLatin1String("setup")) {
        source.answer = {Result::needsSetUp, QStringLiteral("The database has no sync tables yet. Set Up Database "
                                                            "makes them, owned by alice.")};
        dialog->testConnection();
    } else if (state == QLatin1String("bad")) {
        SyncServerForm form = dialog->form();
        form.host = QStringLiteral("sync.example.org:5432");
        form.port = QStringLiteral("70000");
        dialog->edit(form);
        dialog->save();
    }
    bool numeric = false;
    const int asked = SnapshotMode::path(QStringLiteral("--height"), arguments).value_or(QString()).toInt(&numeric);
    const int height = numeric && asked > 0 ? asked : dialog->sizeHint().height();
    const std::optional<QByteArray> png = render(dialog.get(), QSize(560, height), 0, has(arguments, "--dark"));
    if (png)
        write(*png, path);
    else
        say(QStringLiteral("snapshot: sync server render failed\n"));
    return 0;
}

// The settings window at its full width and the pane's natural height, or, for a pane not named, the
// image-hosting pane alone.
int renderSettings(const QString& path, const QStringList& arguments) {
    const bool dark = has(arguments, "--dark");
    const std::optional<SettingsPane> pane =
        SettingsPanes::fromRawValue(SnapshotMode::path(QStringLiteral("--pane"), arguments).value_or(QString()));
    bool numeric = false;
    const double asked = SnapshotMode::path(QStringLiteral("--height"), arguments).value_or(QString()).toDouble(&numeric);
    // The panes on sample sources; nothing here reaches the desktop, the user's data folder, a keychain or a
    // sync server. "--filled" shows the panes in use, else as on a first opening; "--sync off|on|failed": cloud
    // sync off, on and synced, or on after a refused connection; "--storage-failure": the store's last write failed.
    SampleSettingsPanes::Options options;
    options.filled = has(arguments, "--filled");
    options.keychainReadable = !has(arguments, "--no-keychain");
    const QString syncState = SnapshotMode::path(QStringLiteral("--sync"), arguments).value_or(QString());
    options.sync = syncState == QLatin1String("on")       ? SampleSyncControl::Sample::synced
                   : syncState == QLatin1String("failed") ? SampleSyncControl::Sample::failed
                                                          : SampleSyncControl::Sample::off;
    if (has(arguments, "--storage-failure"))
        options.storageFailure = QStringLiteral("disk I/O error");
    // "--probe ok|failed|running": Test Connection pressed, and what it heard (image hosting, filled).
    const QString probe = SnapshotMode::path(QStringLiteral("--probe"), arguments).value_or(QString());
    if (probe == QLatin1String("ok"))
        options.probeAnswer = ImageHostSource::ProbeOutcome{true, 17, 4, {}};
    else if (probe == QLatin1String("failed"))
        options.probeAnswer = ImageHostSource::ProbeOutcome{false, 0, 0, QStringLiteral("SignatureDoesNotMatch")};
    SampleSettingsPanes samples(options);
    SettingsPages& pages = samples.pages();
    // "--cleanup": a clean-up of the sample bucket under way. Both once the keychain has answered, as a person
    // would press the buttons.
    const bool cleaning = has(arguments, "--cleanup");
    const auto press = [cleaning, probing = !probe.isEmpty()](QWidget* root) {
        for (ImageHostPane* pane : root->findChildren<ImageHostPane*>()) {
            if (cleaning)
                pane->model().cleanup(std::nullopt);
            if (probing)
                pane->model().testConnection();
        }
    };
    std::optional<QByteArray> png;
    if (pane) {
        SettingsModel model;
        model.setPane(*pane);
        // "--scrolled": the window's own size with the pane scrolled halfway, its scroll bar showing.
        const bool scrolled = has(arguments, "--scrolled");
        auto window = std::make_unique<SettingsWindow>(model, pages, scrolled);
        LocalizedRoot::wrap(window.get()); // right to left in Arabic, as the program shows it
        SettingsWindow* shown = window.get();
        if (scrolled) {
            QScrollBar* bar = window->scrollArea()->verticalScrollBar();
            png = render(window.get(), QSize(SettingsWindow::contentWidth, SettingsWindow::contentHeight), 0, dark,
                         [bar, shown, press] {
                             press(shown);
                             bar->setValue(bar->maximum() / 2);
                         });
        } else {
            // Tall enough for the whole pane, wrapped texts included: a fixed height squeezed the longer ones. Measured
            // again once the pane has read what it shows (the image host's keychain answers a turn later).
            const auto fitting = [shown, numeric, asked] {
                const int natural = shown->hasHeightForWidth() ? shown->heightForWidth(SettingsWindow::contentWidth)
                                                               : shown->sizeHint().height();
                const int height =
                    numeric && asked > 0 ? int(asked) : std::max(int(SettingsWindow::contentHeight), natural);
                return QSize(SettingsWindow::contentWidth, height);
            };
            png = render(window.get(), fitting(), 0, dark, [shown, press, fitting] {
                press(shown);
                shown->resize(fitting());
            });
        }
    } else {
        auto host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(30, 24, 30, 24);
        QWidget* content = pages.page(SettingsPane::imageHost).create();
        content->setFixedWidth(630 - 60);
        layout->addWidget(content, 0, Qt::AlignTop | Qt::AlignLeading);
        layout->addStretch(1);
        const int height = numeric && asked > 0 ? int(asked) : 1120;
        png = render(host.get(), QSize(630, height), 0, dark, [content, press] { press(content); });
    }
    if (png)
        write(*png, path);
    else
        say(QStringLiteral("snapshot: settings render failed\n"));
    return 0;
}

// The preview of the first sample clip of a kind; false when the sample has none, so the next picture is
// drawn instead.
bool renderPreview(const QString& path, const QStringList& arguments, ClipKind kind) {
    const bool dark = has(arguments, "--dark");
    SampleModel sample;
    Database& store = sample.store;
    AppModel& model = sample.model;
    const Date now = Date::now();
    QList<ClipItem> clips = sample.clips(now, arguments);
    std::optional<ClipItem> shown;
    for (const ClipItem& c : std::as_const(clips)) {
        if (c.kind == kind) {
            shown = c;
            break;
        }
    }
    if (!shown && kind == ClipKind::link)
        shown = MockData::linkClip(now);
    if (!shown)
        return false;
    model.setClips(clips);
    // Thumbnails first, so the picture shows what a preview shows once its loads are done.
    ThumbnailCache::thumbnailImage(*shown, PreviewContent::thumbnailSide, store.blobsPath(), store.thumbsPath());
    auto view = std::make_unique<PreviewView>(model, NotificationCenter::defaultCenter());
    view->setPalette(Look::palette(dark ? Appearance::dark : Appearance::light));
    view->setClip(*shown);
    const QSize size = kind == ClipKind::link ? QSize(720, 540) : kind == ClipKind::image ? QSize(480, 360)
                                                                                           : QSize(520, 380);
    if (const std::optional<QByteArray> png = render(view.get(), size, 0, dark))
        write(*png, path);
    return true;
}

// The editor window's content for the first sample text clip; false when there is none.
bool renderEditor(const QString& path, const QStringList& arguments) {
    const QList<ClipItem> clips = MockData::clips(Date::now(), QString());
    const auto text = std::find_if(clips.begin(), clips.end(), [](const ClipItem& c) { return c.kind == ClipKind::text; });
    if (text == clips.end())
        return false;
    ClipEditorDocument document(ClipEditorMode::edit(*text), std::nullopt);
    auto view = std::make_unique<ClipEditorView>(document);
    const std::optional<QByteArray> png = render(view.get(), QSize(600, 440), 0, has(arguments, "--dark"));
    if (png)
        write(*png, path);
    return true;
}

// "--locale de" (a table's code, or the stored raw value) draws in that language without storing the choice.
void useAskedLanguage(const QStringList& arguments) {
    const std::optional<QString> asked = SnapshotMode::path(QStringLiteral("--locale"), arguments);
    if (!asked)
        return;
    for (AppLanguage language : AppLanguages::all()) {
        if (language != AppLanguage::system &&
            (AppLanguages::code(language) == *asked || AppLanguages::rawValue(language) == *asked)) {
            L10n::shared().attach(nullptr, nullptr);
            L10n::shared().setLanguage(language);
            return;
        }
    }
    say(QStringLiteral("snapshot: no language %1\n").arg(*asked));
}

} // namespace

int run(const QStringList& arguments) {
    useAskedLanguage(arguments);
    if (const std::optional<QString> path = SnapshotMode::path(SnapshotMode::settingsSnapshotFlag, arguments))
        return SnapshotMode::path(QStringLiteral("--sync-server"), arguments) ? renderSyncServer(*path, arguments)
                                                                              : renderSettings(*path, arguments);
    if (const std::optional<QString> path = SnapshotMode::path(SnapshotMode::snapshotFlag, arguments)) {
        if (has(arguments, "--stack"))
            return renderStack(*path, arguments);
        if (has(arguments, "--editor") && renderEditor(*path, arguments))
            return 0;
        if (const std::optional<QString> kind = SnapshotMode::path(QStringLiteral("--preview"), arguments)) {
            const std::optional<ClipKind> parsed = ClipKinds::fromRawValue(*kind);
            if (parsed && renderPreview(*path, arguments, *parsed))
                return 0;
        }
        return renderPanel(*path, arguments);
    }
    return 0;
}

} // namespace SnapshotRenderer
