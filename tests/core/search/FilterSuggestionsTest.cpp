/*
 * Checks which filter suggestions a typed text brings up, in which order, and that their search
 * tokens can be parsed again. The tests pass the text with lists of apps and pinboards to
 * SearchParser::suggestions and compare ids, labels or tokens. One test parses the tokens back
 * into a query. The last switches the shared language setting and has to reset it for whatever
 * runs next.
 */
#include "core/search/FilterSuggestions.h"
#include "core/search/SearchParser.h"

#include "core/L10n.h"

#include <gtest/gtest.h>

namespace {

// Bundle id, name and clip count. They return in the suggestion as its id, "app-code", its label
// and its detail.
const QList<SourceApp> apps = {
    {"com.apple.Safari", "Safari", 12},
    {"code", "Visual Studio Code", 7},
    {"org.mozilla.firefox", "Firefox", 3},
    {"com.apple.mail", "Mail", 1},
};

const QList<Pinboard> pinboards = {
    {1, "Work", 0, 2, "u-work"},
    {2, "Images", 1, 9, "u-img"},
    {3, "Network", 2, -1, "u-net"},
};

QStringList ids(const QList<FilterSuggestion>& list) {
    QStringList out;
    for (const auto& s : list)
        out.append(s.id);
    return out;
}

TEST(FilterSuggestions, ListsPerBody) {
    const QStringList everyApp = {"app-com.apple.Safari", "app-code", "app-org.mozilla.firefox", "app-com.apple.mail"};
    const QStringList base = {"kind-text", "kind-richText", "kind-image",     "kind-file",
                              "kind-link", "color",         "date-today",     "date-yesterday",
                              "date-7d",   "date-30d",      "device-thisMac", "device-otherDevices"};
    // Order counts. An empty body lists the fixed entries and the apps but no pinboards. Clip
    // counts are not searched: 7 finds a date range, not the app with 7 clips. A match may lie
    // inside a word, as wor in Network. Without its prefix mac finds nothing, while device:mac
    // finds one entry.
    const std::vector<std::pair<QString, QStringList>> table = {
        {"", base + everyApp},
        {"im", {"kind-image", "pin-u-img"}},
        {"7", {"date-7d"}},
        {"3", {"date-30d"}},
        {"dev", {"device-thisMac", "device-otherDevices"}},
        {"mac", {}},
        {"device:mac", {"device-thisMac"}},
        {"device:", {"device-thisMac", "device-otherDevices"}},
        {QStringLiteral("DEVICE:其"), {"device-otherDevices"}},
        {"pin:", {"pin-u-work", "pin-u-img", "pin-u-net"}},
        {"pin:wor", {"pin-u-work", "pin-u-net"}},
        {"app:com.apple", {"app-com.apple.Safari", "app-com.apple.mail"}},
        {"app:", everyApp},
        {"col", {"color"}},
        {QStringLiteral("颜"), {"color"}},
        {"rich", {"kind-richText"}},
        {"tex", {"kind-text", "kind-richText"}},
        {"fi", {"kind-file", "app-org.mozilla.firefox"}},
        {"y", {"date-today", "date-yesterday", "date-7d", "date-30d"}},
        {"zzz", {}},
    };
    for (const auto& [body, expected] : table)
        EXPECT_EQ(ids(SearchParser::suggestions(body, apps, pinboards)), expected) << body.toStdString();
}

TEST(FilterSuggestions, EntriesCarryTheirLookAndToken) {
    const auto all = SearchParser::suggestions("", apps, pinboards);
    // A missing id is reported as a failure and yields a default entry, so the checks after it
    // still run.
    auto find = [&](const QString& id) {
        for (const auto& s : all)
            if (s.id == id)
                return s;
        ADD_FAILURE() << id.toStdString();
        return FilterSuggestion{};
    };
    const FilterSuggestion rich = find("kind-richText");
    EXPECT_EQ(rich.label, "Rich Text");
    EXPECT_EQ(rich.symbol, QString("textformat"));
    EXPECT_EQ(rich.color, QColor::fromRgbF(0, 0.72f, 0.86f));
    EXPECT_EQ(rich.payload.searchToken(), "@rich");

    const FilterSuggestion code = find("app-code");
    EXPECT_EQ(code.label, "Visual Studio Code");
    EXPECT_EQ(code.detail, QString("7"));
    // The token carries the name, not the bundle id, with underscores for spaces so that it stays
    // one word in a query.
    EXPECT_EQ(code.payload.searchToken(), "@app:Visual_Studio_Code");

    EXPECT_EQ(find("date-30d").payload.searchToken(), "@30d");
    EXPECT_EQ(find("device-thisMac").payload.searchToken(), "@device:this");
    EXPECT_EQ(find("color").payload.searchToken(), "@color");

    const auto pins = SearchParser::suggestions("pin:", apps, {{5, "My Snippets", 0, 9, "u5"}});
    ASSERT_EQ(pins.size(), 1);
    EXPECT_EQ(pins[0].color, PinboardPalette::color(1));
    EXPECT_EQ(pins[0].payload.searchToken(), "@pin:My_Snippets");

    // Each written token reads back as the filter it names.
    const SearchQuery q =
        SearchParser::parse(code.payload.searchToken() + " " + pins[0].payload.searchToken() + " " +
                            rich.payload.searchToken() + " " + find("device-otherDevices").payload.searchToken());
    // The parser has turned the underscores back into spaces, so the full name returns.
    EXPECT_EQ(q.apps, QStringList{"Visual Studio Code"});
    EXPECT_EQ(q.pinboards, QStringList{"My Snippets"});
    EXPECT_EQ(q.kinds, std::set<ClipKind>{ClipKind::richText});
    EXPECT_EQ(q.device, DeviceScope::otherDevices);
}

TEST(FilterSuggestions, TranslatedLabelsAreSearchedToo) {
    L10n::setPreferredLanguagesOverride(QStringList{QStringLiteral("de-DE")});
    const auto image = SearchParser::suggestions("bild", {}, {});
    const auto today = SearchParser::suggestions("heut", {}, {});
    const auto devices = SearchParser::suggestions("device:ger", {}, {});
    // Reset before the first check, since a failed ASSERT would otherwise leave German active. The
    // entries keep the text they were built with, so the label checked below is still German.
    L10n::setPreferredLanguagesOverride(QStringList{QStringLiteral("en-US")});

    EXPECT_EQ(ids(image), QStringList{"kind-image"});
    ASSERT_EQ(image.size(), 1);
    EXPECT_EQ(image[0].label, "Bild");
    // Only the label is translated; the token stays the same in German.
    EXPECT_EQ(image[0].payload.searchToken(), "@image");
    EXPECT_EQ(ids(today), QStringList{"date-today"});
    EXPECT_EQ(ids(devices), QStringList{"device-otherDevices"});
}

} // namespace
