/*
 * Checks how a colour becomes text and how a picked colour becomes a stored clip. The fixture
 * hands the model a fake sampler, so a test starts a pick and then plays the user's part by
 * answering with a colour or with nothing. The outcome is read back from the store by fingerprint
 * and from the recorded status calls.
 */
#include "CommandTestSupport.h"

#include "platform/fake/FakeColorSampler.h"

namespace {

class ColorPickTest : public CommandTest {
protected:
    void addServices(AppModel::Services& s) override {
        CommandTest::addServices(s);
        s.colorSampler = &sampler;
    }
    FakeColorSampler sampler;
};

TEST(ColorHex, ComponentsRoundClampAndDropAlpha) {
    // Half of 255 is 127.5, which comes out as 80 in hex; 0.2, 0.4 and 0.6 give 51, 102 and 153,
    // written 33, 66 and 99. Components of -0.5 and 1.7 end at 00 and FF.
    struct Case {
        QColor colour;
        const char* expected;
    } cases[] = {
        {QColor::fromRgbF(1, 0, 0), "#FF0000"},
        {QColor::fromRgbF(0.5f, 0.5f, 0.5f), "#808080"},
        {QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.4f), "#336699"},
        {QColor::fromRgbF(-0.5f, 1.7f, 0.0f), "#00FF00"},
        {QColor::fromHsv(240, 255, 255), "#0000FF"},
        {QColor::fromCmykF(0, 1, 1, 0), "#FF0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColorCommands::hexString(c.colour), QString::fromLatin1(c.expected)) << c.expected;
    // A default QColor is invalid and gives no string at all, not black.
    EXPECT_FALSE(ColorCommands::hexString(QColor()));
}

TEST_F(ColorPickTest, PickedColourBecomesAHistoryClip) {
    const qint64 board = store().createPinboard(QStringLiteral("Work"), 0)->id;
    // A pinboard is active during the pick, yet the clip must land in the history, so its
    // pinboardID is checked to be empty.
    model->setActivePinboardID(board);
    model->commands().colors.pickColor();
    ASSERT_EQ(sampler.pending.size(), 1);
    sampler.answer(QColor(255, 128, 0));

    const std::optional<ClipItem> clip = store().clipByFingerprint(Fingerprint::text(QStringLiteral("#FF8000")));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->text, QStringLiteral("#FF8000"));
    EXPECT_FALSE(clip->pinboardID);
    EXPECT_FALSE(clip->title);
    EXPECT_EQ(clip->meta, QStringLiteral("color"));
    ASSERT_EQ(status.shown.size(), 1u);
    EXPECT_EQ(status.shown.front().message, QStringLiteral("Added #FF8000"));
    EXPECT_EQ(status.shown.front().symbol, QStringLiteral("eyedropper"));
}

TEST_F(ColorPickTest, CancellingOrALostModelAddsNothing) {
    model->commands().colors.pickColor();
    sampler.answer(std::nullopt);
    model->commands().colors.pickColor();
    // The model goes while a pick is still open, so the answer arrives with nobody left to store
    // it.
    model.reset();
    sampler.answer(QColor(Qt::red));
    EXPECT_FALSE(store().clipByFingerprint(Fingerprint::text(QStringLiteral("#FF0000"))));
    EXPECT_TRUE(status.shown.empty());
    EXPECT_EQ(status.beeps, 0);
}

} // namespace
