/*
 * Builds an AppModel over hand-driven fakes and gives tests the tools to drive and watch it.
 * ModelTest passes the fakes to the model as raw pointers in AppModel::Services: scheduled work
 * waits in ManualScheduler, fetches wait in ManualSnapshotWorker, and calls to the panel, preview,
 * paste and sync side land in NeighbourLog. A refresh thus needs two pushes from the test, one to
 * run the scheduled work and one to finish the fetch, and settle alternates them until the model
 * is quiet. FieldSpy listens to the model from outside and needs none of the fakes.
 */
#pragma once

#include <QObject>

#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "core/testing/ManualScheduler.h"
#include "model/AppModel.h"
#include "model/SnapshotWorker.h"
#include "model/commands/ModelCommands.h"
#include "services/sync/SyncRequests.h"
#include "support/StoreFixture.h"
#include "support/TestApplication.h"

#include <QPointer>
#include <QTest>
#include <QUuid>
#include <deque>
#include <memory>

// Holds fetches until the test finishes them, in any order, on the main thread.
class ManualSnapshotWorker : public SnapshotWorker {
public:
    struct Job {
        Fetch fetch;
        // Reads as null once the object is destroyed, which can happen while the job is still
        // held.
        QPointer<QObject> context;
        Deliver deliver;
    };
    void start(Fetch fetch, QObject* context, Deliver deliver) override {
        jobs.push_back({std::move(fetch), context, std::move(deliver)});
        ++started;
    }
    // Fetches and delivers job `index` of those still held.
    void finish(size_t index = 0) {
        // The job leaves the queue before its functions run, so a delivery that starts another
        // fetch can append to jobs without disturbing this one. An index past the end makes at()
        // throw.
        Job job = std::move(jobs.at(index));
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
        Result result = job.fetch();
        // A job whose context is gone is still fetched; only its delivery is dropped.
        if (job.context)
            job.deliver(std::move(result));
    }
    void finishAll() {
        // The queue is tested anew each round, so fetches started by a delivery are finished too.
        while (!jobs.empty())
            finish(0);
    }
    std::deque<Job> jobs;
    // Finishing a job does not lower this, so tests compare it before and after a step.
    int started = 0;
};

struct StatusCall {
    QString message;
    QString symbol;
    StatusTint tint;
    double duration;
};

class FakeStatus : public StatusPresenter {
public:
    // The optional string and the callback are not recorded, and the callback is never run.
    void showStatus(const QString& message, const QString& symbol, StatusTint tint, double duration,
                    const std::optional<QString>&, std::function<void()>) override {
        shown.push_back({message, symbol, tint, duration});
    }
    void beep() override { ++beeps; }
    std::vector<StatusCall> shown;
    int beeps = 0;
};

// Records every call of the panel, preview, paste service and sync engine in one log, with the
// fake time of each call, so tests can check order and delays.
class NeighbourLog : public PanelControl, public PreviewControl, public PasteHandOver, public SyncRequests {
public:
    explicit NeighbourLog(FakeClock& clock) : clock(clock) {}
    // The restore flag becomes part of the logged name, so comparing names checks it too. The
    // overload without arguments further down belongs to the preview.
    void hide(bool restoreFocus) override { note(restoreFocus ? "panel.hide(restore)" : "panel.hide"); }
    void relayout(bool animated) override { note("panel.relayout"); }
    void update(const ClipItem& clip) override {
        previewed.push_back(clip);
        note("preview.update");
    }
    void hide() override { note("preview.hide"); }
    std::optional<QString> targetBundleID() const override { return target; }
    std::optional<QString> targetAppName() const override { return targetName; }
    void rememberTargetApp() override { note("paste.remember"); }
    // The sound flag is not kept. The two flag members hold the latest call only, while pasted
    // keeps the clips of each call.
    void paste(const QList<ClipItem>& clips, bool plainText, bool playSound, bool concealed) override {
        pasted.push_back(clips);
        pastePlain = plainText;
        pasteConcealed = concealed;
        note("paste.paste");
    }
    void copyText(const QString& text, bool concealed) override {
        copiedTexts.push_back({text, concealed});
        note("paste.copyText");
    }
    void writeText(const QString& text, bool concealed) override {
        writtenTexts.push_back({text, concealed});
        note("paste.writeText");
    }
    void scheduleSync(double delay) override {
        syncDelays.push_back(delay);
        note("sync");
    }

    struct Call {
        QString what;
        double at;
    };
    // The time is in seconds, so the delay between two calls is the difference of their at values.
    void note(const char* what) { calls.push_back({QString::fromLatin1(what), clock.now().secondsSince1970}); }
    QStringList names() const {
        QStringList list;
        for (const Call& c : calls)
            list << c.what;
        return list;
    }

    FakeClock& clock;
    std::optional<QString> target;
    std::optional<QString> targetName;
    std::vector<Call> calls;
    std::vector<ClipItem> previewed;
    std::vector<QList<ClipItem>> pasted;
    bool pastePlain = false;
    bool pasteConcealed = false;
    std::vector<std::pair<QString, bool>> copiedTexts;
    std::vector<std::pair<QString, bool>> writtenTexts;
    std::vector<double> syncDelays;
};

// A model over a real store in a temporary folder, with a fake clock, a manual scheduler and a
// manual snapshot worker.
class ModelTest : public TemporaryStoreTest {
protected:
    void SetUp() override {
        makeTestApplication("model_tests");
        model = makeModel(false);
    }
    void TearDown() override { model.reset(); }

    // Each call hands out the same fakes, so a second model made in one test shares the scheduler,
    // worker and logs with the first.
    std::unique_ptr<AppModel> makeModel(bool snapshotMode) {
        return std::make_unique<AppModel>(store(), services(snapshotMode));
    }
    // What makeModel() hands the model, for tests that change a neighbour first.
    AppModel::Services services(bool snapshotMode) {
        AppModel::Services s;
        s.defaults = &defaults;
        s.clock = &clock;
        s.scheduler = &scheduler;
        s.worker = &worker;
        s.sync = &log;
        s.paste = &log;
        s.status = &status;
        s.panel = &log;
        s.preview = &log;
        s.previewAnchor = &anchor;
        s.scheduleTextRecognition = [this](double seconds) { recognitionRequests.push_back(seconds); };
        s.snapshotMode = snapshotMode;
        // Runs last, so an override can replace a service set above as well as add one.
        addServices(s);
        return s;
    }
    // Fixtures that need more of the model's neighbours add them here.
    virtual void addServices(AppModel::Services&) {}

    // Runs due work and finishes every fetch until nothing is left.
    void settle() {
        // Due work may start fetches, and a delivery may schedule more due work, hence the loop.
        // Work due later does not keep it going, as no time is advanced here. Ten rounds are the
        // bound, so a model that keeps refreshing cannot hang the test.
        for (int round = 0; round < 10; ++round) {
            scheduler.runDue();
            if (worker.jobs.empty() && scheduler.nextDueIn() != 0)
                return;
            worker.finishAll();
        }
    }
    void refreshNow(bool keepSelection = true) {
        // The delay of 0 makes the refresh due at once, so settle can run it without advancing
        // time.
        model->refresh(keepSelection, 0);
        settle();
    }

    // The id stays at its default; addTexts takes the real one from what insertClip returns.
    ClipItem textClip(const QString& text, double secondsAgo = 0) {
        ClipItem clip;
        clip.kind = ClipKind::text;
        clip.text = text;
        clip.fingerprint = Fingerprint::text(text);
        clip.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        clip.createdAt = clock.now().addingSeconds(-secondsAgo);
        return clip;
    }
    // Stores text clips, oldest first, one second apart; returns their ids in that order.
    QList<qint64> addTexts(const QStringList& texts) {
        QList<qint64> ids;
        // Three texts get the ages 3, 2 and 1 seconds, so the last one is the newest.
        double age = texts.size();
        for (const QString& text : texts)
            ids << store().insertClip(textClip(text, age--), true, false).id;
        return ids;
    }
    QList<qint64> shownIDs() const {
        QList<qint64> ids;
        for (const ClipItem& clip : model->clips())
            ids << clip.id;
        return ids;
    }

    UserDefaults defaults;
    // The scheduler and the log take a reference to the clock, so it must be declared before them.
    // The model stands last so that it is destroyed before the fakes it points to.
    FakeClock clock;
    ManualScheduler scheduler{clock};
    ManualSnapshotWorker worker;
    FakeStatus status;
    NeighbourLog log{clock};
    PreviewAnchor anchor;
    std::vector<double> recognitionRequests;
    std::unique_ptr<AppModel> model;
};

// Counts the model's change announcements per field.
class FieldSpy {
public:
    explicit FieldSpy(AppModel& model) {
        // The spy's own object is the connection's context, so the connection ends with the spy
        // even if the model lives on.
        QObject::connect(&model, &AppModel::changed, &context, [this](AppModel::Field f) { ++counts[f]; });
    }
    int count(AppModel::Field f) const { return counts.value(f); }
    int total() const {
        int sum = 0;
        for (int c : counts)
            sum += c;
        return sum;
    }
    void clear() { counts.clear(); }

private:
    QObject context;
    QHash<AppModel::Field, int> counts;
};
