/*
 * Gives tests of the actions a temporary store, an AppIntents over it and a fake host in place of
 * the real desktop parts. The host turns requests into short strings in one list, so a test checks
 * what was asked, and in which order, by comparing that list.
 */
#pragma once

#include "core/NotificationCenter.h"
#include "services/interchange/AppIntents.h"
#include "services/interchange/InterchangeTestSupport.h"
#include "support/StoreFixture.h"

#include <QStringList>

// Records what the actions asked of capture, the clipboard, the panel and the paste stack.
class FakeIntentHost : public IntentHost {
public:
    bool isCapturePaused() const override { return paused; }
    void setCapturePaused(bool value) override {
        paused = value;
        calls << (value ? QStringLiteral("pause") : QStringLiteral("resume"));
    }
    void writeToClipboard(const QList<ClipItem>& clips, bool plainText) override {
        // One entry for each clip, so an empty list leaves no trace here, while an empty paste
        // stack is still recorded as "stack []".
        for (const ClipItem& clip : clips)
            calls << QStringLiteral("copy %1%2").arg(clip.text, plainText ? QStringLiteral(" plain") : QString());
    }
    void showPanel() override { calls << QStringLiteral("panel"); }
    void showPanelSearching(const QString& text) override { calls << QStringLiteral("panel searching ") + text; }
    void showPanelOn(const ClipItem& clip) override { calls << QStringLiteral("panel on ") + clip.text; }
    void beginPasteStack(const QList<ClipItem>& clips) override {
        QStringList texts;
        for (const ClipItem& clip : clips)
            texts << clip.text;
        calls << QStringLiteral("stack [%1]").arg(texts.join(QLatin1Char(',')));
    }
    void endPasteStack() override { calls << QStringLiteral("end stack"); }

    bool paused = false;
    QStringList calls;
};

// A store with the actions over it; the policy hides one application and any text holding "SECRET".
class IntentTest : public TemporaryStoreTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(store().isReady());
        // The policy goes in as a function bound to this fixture, and the host is the fixture's
        // own member, so neither may be used after the fixture is gone.
        intents = std::make_unique<AppIntents>(
            store(), NotificationCenter::defaultCenter(), [this] { return policy(); }, host);
        intents->ownBundleID = QStringLiteral("sorvanta");
    }
    IntentPolicy policy() const {
        IntentPolicy p;
        p.excludedApps = {QStringLiteral("keepassxc.desktop")};
        p.containsBlockedContent = [](const ClipItem& clip, const std::optional<QString>& ocr) {
            // A clip without recognized text is judged by its own text alone.
            return clip.text.contains(QLatin1String("SECRET")) || (ocr && ocr->contains(QLatin1String("SECRET")));
        };
        return p;
    }
    // Stores a text clip `seconds` after a fixed time; returns it as stored.
    ClipItem add(const QString& text, double seconds, ClipKind kind = ClipKind::text, bool concealed = false) {
        ClipItem clip = storedClip(text, kind, 1'700'000'000 + seconds);
        // The id comes from the store; the other fields stay as built above.
        clip.id = store().insertClip(clip, false, concealed).id;
        return clip;
    }
    QStringList texts(const QList<ClipEntity>& entities) {
        QStringList list;
        for (const ClipEntity& entity : entities)
            list << entity.text;
        return list;
    }

    // Declared before the actions, so it is destroyed after them.
    FakeIntentHost host;
    std::unique_ptr<AppIntents> intents;
};
