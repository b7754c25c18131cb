/*
 * Checks the colours for light and dark appearance, how an appearance is read from a palette, and
 * how panel position, card density and the screen sharing choice are read from UserDefaults.
 * Values are stored under their plain names, which lets the tests store unknown words and wrong
 * types that a reader must answer with its default. The arguments passed to the position and
 * density readers outrank the store: a snapshot flag among them makes both ignore what is stored.
 */
#include "core/Theme.h"
#include "core/UserDefaults.h"

#include "TestSupport.h"

#include <QPalette>
#include <gtest/gtest.h>

namespace {
QColor rgb(int r, int g, int b) {
    return QColor(r, g, b);
}
} // namespace

TEST(Theme, ColoursFollowTheAppearanceTheyAreDrawnIn) {
    // The function pointers let one loop check each colour in both appearances. brandAccent and
    // brandAccentDeep differ in light and share one value in dark.
    const struct {
        const char* name;
        QColor (*colour)(Appearance);
        QColor light;
        QColor dark;
    } cases[] = {
        {"brandAccent", Theme::brandAccent, rgb(222, 138, 99), rgb(243, 179, 145)},
        {"brandAccentDeep", Theme::brandAccentDeep, rgb(156, 85, 56), rgb(243, 179, 145)},
        {"brandAccentFillInk", Theme::brandAccentFillInk, rgb(58, 33, 23), rgb(38, 28, 21)},
        {"settingsCanvas", Theme::settingsCanvas, rgb(246, 244, 241), rgb(30, 28, 26)},
        {"settingsCard", Theme::settingsCard, QColor(Qt::white), rgb(42, 39, 36)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.colour(Appearance::light), c.light) << c.name;
        EXPECT_EQ(c.colour(Appearance::dark), c.dark) << c.name;
        EXPECT_EQ(c.colour(Appearance::dark).alpha(), 255) << c.name;
    }

    // The appearance is the palette's, so a dark window in a light desktop draws dark colours.
    QPalette dark;
    dark.setColor(QPalette::Window, rgb(40, 40, 40));
    QPalette light;
    light.setColor(QPalette::Window, rgb(236, 236, 236));
    EXPECT_EQ(Theme::appearanceOf(dark), Appearance::dark);
    EXPECT_EQ(Theme::appearanceOf(light), Appearance::light);
}

TEST(Theme, PositionAndDensityReadersFallBackOnUnknownValues) {
    UserDefaults defaults;
    // No snapshot flag here, so the readers below really look at the store.
    const QStringList plainRun{QStringLiteral("sorvanta")};
    EXPECT_EQ(Theme::position(defaults, plainRun), PanelPosition::bottom);
    EXPECT_EQ(Theme::density(defaults, plainRun), CardDensity::regular);

    // Words match by exact case, so Left reads as bottom, and an integer is not taken as an index
    // into the positions. Each row overwrites the one before.
    const struct {
        QVariant position;
        PanelPosition expected;
    } positions[] = {
        {QStringLiteral("left"), PanelPosition::left},
        {QStringLiteral("window"), PanelPosition::window},
        {QStringLiteral("Left"), PanelPosition::bottom},
        {QStringLiteral("middle"), PanelPosition::bottom},
        {qint64(2), PanelPosition::bottom},
    };
    for (const auto& c : positions) {
        defaults.set(QStringLiteral("panelPosition"), c.position);
        EXPECT_EQ(Theme::position(defaults, plainRun), c.expected) << c.position.toString().toStdString();
    }

    const struct {
        QString density;
        CardDensity expected;
    } densities[] = {
        {QStringLiteral("compact"), CardDensity::compact},
        {QStringLiteral("large"), CardDensity::large},
        {QStringLiteral(""), CardDensity::regular},
        {QStringLiteral("Large"), CardDensity::regular},
    };
    for (const auto& c : densities) {
        defaults.set(QStringLiteral("cardDensity"), c.density);
        EXPECT_EQ(Theme::density(defaults, plainRun), c.expected) << c.density.toStdString();
    }
}

TEST(Theme, SnapshotRunsAlwaysShowTheBottomPanelWithRegularCards) {
    UserDefaults defaults;
    // Both stored values differ from the expected bottom and regular, so the test fails if the
    // flag is not seen.
    defaults.set(QStringLiteral("panelPosition"), QStringLiteral("right"));
    defaults.set(QStringLiteral("cardDensity"), QStringLiteral("large"));
    // A flag without its path still counts, wherever it stands.
    for (const QStringList& args : {QStringList{QStringLiteral("sorvanta"), QStringLiteral("--snapshot")},
                                    QStringList{QStringLiteral("sorvanta"), QStringLiteral("--snapshot-settings"),
                                                QStringLiteral("/tmp/s.png"), QStringLiteral("--dark")}}) {
        EXPECT_EQ(Theme::position(defaults, args), PanelPosition::bottom) << args.join(' ').toStdString();
        EXPECT_EQ(Theme::density(defaults, args), CardDensity::regular);
    }
    // The flag must match as a whole argument; a longer word that begins with it leaves the stored
    // values in force.
    const QStringList lookalike{QStringLiteral("sorvanta"), QStringLiteral("--snapshots")};
    EXPECT_EQ(Theme::position(defaults, lookalike), PanelPosition::right);
    EXPECT_EQ(Theme::density(defaults, lookalike), CardDensity::large);
}

TEST(ScreenSharingPolicy, KeepsTheChoiceButNeverClaimsToHideWindows) {
    UserDefaults defaults;
    EXPECT_TRUE(ScreenSharingPolicy::isVisibleInCaptures(defaults));
    defaults.set(QStringLiteral("showWhileScreenSharing"), false);
    EXPECT_FALSE(ScreenSharingPolicy::isVisibleInCaptures(defaults));
    // The text false is not a Boolean, so it counts as unset and the windows read as visible,
    // unlike the real false above.
    defaults.set(QStringLiteral("showWhileScreenSharing"), QStringLiteral("false"));
    EXPECT_TRUE(ScreenSharingPolicy::isVisibleInCaptures(defaults));
    // X11 gives no way to keep a window out of another program's capture.
    EXPECT_FALSE(ScreenSharingPolicy::canHideWindows());
}
