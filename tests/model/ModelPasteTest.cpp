#include "ModelTestSupport.h"

#include "support/RawDatabase.h"

class PasteTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        log.target = QStringLiteral("org.example.Editor");
        log.targetName = QStringLiteral("Editor");
    }
    qint64 pasteEvents() { return raw().count(QStringLiteral("SELECT COUNT(*) FROM pasteEvent")); }
    // Recording runs on a worker thread and is never waited for by the command.
    bool waitForPasteEvents(qint64 count) {
        return QTest::qWaitFor([&] { return pasteEvents() >= count; }, 10000);
    }
    QList<qint64> pastedIDs(size_t call = 0) const {
        QList<qint64> ids;
        for (const ClipItem& clip : log.pasted.at(call))
            ids << clip.id;
        return ids;
    }
};

// The panel hides first; 0.03 s later the whole clips go to the paste service, in the order given.
TEST_F(PasteTest, HidesThenHandsOverAfterTheDelay) {
    const QString longText = QString(AppModel::previewTextLimit + 50, u'z');
    const QList<qint64> ids = addTexts({longText, "short"});
    refreshNow(false);
    const double start = clock.now().secondsSince1970;
    log.calls.clear();

    const QList<ClipItem> chosen = {model->clips().at(0), model->clips().at(1)};
    ASSERT_TRUE(chosen[1].isTextTruncated);
    model->paste(chosen, true);
    EXPECT_EQ(log.names(), QStringList{"panel.hide"}) << "hidden without handing focus back";
    scheduler.advance(0.029);
    EXPECT_EQ(log.names(), QStringList{"panel.hide"}) << "never before the delay";
    scheduler.advance(0.002);
    ASSERT_EQ(log.names(), (QStringList{"panel.hide", "paste.paste"}));
    EXPECT_NEAR(log.calls[1].at - start, AppModel::pasteHandOverSeconds, 1e-6);
    EXPECT_EQ(pastedIDs(), (QList<qint64>{ids[1], ids[0]}));
    EXPECT_EQ(log.pasted[0][1].text, longText) << "a cut text is pasted whole";
    EXPECT_TRUE(log.pastePlain);

    ASSERT_TRUE(waitForPasteEvents(2));
    EXPECT_EQ(raw().rows(QStringLiteral("SELECT clipID, targetBundleID FROM pasteEvent ORDER BY rowid")),
              (QStringList{QStringLiteral("%1|org.example.Editor").arg(ids[1]),
                           QStringLiteral("%1|org.example.Editor").arg(ids[0])}));
}

TEST_F(PasteTest, RecordsForSuggestionsOnlyWithATargetAndTheSettingOn) {
    const QList<qint64> ids = addTexts({"one"});
    refreshNow(false);
    const ClipItem clip = model->clips().first();

    defaults.set(AppModel::suggestClipsKey, false);
    model->paste({clip}, false);
    log.target.reset();
    defaults.remove(AppModel::suggestClipsKey);
    model->paste({clip}, false);
    scheduler.advance(1);
    EXPECT_EQ(log.pasted.size(), 2u) << "pasted either way";

    // A later recorded paste proves the two before it were not merely slow.
    log.target = QStringLiteral("org.example.Marker");
    model->paste({clip}, false);
    ASSERT_TRUE(waitForPasteEvents(1));
    QTest::qWait(50);
    EXPECT_EQ(raw().rows(QStringLiteral("SELECT targetBundleID FROM pasteEvent")), QStringList{"org.example.Marker"});

    // An empty list changes nothing: the panel stays, nothing is recorded or pasted.
    scheduler.advance(1);
    log.calls.clear();
    model->paste({}, false);
    scheduler.advance(1);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(PasteTest, QuickPasteIndexesTheCurrentView) {
    addTexts({"c3", "c2", "c1", "elsewhere"});
    model->setSearchText(QStringLiteral("c"));
    scheduler.advance(1);
    worker.finishAll();
    ASSERT_EQ(model->clips().size(), 3);
    struct Case {
        int index;
        std::optional<QString> pasted;
    };
    const Case cases[] = {{0, std::nullopt}, {10, std::nullopt}, {4, std::nullopt}, {3, "c3"}, {1, "c1"}};
    for (const Case& c : cases) {
        log.pasted.clear();
        model->quickPaste(c.index, false);
        scheduler.advance(1);
        if (c.pasted) {
            ASSERT_EQ(log.pasted.size(), 1u) << c.index;
            EXPECT_EQ(log.pasted[0].first().text, *c.pasted) << c.index;
        } else {
            EXPECT_TRUE(log.pasted.empty()) << c.index;
        }
    }
}
