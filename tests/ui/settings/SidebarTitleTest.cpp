// A pane's title in its sidebar row: at the row's size while it fits, then smaller, then on two lines, and only
// then cut short; whatever it comes to stays inside the row.
#include "../UiTestSupport.h"
#include "ui/settings/SettingsSidebar.h"
#include "ui/shared/Look.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

TEST(SidebarTitle, ShrinksThenWrapsThenElidesAndNeverPassesTheRow) {
    uiTestApplication();
    const int width = 130; // the row's room for its title
    struct Case {
        QString title;
        int lines;
        bool elided;
    };
    const Case cases[] = {
        {QStringLiteral("General"), 1, false},
        {QStringLiteral("Hébergement d’images"), 2, false},
        {QStringLiteral("Alojamiento de imágenes"), 2, false},
        {QStringLiteral("Konfidentsialnostkonfidentsialnost"), 1, true}, // one word too long for any line
    };
    for (const Case& c : cases) {
        for (const bool selected : {false, true}) {
            const SidebarTitle fitted = SidebarTitle::fit(c.title, width, selected);
            ASSERT_EQ(fitted.lines.size(), c.lines) << c.title.toStdString();
            EXPECT_LE(fitted.pixels, 13);
            EXPECT_GE(fitted.pixels, 11);
            const QFontMetricsF metrics(Look::font(fitted.pixels, selected ? QFont::DemiBold : QFont::Normal));
            for (const QString& line : fitted.lines)
                EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
            EXPECT_EQ(fitted.lines.last().endsWith(QChar(0x2026)), c.elided) << c.title.toStdString();
            if (!c.elided)
                EXPECT_EQ(fitted.lines.join(u' '), c.title) << "every word shown";
        }
    }
    EXPECT_EQ(SidebarTitle::fit(QStringLiteral("General"), width, false).pixels, 13) << "at the row's own size";
}
