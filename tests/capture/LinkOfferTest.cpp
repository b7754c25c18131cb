#include "capture/LinkOffer.h"

#include <QList>
#include <gtest/gtest.h>

TEST(LinkOfferTest, OnlyABareAnchorToTheOfferedLinkCounts) {
    const QString link = QStringLiteral("https://example.com/a?b=1&c=2");
    struct Case {
        const char* name;
        QByteArray html;
        bool anchorOnly;
    };
    const QList<Case> cases = {
        {"Firefox", R"(<meta http-equiv="content-type" content="text/html; charset=utf-8"><a href="https://example.com/a?b=1&amp;c=2">Example</a>)", true},
        {"Chromium", R"(<meta charset='utf-8'><a href='https://example.com/a?b=1&amp;c=2'>Example <b>page</b></a>)", true},
        {"wrapped fragment", "<html><body>\n<!--StartFragment--><a href=\"https://example.com/a?b=1&c=2\">x</a><!--EndFragment-->\n</body></html>", true},
        {"text beside the anchor", R"(<a href="https://example.com/a?b=1&amp;c=2">Example</a> and more)", false},
        {"anchor to another address", R"(<a href="https://example.com/other">Example</a>)", false},
        {"two anchors", R"(<a href="https://example.com/a?b=1&amp;c=2">one</a><a href="https://example.com/a?b=1&amp;c=2">two</a>)", false},
        {"paragraph around the anchor", R"(<p><a href="https://example.com/a?b=1&amp;c=2">Example</a></p>)", false},
        {"no anchor", "<b>https://example.com/a?b=1&amp;c=2</b>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinkOffer::isOnlyAnchorTo(c.html, link), c.anchorOnly);
    }
    const QByteArray padded = "<a href=\"" + link.toUtf8() + "\">" + QByteArray(LinkOffer::maxAnchorHTMLBytes, 'x') + "</a>";
    EXPECT_FALSE(LinkOffer::isOnlyAnchorTo(padded, link));
}
