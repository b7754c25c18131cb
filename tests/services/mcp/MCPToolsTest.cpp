/*
 * Each test fills a temporary store, calls tools by name with JSON arguments and compares the JSON
 * answer or the exact error text, so rewording a message breaks tests here. The fixture's call()
 * turns a thrown MCPToolError into an "error" object, and message() reads it back. Tests that need
 * the changed flag or the image bytes use MCPTools directly, because call() hands back only the
 * JSON. Without a given policy, call() runs as a writer, while tools() alone can only read. The
 * clock stands still at nowSeconds, so the age passed to add() decides both the order of clips and
 * the printed dates.
 */
#include "MCPTestSupport.h"

#include "capture/CaptureRule.h"
#include "core/UserDefaults.h"
#include "platform/ActiveAppTracker.h"

#include <QDir>
#include <QFile>
#include <QImage>

namespace {

using Json = MCPJson;

// An answer without an error gives a fixed text instead of throwing, so a call that unexpectedly
// succeeds shows up as a plain mismatch. Tables can also compare against "(no error)" for the
// cases that must succeed.
std::string message(const Json& answer) {
    return answer.contains("error") ? answer.at("error").get<std::string>() : std::string("(no error)");
}

// Keeps the order of the list, so comparing the result checks the order of the tools as well as
// their names.
std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const Json& tool : list)
        out.push_back(tool.at("name").get<std::string>());
    return out;
}

// Forty characters that the secret filter recognises. The tests put it in a clip's text and in the
// text read from an image, and expect both to be hidden unless ignoreSecrets is off.
const std::string credential = "ghp_" + std::string(36, 'a');

} // namespace

// The definitions are static and need no store, so this test runs without the fixture.
TEST(MCPToolCatalogue, ListsReadToolsAndWriteToolsOnlyWhenAllowed) {
    EXPECT_EQ(names(MCPTools::definitions(false)),
              (std::vector<std::string>{"search_clips", "recent_clips", "get_clip", "list_pinboards"}));
    const Json all = MCPTools::definitions(true);
    // The indices used below depend on this order: 1 is recent_clips, 2 is get_clip, 3 is
    // list_pinboards and 5 is create_pinboard.
    EXPECT_EQ(names(all), (std::vector<std::string>{"search_clips", "recent_clips", "get_clip", "list_pinboards",
                                                    "create_text_clip", "create_pinboard", "add_to_pinboard"}));
    for (const Json& tool : all) {
        // A key added to or dropped from a single tool fails here, and the dump shows which one.
        EXPECT_EQ(tool.size(), 5u) << tool.dump();
        EXPECT_EQ(tool.at("inputSchema").at("additionalProperties"), false);
    }
    // Two schemas in full, as clients read them.
    EXPECT_EQ(all.at(2).at("inputSchema"), Json::parse(R"({"type":"object","additionalProperties":false,
        "properties":{"id":{"type":"string","description":"The item id returned by search_clips or recent_clips."},
        "include_image":{"type":"boolean","default":false}},"required":["id"]})"));
    // There is no "required" list, so every argument may be left out. The bounds of limit inform
    // the client; the tool itself does not refuse a number outside them, as the dispatch test
    // shows with a hugely negative limit.
    EXPECT_EQ(all.at(1).at("inputSchema"), Json::parse(R"({"type":"object","additionalProperties":false,
        "properties":{"kind":{"type":"string","enum":["text","richText","image","file","link","color"]},
        "pinboard":{"type":"string","description":"Only items in this pinboard (name or id)."},
        "limit":{"type":"integer","minimum":1,"maximum":50,"default":10}}})"));
    // A tool without arguments still carries an empty properties object.
    EXPECT_EQ(all.at(3).at("inputSchema"),
              Json::parse(R"({"type":"object","additionalProperties":false,"properties":{}})"));
    // The idempotent hint fits how create_pinboard behaves: asking again for a name that exists
    // answers that pinboard with created set to false.
    EXPECT_EQ(all.at(5).at("annotations"), Json::parse(R"({"readOnlyHint":false,"destructiveHint":false,
        "idempotentHint":true,"openWorldHint":false})"));
}

// Adds nothing but the suite name. googletest builds a new fixture object for each test, and the
// exact counts below rely on starting with an empty store.
class MCPToolsTest : public MCPStoreTest {};

// Checks the order in which a call can fail: permission first, then the tool name, then the
// arguments one after another.
TEST_F(MCPToolsTest, DispatchAndArgumentTypes) {
    add(ClipKind::text, "one");
    // The default policy may not write. The same object serves the whole test and also finds the
    // clip added near the end, so it must read the store at call time.
    const MCPTools reader = tools();
    // Writes are refused before any argument is read.
    EXPECT_EQ(message(call(reader, "create_pinboard", {{"name", 5}})),
              "Changes are turned off. The user can allow them in Sorvanta → Settings → AI Tools.");
    // Tool names are matched with their case.
    EXPECT_EQ(message(call(reader, "Search_clips")), "Unknown tool Search_clips.");

    struct Row {
        const char* tool;
        Json arguments;
        std::string error; // empty: succeeds
    };
    // 5.0 passes because it has no fraction, and null counts as left out, but true and "5" are not
    // converted. The lowest 64-bit number is accepted as a limit, while one past the highest is
    // not. The largest possible days must not break the date arithmetic. For id X the missing item
    // is reported before the wrong type of include_image.
    const std::vector<Row> rows{
        {"recent_clips", {{"limit", 5.0}}, ""},
        {"recent_clips", {{"limit", nullptr}}, ""},
        {"recent_clips", {{"limit", 5.5}}, "limit must be a whole number."},
        {"recent_clips", {{"limit", true}}, "limit must be a whole number."},
        {"recent_clips", {{"limit", "5"}}, "limit must be a whole number."},
        // Numbers past the 64-bit range are no whole numbers of ours.
        {"recent_clips", Json::parse(R"({"limit": 9223372036854775808})"), "limit must be a whole number."},
        {"recent_clips", Json::parse(R"({"limit": 1e300})"), "limit must be a whole number."},
        {"recent_clips", Json::parse(R"({"limit": -9223372036854775808})"), ""},
        {"recent_clips", {{"kind", 3}}, "kind must be a string."},
        {"recent_clips", {{"kind", "Image"}}, "Unknown kind Image."},
        {"get_clip", {{"id", "X"}, {"include_image", 1}}, "No item with id X."},
        {"get_clip", {}, "id is required."},
        {"search_clips", {{"days", 0}}, "days must be at least 1."},
        {"search_clips", {{"days", 9223372036854775807LL}}, ""},
        {"search_clips", {{"pinboard", "  nowhere "}}, "No pinboard named nowhere. Use list_pinboards to see them."},
        // The first bad argument ends the call.
        {"search_clips", {{"kind", "bogus"}, {"limit", "x"}}, "Unknown kind bogus."},
    };
    for (const Row& row : rows) {
        const Json answer = call(reader, row.tool, row.arguments);
        // Success is recognised by a "clips" array, which get_clip does not answer with, so a
        // get_clip row that should succeed would need a different check.
        if (row.error.empty())
            EXPECT_TRUE(answer.contains("clips")) << row.tool << " " << row.arguments.dump() << " " << answer.dump();
        else
            EXPECT_EQ(message(answer), row.error) << row.tool << " " << row.arguments.dump();
    }
    // With an item that exists, the lookup passes and the same wrong include_image is now
    // reported.
    const Added item = add(ClipKind::text, "two");
    EXPECT_EQ(message(call(reader, "get_clip", {{"id", item.id.toStdString()}, {"include_image", 1}})),
              "include_image must be true or false.");
}

TEST_F(MCPToolsTest, SummariesCutLongTextsAndNameKinds) {
    // The ages rise from 10 to 60 seconds, so the answer lists the clips in the order they are
    // added here. A text of exactly 400 characters is still whole; 401 is the first length that
    // gets cut.
    const Added exact = add(ClipKind::text, QString(400, u'a'), 10);
    const Added longer = add(ClipKind::text, QString(401, u'b'), 20);
    // Stored as a text clip; the meta value alone makes the answer call it a color.
    const Added colour = add(ClipKind::text, "#ff8800", 30, [](ClipItem& c) { c.meta = QStringLiteral("color"); });
    // The blank line between the two paths must not turn into an empty file entry.
    const Added files = add(ClipKind::file, "/home/me/a b.txt\n\n/home/me/c.txt", 40);
    const Added link = add(ClipKind::link, "https://example.com/a/b", 50, [](ClipItem& c) { c.title = "Example"; });
    // No picture is written to disk for this clip, so its summary has to come from the store
    // alone.
    const Added image = add(ClipKind::image, "", 60, [](ClipItem& c) { c.blobPath = QStringLiteral("i.png"); });
    ASSERT_TRUE(store().saveOCR(image.clip.id, QString(301, u'o'), std::nullopt, QStringLiteral("i.png")));
    const Pinboard work = board("Work");
    pin(exact, work);

    const Json clips = call("search_clips").at("clips");
    // Stops the test here if clips are missing, since at() would throw on the indices below.
    ASSERT_EQ(clips.size(), 6u);
    // Comparing the whole object also proves what is absent: no "truncated" and no "title". The
    // time is 22:13:20 less 10 seconds.
    EXPECT_EQ(clips.at(0), Json({{"id", exact.id.toStdString()},
                                 {"kind", "text"},
                                 {"copied_at", "2023-11-14T22:13:10Z"},
                                 {"app", "Editor"},
                                 {"pinboard", "Work"},
                                 {"text", std::string(400, 'a')}}));
    // The ellipsis comes on top of the 400 characters that are kept.
    EXPECT_EQ(clips.at(1).at("text"), std::string(400, 'b') + "…");
    EXPECT_EQ(clips.at(1).at("truncated"), true);
    EXPECT_EQ(clips.at(2).at("kind"), "color");
    EXPECT_EQ(clips.at(3).at("files"), Json({"/home/me/a b.txt", "/home/me/c.txt"}));
    EXPECT_FALSE(clips.at(3).contains("text"));
    EXPECT_EQ(clips.at(4).at("url"), "https://example.com/a/b");
    EXPECT_EQ(clips.at(4).at("title"), "Example");
    // Text found in an image has its own, shorter bound of 300 and is cut without setting
    // "truncated".
    EXPECT_EQ(clips.at(5).at("text_in_image"), std::string(300, 'o') + "…");
    EXPECT_FALSE(clips.at(5).contains("truncated"));

    // get_clip hands out everything.
    const Json whole = call("get_clip", {{"id", longer.id.toStdString()}}).at("clip");
    // This is the clip whose summary was cut above.
    EXPECT_EQ(whole.at("text"), std::string(401, 'b'));
    EXPECT_FALSE(whole.contains("truncated"));
    EXPECT_EQ(call("get_clip", {{"id", image.id.toStdString()}}).at("clip").at("text_in_image"), std::string(301, 'o'));
}

TEST_F(MCPToolsTest, SearchAndRecentLimitsFiltersAndOrder) {
    const Pinboard work = board("Work");
    // The notes are 1000 to 1590 seconds old. With the color at 5 seconds and the ancient clip at
    // three days there are 62 clips, enough to reach the upper limit of 50.
    std::vector<Added> items;
    for (int i = 0; i < 60; ++i)
        items.push_back(add(ClipKind::text, QStringLiteral("note %1").arg(i), 1000 + i * 10));
    pin(items.at(3), work);
    const Added colour = add(ClipKind::text, "#123456", 5, [](ClipItem& c) { c.meta = QStringLiteral("color"); });
    const Added old = add(ClipKind::text, "ancient words", 3 * 86400);

    const Json newest = call("search_clips");
    // search_clips answers 20 clips by default, recent_clips 10.
    ASSERT_EQ(newest.at("clips").size(), 20u);
    EXPECT_EQ(ids(newest).at(0), colour.id.toStdString());
    // The color comes first and the notes follow from index 1, so note 3 stands at index 4.
    EXPECT_EQ(ids(newest).at(4), items.at(3).id.toStdString()); // pinboard items are part of the history
    // A limit outside the range is moved to its nearest end, 0 to 1 and 80 to 50, instead of being
    // refused.
    EXPECT_EQ(call("search_clips", {{"limit", 0}}).at("clips").size(), 1u);
    EXPECT_EQ(call("search_clips", {{"limit", 80}}).at("clips").size(), 50u);
    EXPECT_EQ(call("recent_clips").at("clips").size(), 10u);
    EXPECT_EQ(ids(call("search_clips", {{"kind", "color"}})), std::vector<std::string>{colour.id.toStdString()});
    // Names are trimmed and compared without regard to case.
    EXPECT_EQ(ids(call("recent_clips", {{"pinboard", " WORK "}})), std::vector<std::string>{items.at(3).id.toStdString()});
    // An empty app means no filter, whereas a name that matches no app leaves nothing.
    EXPECT_EQ(call("search_clips", {{"app", ""}, {"limit", 50}}).at("clips").size(), 50u);
    EXPECT_EQ(call("search_clips", {{"app", "Nothing"}}).at("clips").size(), 0u);

    // days replaces a date filter of the query: one day back from now.
    EXPECT_EQ(ids(call("search_clips", {{"query", "ancient"}})), std::vector<std::string>{old.id.toStdString()});
    // The clip is three days old, so @7d alone would find it and one day does not. In the next
    // call @today alone would miss it and four days finds it. Combining both filters instead of
    // replacing one would leave that second answer empty.
    EXPECT_TRUE(ids(call("search_clips", {{"query", "ancient @7d"}, {"days", 1}})).empty());
    EXPECT_EQ(ids(call("search_clips", {{"query", "ancient @today"}, {"days", 4}})),
              std::vector<std::string>{old.id.toStdString()});
}

TEST_F(MCPToolsTest, PinboardArgumentsResolveByIdThenName) {
    // The store itself accepts two names that differ only in case. Looking up "inbox" then has to
    // settle on the first, and the second can be reached by its id.
    const Pinboard first = board("Inbox");
    const Pinboard second = board("INBOX");
    const Pinboard named = board(first.uuid); // a pinboard whose name is another one's id
    const Added a = add(ClipKind::text, "a");
    const Added b = add(ClipKind::text, "b");
    const Added c = add(ClipKind::text, "c");
    pin(a, first);
    pin(b, second);
    pin(c, named);
    EXPECT_EQ(ids(call("recent_clips", {{"pinboard", "inbox"}})), std::vector<std::string>{a.id.toStdString()});
    EXPECT_EQ(ids(call("recent_clips", {{"pinboard", second.uuid.toStdString()}})),
              std::vector<std::string>{b.id.toStdString()});
    // This value is the id of the first pinboard and the name of the third. The id wins, so the
    // answer is clip a and not c.
    EXPECT_EQ(ids(call("recent_clips", {{"pinboard", first.uuid.toStdString()}})),
              std::vector<std::string>{a.id.toStdString()});
}

TEST_F(MCPToolsTest, GetClipImagesAreScaledAndReadOnlyFromTheBlobsFolder) {
    // Saving an image does not create missing folders, so the blobs folder must exist first.
    QDir().mkpath(store().blobsPath());
    // The longer side is brought down to 1024 and the ratio of 2 to 1 is kept, which gives 1024 by
    // 512.
    QImage picture(3000, 1500, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(store().blobsPath() + "/big.png"));
    // The copy outside is a readable picture, so when no image comes back the reason is where it
    // lies and not what it contains. The link sits inside the blobs folder but points out of it.
    ASSERT_TRUE(QFile::copy(store().blobsPath() + "/big.png", folder.path() + "/outside.png"));
    ASSERT_TRUE(QFile::link(folder.path() + "/outside.png", store().blobsPath() + "/link.png"));
    const auto image = [&](const QString& blob) {
        return add(ClipKind::image, "", 10, [&](ClipItem& c) { c.blobPath = blob; });
    };
    const Added big = image("big.png");
    const Added gone = image("gone.png");
    const Added escaping = image("../outside.png");
    const Added linked = image("link.png");
    const Added text = add(ClipKind::text, "words");

    bool changed = false;
    const MCPTools reader = tools();
    // Called directly because the fixture's call() would drop the image.
    const MCPToolOutput output = reader.call("get_clip", {{"id", big.id.toStdString()}, {"include_image", true}}, changed);
    ASSERT_TRUE(output.image.has_value());
    const QImage scaled = QImage::fromData(*output.image, "PNG");
    EXPECT_EQ(scaled.size(), QSize(1024, 512));
    EXPECT_FALSE(changed);
    // The file exists, but an image is sent only on request.
    EXPECT_FALSE(reader.call("get_clip", {{"id", big.id.toStdString()}}, changed).image);
    // A missing file, a path leading out of the folder, a link leading out of it and a clip
    // without a picture all give the same result: no image, yet the clip itself is still answered.
    for (const Added& item : {gone, escaping, linked, text}) {
        const MCPToolOutput none = reader.call("get_clip", {{"id", item.id.toStdString()}, {"include_image", true}}, changed);
        EXPECT_FALSE(none.image.has_value()) << item.clip.blobPath.value_or("").toStdString();
        EXPECT_TRUE(none.json.contains("clip"));
    }
}

TEST_F(MCPToolsTest, PolicyHidesWhatCaptureWouldHide) {
    const Pinboard a = board("A");
    const Pinboard b = board("B");
    const Added plain = add(ClipKind::text, "ordinary words");
    const Added vault = add(ClipKind::text, "from the vault", 100,
                            [](ClipItem& c) { c.sourceBundleID = QStringLiteral("org.keepassxc.KeePassXC"); });
    // Its text contains "source", but the rule for that word is bound to one app. A clip without a
    // source matches neither that rule nor the excluded apps, so it stays visible.
    const Added noSource = add(ClipKind::text, "no source", 100, [](ClipItem& c) { c.sourceBundleID.reset(); });
    // Its own text is empty; only the words read from the picture give a reason to hide it.
    const Added secretImage = add(ClipKind::image, "", 100, [](ClipItem& c) { c.blobPath = QStringLiteral("s.png"); });
    ASSERT_TRUE(store().saveOCR(secretImage.clip.id, QString::fromStdString("token " + credential), std::nullopt,
                                QStringLiteral("s.png")));
    // Only the title matches the apollo rule, so titles must be checked too.
    const Added titled = add(ClipKind::text, "body", 100, [](ClipItem& c) { c.title = QStringLiteral("project apollo"); });
    const Added terminal = add(ClipKind::text, "ls -la", 100,
                               [](ClipItem& c) { c.sourceBundleID = QStringLiteral("org.gnome.Terminal"); });
    // Stays visible because the expression "secret" is matched with its case, unlike the plain
    // pattern APOLLO.
    const Added shouting = add(ClipKind::text, "SECRET plan");
    // Expressions look at the first 65,536 code units only; plain patterns anywhere.
    const Added longNeedle = add(ClipKind::text, QString(70000, u'x') + "needle");
    const Added longHaystack = add(ClipKind::text, QString(70000, u'x') + "haystack");
    const Added concealed = add(ClipKind::text, "hush", 100, {}, true);
    const Added inA = add(ClipKind::text, "in a");
    const Added inB = add(ClipKind::text, "in b");
    pin(inA, a);
    pin(inB, b);

    // Without an app a rule applies to clips from anywhere; an empty pattern with an app covers
    // everything from that app.
    const auto rule = [](QString pattern, bool regex, std::optional<QString> app, bool enabled = true,
                         CaptureRule::Action action = CaptureRule::Ignore{}) {
        CaptureRule r;
        r.id = QUuid::createUuid();
        r.name = pattern;
        r.pattern = pattern;
        r.isRegex = regex;
        r.appBundleID = app;
        r.isEnabled = enabled;
        r.action = action;
        return r;
    };
    // The excluded apps come from a registered default and the rules from a stored value, so
    // fromSettings() has to honour both.
    UserDefaults settings;
    settings.registerDefaults({{"excludedApps", QVariantList{QStringLiteral("org.keepassxc.KeePassXC")}}});
    settings.set("captureRules",
                 CaptureRule::encode({rule("  APOLLO ", false, std::nullopt),
                                      rule("", false, QStringLiteral("org.gnome.Terminal")),
                                      rule("", false, QStringLiteral("org.example.Editor"), false),
                                      rule("ordinary", false, std::nullopt, true, CaptureRule::RouteToPinboard{a.uuid}),
                                      rule("([unclosed", true, std::nullopt),
                                      rule("secret", true, std::nullopt),
                                      rule("needle", true, std::nullopt),
                                      rule("haystack", false, std::nullopt),
                                      rule("words", false, QStringLiteral("org.example.Other")),
                                      rule("source", false, QStringLiteral("org.example.Editor"))}));
    const MCPPolicy base = MCPPolicy::fromSettings(settings);
    // Of the ten rules, the disabled one and the one that routes to a pinboard are left out. The
    // unclosed expression keeps its place as the third of the remaining eight.
    EXPECT_EQ(base.compiledIgnoreRules.size(), 8);
    EXPECT_FALSE(base.compiledIgnoreRules.at(2).regex); // does not compile, never matches

    // Collected as a set, since only visibility matters here and not order.
    const auto visibleIDs = [&](const MCPPolicy& policy) {
        const std::vector<std::string> found = ids(call(tools(policy), "search_clips", {{"limit", 50}}));
        return std::set<std::string>(found.begin(), found.end());
    };
    const auto set = [](std::initializer_list<Added> items) {
        std::set<std::string> out;
        for (const Added& item : items)
            out.insert(item.id.toStdString());
        return out;
    };
    // Six of the twelve clips are visible and the loop below covers the other six. The disabled
    // rule would have hidden nearly all of these, as Editor is the default source of add().
    EXPECT_EQ(visibleIDs(base), set({plain, noSource, shouting, longNeedle, inA, inB}));
    // The same item is refused by id, like one that does not exist.
    for (const Added& hidden : {vault, secretImage, titled, terminal, longHaystack, concealed})
        EXPECT_EQ(message(call(tools(base), "get_clip", {{"id", hidden.id.toStdString()}})),
                  "No item with id " + hidden.id.toStdString() + ".");

    MCPPolicy noSecrets = base;
    noSecrets.ignoreSecrets = false;
    EXPECT_TRUE(visibleIDs(noSecrets).count(secretImage.id.toStdString()));

    MCPPolicy onlyA = base;
    onlyA.pinboardScope = QSet<QString>{a.uuid};
    // A scope also removes clips that are in no pinboard, not just those in other ones.
    EXPECT_EQ(visibleIDs(onlyA), set({inA}));
    onlyA.pinboardScope = QSet<QString>{QStringLiteral("deleted-pinboard")};
    EXPECT_TRUE(visibleIDs(onlyA).empty());
    // An empty scope is not the same as no scope: it lets nothing through, and the list of
    // pinboards is empty as well.
    onlyA.pinboardScope = QSet<QString>{};
    EXPECT_TRUE(visibleIDs(onlyA).empty());
    EXPECT_EQ(call(tools(onlyA), "list_pinboards"), Json({{"pinboards", Json::array()}}));
}

TEST_F(MCPToolsTest, ListPinboardsCountsWhatTheClientMaySee) {
    const Pinboard work = board("Work");
    const Pinboard hidden = board("Hidden");
    const Pinboard empty = board("Empty");
    // Work holds three clips, one of them with the credential, so two are counted. Hidden holds a
    // concealed clip and one from an excluded app, so it is listed with zero. The last clip is in
    // no pinboard and is counted nowhere.
    pin(add(ClipKind::text, "one"), work);
    pin(add(ClipKind::text, "two"), work);
    pin(add(ClipKind::text, QString::fromStdString(credential)), work);
    pin(add(ClipKind::text, "hush", 100, {}, true), hidden);
    pin(add(ClipKind::text, "vault", 100, [](ClipItem& c) { c.sourceBundleID = QStringLiteral("pw"); }), hidden);
    add(ClipKind::text, "history only");

    MCPPolicy policy;
    policy.excludedApps = {QStringLiteral("pw")};
    const Json expected = {{"pinboards",
                            {{{"id", work.uuid.toStdString()}, {"name", "Work"}, {"items", 2}},
                             {{"id", hidden.uuid.toStdString()}, {"name", "Hidden"}, {"items", 0}},
                             {{"id", empty.uuid.toStdString()}, {"name", "Empty"}, {"items", 0}}}}};
    EXPECT_EQ(call(tools(policy), "list_pinboards"), expected);
    // The clip with the credential now counts, which makes three.
    policy.ignoreSecrets = false;
    EXPECT_EQ(call(tools(policy), "list_pinboards").at("pinboards").at(0).at("items"), 3);
    // Pinboards outside the scope disappear from the list instead of showing a count of zero.
    policy.pinboardScope = QSet<QString>{empty.uuid};
    EXPECT_EQ(call(tools(policy), "list_pinboards").at("pinboards").size(), 1u);
}

TEST_F(MCPToolsTest, CreateTextClip) {
    const Pinboard a = board("A");
    EXPECT_EQ(message(call("create_text_clip")), "text is required.");
    EXPECT_EQ(message(call("create_text_clip", {{"text", " \n\t "}})), "text is empty.");
    EXPECT_EQ(message(call("create_text_clip", {{"text", std::string(200001, 'x')}})),
              "text is longer than 200,000 characters.");
    // Characters, not code units: 200,000 flags of two code points each still fit.
    std::string flags;
    // Each flag is one visible character made of two code points, four UTF-16 units or eight UTF-8
    // bytes. The whole text is 1.6 million bytes long and must still count as 200,000.
    for (int i = 0; i < 200000; ++i)
        flags += "\U0001F1E9\U0001F1EA";
    EXPECT_TRUE(call("create_text_clip", {{"text", flags}}).contains("clip"));

    bool changed = false;
    // The local variable hides the static function of the same name, even within its own
    // initialiser, so the class name is needed.
    const MCPTools writer = tools(MCPStoreTest::writer());
    const Json made = writer.call("create_text_clip", {{"text", "  spaced  "}, {"title", "  Name "}}, changed).json;
    EXPECT_TRUE(changed);
    const Json clip = made.at("clip");
    // The text keeps its outer blanks, while the title is trimmed. The app shown is the client
    // name from the policy, and the time is the fixed clock.
    EXPECT_EQ(clip.at("text"), "  spaced  ");
    EXPECT_EQ(clip.at("title"), "Name");
    EXPECT_EQ(clip.at("app"), "Claude Code");
    EXPECT_EQ(clip.at("copied_at"), "2023-11-14T22:13:20Z");
    const std::optional<ClipItem> stored = store().clipByUUID(QString::fromStdString(clip.at("id")));
    ASSERT_TRUE(stored);
    // The stored source is this application's own id, although clients are shown the client name.
    EXPECT_EQ(stored->sourceBundleID, ActiveAppTracker::ownBundleID());

    // The kind is worked out from the text, without the caller asking for it.
    EXPECT_EQ(call("create_text_clip", {{"text", "#00ff00"}}).at("clip").at("kind"), "color");
    const Json pinned = call("create_text_clip", {{"text", "filed"}, {"pinboard", "a"}}).at("clip");
    EXPECT_EQ(pinned.at("pinboard"), "A");

    MCPPolicy limited = MCPStoreTest::writer();
    limited.pinboardScope = QSet<QString>{a.uuid};
    // A clip without a pinboard would lie outside the scope, so the client has to choose one.
    EXPECT_EQ(message(call(tools(limited), "create_text_clip", {{"text", "x"}})),
              "Access is limited to some pinboards; choose one with the pinboard argument.");
    EXPECT_EQ(call(tools(limited), "create_text_clip", {{"text", "x"}, {"pinboard", "A"}}).at("clip").at("pinboard"), "A");
    const Pinboard b = board("B");
    // B exists, but outside the scope it is answered exactly like a name that does not.
    EXPECT_EQ(message(call(tools(limited), "create_text_clip", {{"text", "x"}, {"pinboard", "B"}})),
              "No pinboard named B. Use list_pinboards to see them.");
    (void)b;
}

// Texts and names at, under and over their bounds; one far over is refused without being counted to its end.
TEST_F(MCPToolsTest, WriteToolsBoundTheirTexts) {
    const std::string tooLongText = "text is longer than 200,000 characters.";
    const std::string tooLongTitle = "title is longer than 1,000 characters.";
    const std::string tooLongName = "name is longer than 80 characters.";
    struct Case {
        const char* what;
        const char* tool;
        Json arguments;
        std::string failure; // empty: it succeeds
    };
    // Every text that is accepted differs from the others, because equal texts could merge and
    // upset the count at the end. The title with blanks is 1,003 characters as sent and 1,000 once
    // trimmed, so the bound applies after trimming.
    const std::vector<Case> cases = {
        {"text one under", "create_text_clip", {{"text", std::string(199'999, 'u')}}, ""},
        {"text at the limit", "create_text_clip", {{"text", std::string(200'000, 'l')}}, ""},
        {"text one over", "create_text_clip", {{"text", std::string(200'001, 'o')}}, tooLongText},
        {"a 30 MB text", "create_text_clip", {{"text", std::string(30'000'000, 'x')}}, tooLongText},
        {"title one under", "create_text_clip", {{"text", "t1"}, {"title", std::string(999, 'u')}}, ""},
        {"title at the limit, blanks around it", "create_text_clip",
         {{"text", "t2"}, {"title", "  " + std::string(1'000, 'l') + "\n"}}, ""},
        {"title one over", "create_text_clip", {{"text", "t3"}, {"title", std::string(1'001, 'o')}}, tooLongTitle},
        {"name one under", "create_pinboard", {{"name", std::string(79, 'u')}}, ""},
        {"name of a million characters", "create_pinboard", {{"name", std::string(1'000'000, 'n')}}, tooLongName},
    };
    const int clips = store().totalClipCount();
    int made = 0;
    for (const Case& c : cases) {
        const Json answer = call(c.tool, c.arguments);
        EXPECT_EQ(message(answer), c.failure.empty() ? "(no error)" : c.failure) << c.what;
        // Counts the clips that should have been stored, four in this table; a pinboard that is
        // created adds none.
        made += c.failure.empty() && std::string(c.tool) == "create_text_clip";
    }
    // Also proves that a refused text leaves nothing behind in the store.
    EXPECT_EQ(store().totalClipCount(), clips + made);
}

TEST_F(MCPToolsTest, CreateTextClipMergesOnlyWithItemsItMayTouch) {
    const Pinboard a = board("A");
    // add() mixes the uuid into the fingerprint, so its clips never match a text sent later. Here
    // the fingerprint comes from the text alone, which lets the tool find the clip as a duplicate.
    // It is set before the caller's own adjustment runs.
    const auto plain = [&](const QString& text, const std::function<void(ClipItem&)>& adjust = {},
                           bool concealed = false) {
        return add(ClipKind::text, text, 5000, [&](ClipItem& c) {
            c.fingerprint = Fingerprint::text(text);
            if (adjust)
                adjust(c);
        }, concealed);
    };
    const Added history = plain("same in history");
    const Added inA = plain("same in A");
    pin(inA, a);
    const Added concealed = plain("same concealed", {}, true);
    const Added vault = plain("same in vault", [](ClipItem& c) { c.sourceBundleID = QStringLiteral("pw"); });
    MCPPolicy policy = MCPStoreTest::writer();
    policy.excludedApps = {QStringLiteral("pw")};
    const MCPTools writer = tools(policy);
    const auto create = [&](const std::string& text, std::optional<std::string> pinboard = std::nullopt) {
        Json arguments = {{"text", text}};
        if (pinboard)
            arguments["pinboard"] = *pinboard;
        // A refused call has no "clip", so at() throws and the test fails instead of comparing an
        // empty id.
        return QString::fromStdString(call(writer, "create_text_clip", arguments).at("clip").at("id"));
    };
    const int before = store().totalClipCount();

    EXPECT_EQ(create("same in history"), history.id); // refreshed and moved to the top
    EXPECT_EQ(ids(call(writer, "recent_clips", {{"limit", 1}})).at(0), history.id.toStdString());
    // Naming a pinboard files the existing clip there instead of making a second one.
    EXPECT_EQ(create("same in history", "A"), history.id);
    EXPECT_EQ(store().clipByUUID(history.id)->pinboardID, a.id);
    EXPECT_EQ(store().totalClipCount(), before);

    // Without a pinboard argument the text gets a new clip and the filed one stays where it is.
    // Once A is named, the filed clip is the one reused.
    EXPECT_NE(create("same in A"), inA.id);
    EXPECT_EQ(store().clipByUUID(inA.id)->pinboardID, a.id);
    EXPECT_EQ(create("same in A", "A"), inA.id);
    // Clips the policy hides are never merged with, so the client gets a new id in both cases.
    EXPECT_NE(create("same concealed"), concealed.id);
    EXPECT_NE(create("same in vault"), vault.id);
    // A merge would have moved this time forward by 5,000 seconds to now.
    EXPECT_EQ(store().clipByUUID(vault.id)->createdAt, vault.clip.createdAt);
    // The three new clips are the second copies of the texts in A, concealed and in the vault.
    EXPECT_EQ(store().totalClipCount(), before + 3);
}

TEST_F(MCPToolsTest, CreatePinboardAndAddToPinboard) {
    const Pinboard work = board("Work");
    EXPECT_EQ(message(call("create_pinboard")), "name is required.");
    EXPECT_EQ(message(call("create_pinboard", {{"name", "   "}})), "name is empty.");
    EXPECT_EQ(message(call("create_pinboard", {{"name", std::string(81, 'n')}})), "name is longer than 80 characters.");
    // 84 characters as sent, but 80 after trimming, which is just allowed.
    EXPECT_EQ(call("create_pinboard", {{"name", "  " + std::string(80, 'n') + "  "}}).at("created"), true);
    // The answer gives the name as stored, not as typed.
    EXPECT_EQ(call("create_pinboard", {{"name", " WORK "}}),
              Json({{"pinboard", {{"id", work.uuid.toStdString()}, {"name", "Work"}}}, {"created", false}}));
    const Json made = call("create_pinboard", {{"name", " Ideas "}});
    EXPECT_EQ(made.at("pinboard").at("name"), "Ideas");
    EXPECT_EQ(made.at("created"), true);

    MCPPolicy limited = MCPStoreTest::writer();
    limited.pinboardScope = QSet<QString>{work.uuid};
    // An existing pinboard within the scope is still answered, since nothing has to be created.
    // Ideas exists too, but outside the scope, so the request is refused as a new one.
    EXPECT_EQ(call(tools(limited), "create_pinboard", {{"name", "work"}}).at("created"), false);
    EXPECT_EQ(message(call(tools(limited), "create_pinboard", {{"name", "Ideas"}})),
              "Access is limited to some pinboards, so new pinboards can't be created.");

    const Added item = add(ClipKind::text, "movable");
    const Added hidden = add(ClipKind::text, "hush", 100, {}, true);
    EXPECT_EQ(message(call("add_to_pinboard")), "id is required.");
    EXPECT_EQ(message(call("add_to_pinboard", {{"id", item.id.toStdString()}})), "pinboard is required.");
    // A concealed clip is reported as missing, so it can't be moved by an id known from elsewhere.
    EXPECT_EQ(message(call("add_to_pinboard", {{"id", hidden.id.toStdString()}, {"pinboard", "Work"}})),
              "No item with id " + hidden.id.toStdString() + ".");
    EXPECT_EQ(call("add_to_pinboard", {{"id", item.id.toStdString()}, {"pinboard", "ideas"}}),
              Json({{"clip", {{"id", item.id.toStdString()}, {"pinboard", "Ideas"}}}}));
    // A clip is in one pinboard at a time, so this second call takes it out of Ideas. The store is
    // read afterwards to confirm what the answer claims.
    EXPECT_EQ(call("add_to_pinboard", {{"id", item.id.toStdString()}, {"pinboard", "work"}}).at("clip").at("pinboard"),
              "Work");
    EXPECT_EQ(store().clipByUUID(item.id)->pinboardID, work.id);
}
