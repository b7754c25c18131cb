/*
 * Checks two parts of the web view: the rules for where a navigation may go, and the line format
 * that carries messages. The rules take an address and a click state; the gate derives that state
 * from the pointer events that came before and uses it up with the first matching navigation.
 * Messages are written as one line each, collected from chunks of any size and parsed back. A
 * reader that meets an overlong line fails and delivers nothing more.
 */
#include "core/web/WebViewProtocol.h"

#include <gtest/gtest.h>
#include <vector>

using NavigationPolicy::Click;
using NavigationPolicy::Decision;

TEST(NavigationPolicy, ClicksNeverMoveThePageOtherNavigationsStayOnTheWeb) {
    struct Case {
        const char* url;
        Click click;
        Decision decision;
    } cases[] = {
        // The view's own load, redirects, forms, scripts.
        {"https://example.org/a", Click::none, Decision::allow},
        {"HTTP://EXAMPLE.ORG/", Click::none, Decision::allow},
        {"about:blank", Click::none, Decision::allow},
        {"file:///etc/passwd", Click::none, Decision::cancel},
        {"javascript:alert(1)", Click::none, Decision::cancel},
        {"ftp://example.org/x", Click::none, Decision::cancel},
        {"mailto:someone@example.org", Click::none, Decision::cancel},
        {"data:text/html,hi", Click::none, Decision::cancel},
        {"", Click::none, Decision::cancel},
        // A click by the user.
        {"https://example.org/next", Click::onTarget, Decision::openInBrowser},
        {"Http://example.org/next", Click::onTarget, Decision::openInBrowser},
        {"myapp://do-something", Click::onTarget, Decision::cancel},
        {"about:blank", Click::onTarget, Decision::cancel},
        {"file:///home", Click::onTarget, Decision::cancel},
        // What comes of a click but is not its link goes nowhere.
        {"https://example.org/moved", Click::waiting, Decision::cancel},
        {"about:blank", Click::waiting, Decision::cancel},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NavigationPolicy::decide(QUrl(QString::fromLatin1(c.url)), c.click), c.decision)
            << c.url << " click " << int(c.click);
    // New windows are never made: a clicked web address goes to the browser, nothing else goes anywhere.
    EXPECT_EQ(NavigationPolicy::decideNewWindow(QUrl(QStringLiteral("https://example.org")), true),
              Decision::openInBrowser);
    EXPECT_EQ(NavigationPolicy::decideNewWindow(QUrl(QStringLiteral("https://example.org")), false), Decision::cancel);
    EXPECT_EQ(NavigationPolicy::decideNewWindow(QUrl(QStringLiteral("about:blank")), true), Decision::cancel);
}

// What the page does and the person does, in order; each navigation the engine calls a click is the person's
// only when a click on that very link came before it, and one click lets one through. From a press until then,
// any other is the click's doing and held.
TEST(ClickGate, OnlyAClickOnTheLinkLetsOneNavigationThroughOnce) {
    const char* const link = "https://example.org/next";
    // The defaults keep the tables short: a press or release needs no address, and a navigation
    // without a third value is expected to count as no click.
    struct Step {
        enum { hover, press, release, navigate } what;
        const char* url = "";
        Click click = Click::none; // for a navigation: what the gate makes of it
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a script navigates again and again, nobody clicks",
         {{Step::navigate, link}, {Step::navigate, link}, {Step::navigate, "https://example.org/other"}}},
        {"the pointer rests on the link, no click", {{Step::hover, link}, {Step::navigate, link}}},
        {"one click, then the script navigates to the same link",
         {{Step::hover, link},
          {Step::press},
          {Step::release},
          {Step::navigate, link, Click::onTarget},
          {Step::navigate, link}}},
        {"a click on the page away from any link",
         {{Step::hover, ""}, {Step::press}, {Step::release}, {Step::navigate, link, Click::waiting}}},
        {"a click on a link, while a script goes elsewhere first",
         {{Step::hover, link},
          {Step::press},
          {Step::release},
          {Step::navigate, "https://example.org/ad", Click::waiting},
          {Step::navigate, link, Click::onTarget}}},
        {"the link rewritten by a script as it is pressed",
         {{Step::hover, link},
          {Step::press},
          {Step::release},
          {Step::navigate, "https://example.org/tracked?to=next", Click::waiting},
          {Step::navigate, "https://example.org/tracked?to=next", Click::waiting}}},
        {"a script navigates while the button is down",
         {{Step::hover, link},
          {Step::press},
          {Step::navigate, link, Click::waiting},
          {Step::navigate, "https://example.org/other", Click::waiting},
          {Step::release},
          {Step::navigate, link, Click::onTarget}}},
        {"pressed on the link, released off it",
         {{Step::hover, link}, {Step::press}, {Step::hover, ""}, {Step::release}, {Step::navigate, link, Click::waiting}}},
        {"the engine names the link under the pointer only after the release",
         {{Step::hover, ""},
          {Step::press},
          {Step::release},
          {Step::hover, link},
          {Step::navigate, link, Click::onTarget},
          {Step::navigate, link}}},
        {"a click whose page went nowhere is forgotten at the next press",
         {{Step::hover, link},
          {Step::press},
          {Step::release},
          {Step::hover, ""},
          {Step::press},
          {Step::release},
          {Step::navigate, link, Click::waiting}}},
        {"two clicks, two navigations",
         {{Step::hover, link},
          {Step::press},
          {Step::release},
          {Step::navigate, link, Click::onTarget},
          {Step::press},
          {Step::release},
          {Step::navigate, link, Click::onTarget},
          {Step::navigate, link}}},
        {"the same address spelt with a dot segment",
         {{Step::hover, "https://example.org/a/../next"},
          {Step::press},
          {Step::release},
          {Step::navigate, link, Click::onTarget}}},
    };
    for (const Case& c : cases) {
        // Each case gets a new gate, since the hovered link and a pending click are kept from one
        // step to the next.
        NavigationPolicy::ClickGate gate;
        int n = 0;
        for (const Step& step : c.steps) {
            ++n;
            const QUrl url(QString::fromLatin1(step.url));
            switch (step.what) {
            case Step::hover:
                // An empty address means that the pointer is over no link. The hovered link
                // outlasts a navigation, so a second click on it needs no new hover event.
                gate.hovered(url);
                break;
            case Step::press:
                // A press discards what an earlier click left pending, so an old click cannot let
                // a later navigation through.
                gate.pressed();
                break;
            case Step::release:
                gate.released();
                break;
            case Step::navigate:
                // Asking changes the gate. After hover, press and release on the link, the first
                // navigation to it is on target and the second counts as no click. A navigation
                // elsewhere does not use the click up, so the link may still follow. Addresses are
                // compared in normal form: "/a/../next" equals "/next".
                EXPECT_EQ(gate.take(url), step.click) << c.name << ", step " << n;
                // The gate still waits exactly when the navigation was held back; a matching one,
                // or none pending, leaves it idle.
                EXPECT_EQ(gate.waiting(), step.click == Click::waiting) << c.name << ", step " << n;
                break;
            }
        }
    }
}

TEST(WebViewProtocol, LinesCarryAnyTextAndAreBoundedAcrossChunks) {
    const QByteArray title = QByteArray("Title with spaces, a\nbreak, % and ") + QByteArray("\xF0\x9F\x91\x8B", 4);
    const QByteArray line = WebViewProtocol::line("title", 7, {title, QByteArray()});
    // The title contains a line break of its own. The only one in the output may be the
    // terminator, or the reader would split the message in two.
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_TRUE(line.endsWith('\n'));
    WebViewProtocol::LineReader reader;
    // Delivered in pieces, as a pipe may.
    reader.feed(line.left(5));
    EXPECT_FALSE(reader.next());
    // This chunk ends the first line and holds a whole second one. Both have to come out, in
    // order, one per call.
    reader.feed(line.mid(5) + WebViewProtocol::line("loading", 7, {"1"}));
    const std::optional<QByteArray> first = reader.next();
    ASSERT_TRUE(first);
    // The empty second field survives the round trip instead of being dropped.
    EXPECT_EQ(WebViewProtocol::parse(*first), (WebViewProtocol::Message{"title", 7, {title, QByteArray()}}));
    EXPECT_EQ(WebViewProtocol::parse(*reader.next()), (WebViewProtocol::Message{"loading", 7, {"1"}}));
    EXPECT_FALSE(reader.next());

    EXPECT_FALSE(WebViewProtocol::parse("loading x 1")) << "a view is a number";
    EXPECT_FALSE(WebViewProtocol::parse(""));

    // A peer that never ends its line is cut off, however it sends it.
    WebViewProtocol::LineReader flooded;
    // The reader has to give up within 40 chunks of 1024 bytes, or 40960 in all. The count also
    // ends the loop if it never does.
    for (int i = 0; i < 40 && !flooded.failed(); ++i)
        flooded.feed(QByteArray(1024, 'a'));
    EXPECT_TRUE(flooded.failed());
    EXPECT_FALSE(flooded.next());
    WebViewProtocol::LineReader longLine;
    // Here the overlong line is properly ended, and a well-formed one follows in the same chunk.
    // One byte above the limit is enough to fail, and the good line behind it is not delivered
    // either.
    longLine.feed(QByteArray(WebViewProtocol::maxLine + 1, 'b') + "\nready 0\n");
    EXPECT_FALSE(longLine.next());
    EXPECT_TRUE(longLine.failed());
}
