/*
 * Stands in for the services around an `AppModel` in the card tests, so that they need no real
 * paste target, clock or image host. The fixture wires a recording paste service, a manual
 * scheduler and a temporary store into one model. The recorders append what they are given to
 * lists, which a test reads afterwards. Work the model delays runs when the test advances the
 * scheduler, which `settle()` does.
 */
#pragma once

#include "../UiTestSupport.h"

#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "core/testing/ManualScheduler.h"
#include "model/AppModel.h"
#include "model/SnapshotWorker.h"
#include "model/commands/ImageUploadCommands.h"
#include "ui/cards/CardServices.h"

#include <QTemporaryDir>
#include <memory>
#include <vector>

// Records what the model hands to the paste service.
struct RecordingPaste : PasteHandOver {
    struct Paste {
        QList<qint64> ids;
        bool plainText = false;
    };
    std::optional<QString> targetBundleID() const override { return std::nullopt; }
    std::optional<QString> targetAppName() const override { return std::nullopt; }
    void rememberTargetApp() override {}
    // Keeps the ids in the order given, one `Paste` per call, so a test can tell one paste of two
    // clips from two pastes. The two unnamed flags are not recorded.
    void paste(const QList<ClipItem>& clips, bool plainText, bool, bool) override {
        Paste p;
        for (const ClipItem& c : clips)
            p.ids << c.id;
        p.plainText = plainText;
        pastes.push_back(p);
    }
    // Shares its list with `writeText`, so a test sees the text and its concealed flag but not
    // which of the two calls brought it.
    void copyText(const QString& text, bool concealed) override { texts.emplace_back(text, concealed); }
    void writeText(const QString& text, bool concealed) override { texts.emplace_back(text, concealed); }
    std::vector<Paste> pastes;
    std::vector<std::pair<QString, bool>> texts;
};

// Records what the cards send past the model.
struct RecordingCardServices : CardServices, CardImageHosting {
    void copy(const QList<ClipItem>& clips, bool plainText) override {
        QList<qint64> ids;
        for (const ClipItem& c : clips)
            ids << c.id;
        copies.emplace_back(ids, plainText);
    }
    void copyText(const QString& text, bool concealed) override { texts.emplace_back(text, concealed); }
    void pasteAsStack(const QList<ClipItem>& clips) override { stacks.push_back(int(clips.size())); }
    void copyRecognizedText(const ClipItem& clip) override { recognized.push_back(clip.id); }
    bool isConcealed(const ClipItem& clip) override { return concealedIDs.contains(clip.id); }
    // Uploads, link copies and openings go into one list as words, such as "upload 5" or "markdown
    // 5", which keeps their order across the kinds.
    void upload(const ClipItem& clip) override { calls.push_back(QStringLiteral("upload %1").arg(clip.id)); }
    void copyLink(const ClipItem& clip, bool markdown) override {
        calls.push_back(QStringLiteral("%1 %2").arg(markdown ? QStringLiteral("markdown") : QStringLiteral("link"))
                            .arg(clip.id));
    }
    void openLink(const ClipItem& clip) override { calls.push_back(QStringLiteral("open %1").arg(clip.id)); }

    std::vector<std::pair<QList<qint64>, bool>> copies;
    std::vector<std::pair<QString, bool>> texts;
    std::vector<int> stacks;
    std::vector<qint64> recognized;
    QSet<qint64> concealedIDs;
    QStringList calls;
};

// A model on a manual clock over a temporary store; the test sets the clips it shows.
struct CardModelFixture {
    CardModelFixture() {
        uiTestApplication();
        AppModel::Services services;
        services.defaults = &defaults;
        services.clock = &clock;
        services.scheduler = &scheduler;
        services.worker = &SnapshotWorker::pooled();
        services.paste = &paste;
        services.previewAnchor = &anchor;
        services.snapshotMode = true;
        model = std::make_unique<AppModel>(store, services);
    }

    // The id runs through the fields: `clip(3)` has text "clip 3", fingerprint "f3" and uuid "u3".
    // An empty `text` gets the default too, so a clip without text has to be made by changing the
    // result.
    static ClipItem clip(qint64 id, ClipKind kind = ClipKind::text, const QString& text = {}) {
        ClipItem c;
        c.id = id;
        c.kind = kind;
        c.text = text.isEmpty() ? QStringLiteral("clip %1").arg(id) : text;
        c.fingerprint = QStringLiteral("f%1").arg(id);
        c.uuid = QStringLiteral("u%1").arg(id);
        return c;
    }
    // Highest id first: `show(3)` sets and returns the clips 3, 2, 1.
    QList<ClipItem> show(int count) {
        QList<ClipItem> clips;
        for (int i = 0; i < count; ++i)
            clips << clip(count - i);
        model->setClips(clips);
        return clips;
    }
    // Runs the model's delayed hand-over to the paste service.
    void settle() { scheduler.advance(1); }

    // The order matters: the store and the settings take their paths from `home`, and the
    // scheduler takes the clock. Members are destroyed in reverse, so the model, declared last,
    // ends before the services it points to, and the folder is removed after the store is gone.
    QTemporaryDir home;
    Database store{home.path() + QStringLiteral("/store")};
    UserDefaults defaults{home.path() + QStringLiteral("/settings.json")};
    FakeClock clock;
    ManualScheduler scheduler{clock};
    RecordingPaste paste;
    PreviewAnchor anchor;
    std::unique_ptr<AppModel> model;
};
