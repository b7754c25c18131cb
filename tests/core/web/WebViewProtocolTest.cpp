#include "core/web/WebViewProtocol.h"

#include <gtest/gtest.h>
#include <vector>

using NavigationPolicy::Decision;

TEST(NavigationPolicy, ClicksNeverMoveThePageOtherNavigationsStayOnTheWeb) {
    struct Case {
        const char* url;
        bool clicked;
        Decision decision;
    } cases[] = {
        // The view's own load, redirects, forms, scripts.
        {"https://example.org/a", false, Decision::allow},
        {"HTTP://EXAMPLE.ORG/", false, Decision::allow},
        {"about:blank", false, Decision::allow},
        {"file:///etc/passwd", false, Decision::cancel},
        {"javascript:alert(1)", false, Decision::cancel},
        {"ftp://example.org/x", false, Decision::cancel},
        {"mailto:someone@example.org", false, Decision::cancel},
        {"data:text/html,hi", false, Decision::cancel},
        {"", false, Decision::cancel},
        // A click by the user.
        {"https://example.org/next", true, Decision::openInBrowser},
        {"Http://example.org/next", true, Decision::openInBrowser},
        {"myapp://do-something", true, Decision::cancel},
        {"about:blank", true, Decision::cancel},
        {"file:///home", true, Decision::cancel},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NavigationPolicy::decide(QUrl(QString::fromLatin1(c.url)), c.clicked), c.decision)
            << c.url << (c.clicked ? " clicked" : "");
    // New windows are never made: a clicked web address goes to the browser, nothing else goes anywhere.
    EXPECT_EQ(NavigationPolicy::decideNewWindow(QUrl(QStringLiteral("https://example.org")), true),
              Decision::openInBrowser);
    EXPECT_EQ(NavigationPolicy::decideNewWindow(QUrl(QStringLiteral("https://example.org")), false), Decision::cancel);
    EXPECT_EQ(NavigationPolicy::decideNewWindow(QUrl(QStringLiteral("about:blank")), true), Decision::cancel);
}

// What the page does and the person does, in order; each navigation the engine calls a click is the person's
// only when a click on that very link came before it, and one click lets one through.
TEST(ClickGate, OnlyAClickOnTheLinkLetsOneNavigationThroughOnce) {
    const char* const link = "https://example.org/next";
    struct Step {
        enum { hover, press, release, navigate } what;
        const char* url = "";
        bool byPerson = false; // for a navigation: whether the gate lets it through
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a script navigates again and again, nobody clicks",
         {{Step::navigate, link}, {Step::navigate, link}, {Step::navigate, "https://example.org/other"}}},
        {"the pointer rests on the link, no click", {{Step::hover, link}, {Step::navigate, link}}},
        {"one click, then the script navigates to the same link",
         {{Step::hover, link}, {Step::press}, {Step::release}, {Step::navigate, link, true}, {Step::navigate, link}}},
        {"a click on the page away from any link",
         {{Step::hover, ""}, {Step::press}, {Step::release}, {Step::navigate, link}}},
        {"a click on a link, while a script goes elsewhere first",
         {{Step::hover, link},
          {Step::press},
          {Step::release},
          {Step::navigate, "https://example.org/ad"},
          {Step::navigate, link, true}}},
        {"pressed on the link, released off it",
         {{Step::hover, link}, {Step::press}, {Step::hover, ""}, {Step::release}, {Step::navigate, link}}},
        {"the engine names the link under the pointer only after the release",
         {{Step::hover, ""}, {Step::press}, {Step::release}, {Step::hover, link}, {Step::navigate, link, true},
          {Step::navigate, link}}},
        {"a click whose page went nowhere is forgotten at the next press",
         {{Step::hover, link}, {Step::press}, {Step::release}, {Step::hover, ""}, {Step::press}, {Step::release},
          {Step::navigate, link}}},
        {"two clicks, two navigations",
         {{Step::hover, link}, {Step::press}, {Step::release}, {Step::navigate, link, true}, {Step::press},
          {Step::release}, {Step::navigate, link, true}, {Step::navigate, link}}},
        {"the same address spelt with a dot segment",
         {{Step::hover, "https://example.org/a/../next"},
          {Step::press},
          {Step::release},
          {Step::navigate, link, true}}},
    };
    for (const Case& c : cases) {
        NavigationPolicy::ClickGate gate;
        int n = 0;
        for (const Step& step : c.steps) {
            ++n;
            const QUrl url(QString::fromLatin1(step.url));
            switch (step.what) {
            case Step::hover:
                gate.hovered(url);
                break;
            case Step::press:
                gate.pressed();
                break;
            case Step::release:
                gate.released();
                break;
            case Step::navigate:
                EXPECT_EQ(gate.take(url), step.byPerson) << c.name << ", step " << n;
                break;
            }
        }
    }
}

TEST(WebViewProtocol, LinesCarryAnyTextAndAreBoundedAcrossChunks) {
    const QByteArray title = QByteArray("Title with spaces, a\nbreak, % and ") + QByteArray("\xF0\x9F\x91\x8B", 4);
    const QByteArray line = WebViewProtocol::line("title", 7, {title, QByteArray()});
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_TRUE(line.endsWith('\n'));
    WebViewProtocol::LineReader reader;
    // Delivered in pieces, as a pipe may.
    reader.feed(line.left(5));
    EXPECT_FALSE(reader.next());
    reader.feed(line.mid(5) + WebViewProtocol::line("loading", 7, {"1"}));
    const std::optional<QByteArray> first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(WebViewProtocol::parse(*first), (WebViewProtocol::Message{"title", 7, {title, QByteArray()}}));
    EXPECT_EQ(WebViewProtocol::parse(*reader.next()), (WebViewProtocol::Message{"loading", 7, {"1"}}));
    EXPECT_FALSE(reader.next());

    EXPECT_FALSE(WebViewProtocol::parse("loading x 1")) << "a view is a number";
    EXPECT_FALSE(WebViewProtocol::parse(""));

    // A peer that never ends its line is cut off, however it sends it.
    WebViewProtocol::LineReader flooded;
    for (int i = 0; i < 40 && !flooded.failed(); ++i)
        flooded.feed(QByteArray(1024, 'a'));
    EXPECT_TRUE(flooded.failed());
    EXPECT_FALSE(flooded.next());
    WebViewProtocol::LineReader longLine;
    longLine.feed(QByteArray(WebViewProtocol::maxLine + 1, 'b') + "\nready 0\n");
    EXPECT_FALSE(longLine.next());
    EXPECT_TRUE(longLine.failed());
}
