/*
 * Builds the list of completions offered while a filter token is typed, and the text each one
 * writes when chosen. The typed body is lowered once; a body starting with "app:", "pin:" or
 * "device:" gets completions of that sort alone, while any other body is tried against kinds,
 * colour, dates, pinboards, devices and applications in that order. Each hit becomes a suggestion
 * whose payload searchToken turns into a token that SearchParser::parse can read back.
 */
#include "core/search/FilterSuggestions.h"

#include "core/ColorValue.h"
#include "core/L10n.h"
#include "core/search/SearchParser.h"
#include "core/search/SearchText.h"

using SearchText::lowered;

namespace {

// The raw value goes into the suggestion's id, the label is the English text handed to L10n::t,
// and the symbol names its icon.
struct KindEntry {
    ClipKind kind;
    const char* rawValue;
    const char* label;
    const char* symbol;
};

// The order here is the order in which the kinds are offered.
const KindEntry kindEntries[] = {
    {ClipKind::text, "text", "Text", "text.alignleft"}, {ClipKind::richText, "richText", "Rich Text", "textformat"},
    {ClipKind::image, "image", "Image", "photo"},       {ClipKind::file, "file", "File", "doc"},
    {ClipKind::link, "link", "Link", "link"},
};

struct DateEntry {
    const char* token;
    const char* label;
};

// The tokens are written into the search text as they stand, so each must be one that the parser's
// date reading accepts; the label is for display and matching.
const DateEntry dateEntries[] = {
    {"today", "Today"},
    {"yesterday", "Yesterday"},
    {"7d", "Last 7 Days"},
    {"30d", "Last 30 Days"},
};

// q must already be lowered, since only the words are lowered here. An empty q would match at the
// first word.
bool anyBeginsWith(const QStringList& words, const QString& q) {
    for (const QString& w : words)
        if (lowered(w).startsWith(q))
            return true;
    return false;
}

// Localised label, lowered, contains q.
bool labelContains(const char* english, const QString& q) {
    return lowered(L10n::t(QString::fromUtf8(english))).contains(q);
}

// A token ends at white space, so a name with blanks has to be joined: "My Board" becomes
// "My_Board". The parser turns the underscores back into blanks.
QString blanksAsUnderscores(QString text) {
    return text.replace(u' ', u'_');
}

FilterSuggestion kindSuggestion(const KindEntry& e) {
    return {QStringLiteral("kind-") + QString::fromUtf8(e.rawValue),
            L10n::t(QString::fromUtf8(e.label)),
            std::nullopt,
            QString::fromUtf8(e.symbol),
            ClipKinds::fallbackColor(e.kind),
            FilterSuggestion::Payload::forKind(e.kind)};
}

// The bundle id makes the suggestion's id, so two applications of the same name stay apart, but
// the token carries the name.
FilterSuggestion appSuggestion(const SourceApp& app) {
    return {
        QStringLiteral("app-") + app.bundleID,      app.name, QString::number(app.count), std::nullopt, std::nullopt,
        FilterSuggestion::Payload::forApp(app.name)};
}

FilterSuggestion pinboardSuggestion(const Pinboard& pinboard) {
    return {QStringLiteral("pin-") + pinboard.uuid,
            pinboard.name,
            std::nullopt,
            std::nullopt,
            PinboardPalette::color(pinboard.colorIndex),
            FilterSuggestion::Payload::forToken(QStringLiteral("pin:") + blanksAsUnderscores(pinboard.name))};
}

// v must be lowered. An empty v lets every application through, which is how "@app:" alone lists
// them all.
bool appMatches(const SourceApp& app, const QString& v) {
    return v.isEmpty() || lowered(app.name).contains(v) || lowered(app.bundleID).contains(v);
}

QList<FilterSuggestion> deviceSuggestions(const QString& q) {
    QList<FilterSuggestion> out;
    // The label names this computer in Linux wording; the token words stay those of the search language.
    if (q.isEmpty() || anyBeginsWith(SearchParser::thisComputerAliases(), q) || labelContains("This Computer", q))
        out.append({QStringLiteral("device-thisMac"), L10n::t(QStringLiteral("This Computer")), std::nullopt,
                    QStringLiteral("laptopcomputer"), std::nullopt,
                    FilterSuggestion::Payload::forToken(QStringLiteral("device:this"))});
    // Tested apart from the entry above, so one q can bring up both.
    if (q.isEmpty() || anyBeginsWith(SearchParser::otherDeviceAliases(), q) || labelContains("Other Devices", q))
        out.append({QStringLiteral("device-otherDevices"), L10n::t(QStringLiteral("Other Devices")), std::nullopt,
                    QStringLiteral("icloud"), std::nullopt,
                    FilterSuggestion::Payload::forToken(QStringLiteral("device:other"))});
    return out;
}

} // namespace

QString FilterSuggestion::Payload::searchToken() const {
    switch (type) {
    case Type::kind:
        // The first alias stands for the kind, so ClipKind::richText writes "@rich".
        return u'@' + SearchParser::searchAliases(kind).first();
    case Type::app:
        return QStringLiteral("@app:") + blanksAsUnderscores(value);
    case Type::token:
        return u'@' + value;
    }
    return {};
}

namespace SearchParser {

QList<FilterSuggestion> suggestions(const QString& body, const QList<SourceApp>& apps,
                                    const QList<Pinboard>& pinboards) {
    const QString q = lowered(body);
    QList<FilterSuggestion> out;

    // A typed prefix settles the sort of filter, so this branch returns even when nothing matches
    // rather than falling through to the general list.
    if (q.startsWith(u"app:")) {
        const QString v = q.mid(4);
        for (const SourceApp& app : apps)
            if (appMatches(app, v))
                out.append(appSuggestion(app));
        return out;
    }
    if (q.startsWith(u"pin:")) {
        const QString v = q.mid(4);
        for (const Pinboard& pinboard : pinboards)
            if (v.isEmpty() || lowered(pinboard.name).contains(v))
                out.append(pinboardSuggestion(pinboard));
        return out;
    }
    if (q.startsWith(u"device:"))
        return deviceSuggestions(q.mid(7));

    for (const KindEntry& e : kindEntries)
        if (q.isEmpty() || anyBeginsWith(searchAliases(e.kind), q) || labelContains(e.label, q))
            out.append(kindSuggestion(e));

    if (q.isEmpty() || anyBeginsWith(colorAliases(), q) || labelContains("Color", q))
        out.append({QStringLiteral("color"), L10n::t(QStringLiteral("Color")), std::nullopt,
                    QStringLiteral("paintpalette"), ColorValue::filterTint(),
                    FilterSuggestion::Payload::forToken(QStringLiteral("color"))});

    // The token is matched from its start and the label anywhere, so "7" finds "7d" and, with
    // English labels, "last" finds both spans of days.
    for (const DateEntry& e : dateEntries) {
        const QString token = QString::fromUtf8(e.token);
        if (q.isEmpty() || token.startsWith(q) || labelContains(e.label, q))
            out.append({QStringLiteral("date-") + token, L10n::t(QString::fromUtf8(e.label)), std::nullopt,
                        QStringLiteral("calendar"), std::nullopt, FilterSuggestion::Payload::forToken(token)});
    }

    // With nothing typed yet the pinboards are left out; they appear once a letter matches or
    // after "pin:".
    if (!q.isEmpty())
        for (const Pinboard& pinboard : pinboards)
            if (lowered(pinboard.name).contains(q))
                out.append(pinboardSuggestion(pinboard));

    // Any beginning of the word "device" offers both device filters, hence the empty argument. The
    // device aliases themselves, such as "local", are tried only after "device:".
    if (q.isEmpty() || QStringLiteral("device").startsWith(q))
        out.append(deviceSuggestions(QString()));

    for (const SourceApp& app : apps)
        if (appMatches(app, q))
            out.append(appSuggestion(app));
    return out;
}

} // namespace SearchParser
