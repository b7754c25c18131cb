/*
 * Derives search terms, filter suggestions and filter pills from the text of the search field, and
 * rewrites that text when a suggestion is picked or a pill removed. The text is the only record of
 * the filters: pills are worked out from its words on each call, and removing one writes a new
 * text. Changes to the text lead to a delayed refresh, with one ticket current at a time, while
 * ending a search refreshes at once.
 */
#include "core/Clock.h"
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "model/AppModel.h"

#include <QPointer>
#include <memory>

#include <unicode/calendar.h>

namespace {

// Words of a text split at any whitespace, empty pieces dropped.
QStringList words(const QString& text) {
    QStringList result;
    QString current;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                result << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        result << current;
    return result;
}

bool endsWithBlank(const QString& text) {
    return !text.isEmpty() && text.back().isSpace();
}

QString blanksFromUnderscores(QString text) {
    return text.replace(u'_', u' ');
}

struct KindLook {
    ClipKind kind;
    const char* label;
    const char* symbol;
};
constexpr KindLook kindLooks[] = {
    {ClipKind::text, "Text", "text.alignleft"}, {ClipKind::richText, "Rich Text", "textformat"},
    {ClipKind::image, "Image", "photo"},        {ClipKind::file, "File", "doc"},
    {ClipKind::link, "Link", "link"},
};

bool isDateWord(const QString& lowerBody, Date now) {
    QString value = lowerBody;
    // The prefix is optional: a word is tested the same way with or without "date:".
    if (value.startsWith(QStringLiteral("date:")))
        value = value.mid(5);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    // Without a calendar the word cannot be tested as a date, and classify gives it the general
    // pill.
    if (U_FAILURE(status) || !calendar)
        return false;
    return SearchParser::dateRange(value, now, *calendar).has_value();
}

// The pill of one filter word (its body is the word without "@").
void classify(const QString& body, Date now, QString& label, QString& symbol) {
    // Prefixes are matched on the lowercase copy, but labels are cut from the original to keep its
    // capitals: "App:My_Editor" becomes "My Editor". The first matching test wins, so a word that
    // is also a kind alias is never shown as a date.
    const QString lower = body.toLower();
    if (lower.startsWith(QStringLiteral("app:"))) {
        label = blanksFromUnderscores(body.mid(4));
        symbol = QStringLiteral("app.fill");
        return;
    }
    if (lower.startsWith(QStringLiteral("pin:"))) {
        label = blanksFromUnderscores(body.mid(4));
        symbol = QStringLiteral("pin.fill");
        return;
    }
    if (lower.startsWith(QStringLiteral("device:"))) {
        // "This Mac" in the original wording; the string tables say "This Computer".
        label = lower.contains(QStringLiteral("other")) ? L10n::t(QStringLiteral("Other Devices"))
                                                        : L10n::t(QStringLiteral("This Computer"));
        symbol = QStringLiteral("laptopcomputer");
        return;
    }
    if (SearchParser::colorAliases().contains(lower)) {
        label = L10n::t(QStringLiteral("Color"));
        symbol = QStringLiteral("paintpalette.fill");
        return;
    }
    // Hyphens are dropped on both sides of the comparison, so "rich-text" and "richtext" count as
    // the same word.
    const QString stripped = QString(lower).remove(u'-');
    for (const KindLook& look : kindLooks) {
        for (const QString& alias : SearchParser::searchAliases(look.kind)) {
            if (alias.toLower().remove(u'-') == stripped) {
                label = L10n::t(QString::fromLatin1(look.label));
                symbol = QString::fromLatin1(look.symbol);
                return;
            }
        }
    }
    if (isDateWord(lower, now)) {
        label = body;
        symbol = QStringLiteral("calendar");
        return;
    }
    // An unrecognised word still gets a pill, so it can be seen and removed like the others.
    label = blanksFromUnderscores(body);
    symbol = QStringLiteral("at");
}

} // namespace

QStringList AppModel::parseSearchTerms(const QString& text, Date now) {
    return words(SearchParser::parse(text, now).terms);
}

void AppModel::searchTextDidChange() {
    QStringList terms = parseSearchTerms(m_searchText, services.clock->now());
    if (terms != m_searchTerms)
        setSearchTerms(std::move(terms));
    // Scheduled even when the terms are equal, since they are only one part of what the parser
    // reads from the text.
    if (!suppressSearchRefresh)
        scheduleSearchRefresh();
}

void AppModel::scheduleSearchRefresh() {
    if (searchWork)
        services.scheduler->cancel(searchWork);
    // Each task knows its own ticket, so a superseded one that still runs does nothing.
    auto ticket = std::make_shared<Scheduler::Ticket>(0);
    QPointer<AppModel> self(this);
    *ticket = services.scheduler->schedule(searchDebounceSeconds, [self, ticket] {
        // The ticket is known only after schedule returns, so the closure shares a cell that is
        // filled in then. A mismatch with searchWork means a newer change took over.
        if (!self || self->searchWork != *ticket)
            return;
        // Zero means nothing is pending; it is reset first so that a later change does not try to
        // cancel a spent ticket.
        self->searchWork = 0;
        self->refresh(true, 0);
    });
    searchWork = *ticket;
}

void AppModel::clearSearchTextSilently() {
    // Comes before the check for empty text, as a refresh may still be pending after the user
    // erased the text by hand.
    if (searchWork) {
        services.scheduler->cancel(searchWork);
        searchWork = 0;
    }
    if (m_searchText.isEmpty())
        return;
    // Holds back only the refresh in searchTextDidChange; the terms are still updated there. The
    // caller refreshes itself, as endSearch does.
    suppressSearchRefresh = true;
    setSearchText(QString());
    suppressSearchRefresh = false;
}

void AppModel::beginSearch(const std::optional<QString>& text) {
    setIsSearching(true);
    setSearchFieldFocused(true);
    // Appended to what is already there; without a value the text stays untouched.
    if (text)
        setSearchText(m_searchText + *text);
    incrementFocusToken();
    NotificationCenter::defaultCenter().post(Notifications::searchFocusRequested);
}

void AppModel::endSearch() {
    setIsSearching(false);
    setSearchFieldFocused(false);
    clearSearchTextSilently();
    refresh(true, 0);
    incrementFocusToken();
    NotificationCenter::defaultCenter().post(Notifications::panelFocusRequested);
}

QList<FilterSuggestion> AppModel::currentSuggestions() const {
    const std::optional<ActiveToken> token = SearchParser::activeToken(m_searchText);
    if (!token)
        return {};
    QList<FilterSuggestion> list = SearchParser::suggestions(token->body, m_sourceApps, m_pinboards);
    if (list.size() > suggestionLimit)
        list.resize(suggestionLimit);
    return list;
}

void AppModel::applySuggestion(const FilterSuggestion& suggestion) {
    const QString tokenText = suggestion.payload.searchToken();
    QString text;
    if (const std::optional<ActiveToken> token = SearchParser::activeToken(m_searchText)) {
        // The text from the token's start onwards is replaced: "cat @ap" with start 4 keeps "cat "
        // and gains the chosen token. The blank at the end closes the token, so it can show as a
        // pill.
        text = m_searchText.left(token->start) + tokenText + u' ';
    } else {
        // The token was erased after the list appeared: add the choice as a word of its own
        // rather than gluing it to the last word.
        text = m_searchText;
        if (!text.isEmpty() && !endsWithBlank(text))
            text += u' ';
        text += tokenText + u' ';
    }
    setSearchText(text);
    NotificationCenter::defaultCenter().post(Notifications::searchFocusRequested);
}

QList<AppModel::ActiveFilterPill> AppModel::activeFilterPills() const {
    std::optional<QString> typing;
    // Without focus nothing counts as being typed, so an unfinished last word gets its pill too.
    if (m_searchFieldFocused) {
        if (const std::optional<ActiveToken> token = SearchParser::activeToken(m_searchText))
            typing = token->body;
    }
    const QStringList list = words(m_searchText);
    const Date now = services.clock->now();
    QList<ActiveFilterPill> pills;
    for (int i = 0; i < list.size(); ++i) {
        const QString& word = list.at(i);
        if (!word.startsWith(u'@') || word.size() <= 1)
            continue;
        const QString body = word.mid(1);
        // A token still being typed becomes a pill once a blank ends it.
        if (typing && i == list.size() - 1 && body == *typing && !endsWithBlank(m_searchText))
            continue;
        ActiveFilterPill pill;
        // Counts all words, not just filters, to match the list in removeFilterPill: in "cat
        // @image" the pill has index 1.
        pill.index = i;
        pill.raw = word;
        classify(body, now, pill.label, pill.symbol);
        pills << pill;
    }
    return pills;
}

void AppModel::removeFilterPill(const ActiveFilterPill& pill) {
    QStringList list = words(m_searchText);
    // The text may have changed since the pill was made. If its position now holds another word,
    // the first equal word goes instead, and if there is none, no word is removed.
    if (pill.index >= 0 && pill.index < list.size() && list.at(pill.index) == pill.raw)
        list.removeAt(pill.index);
    else
        list.removeOne(pill.raw);
    QString text = list.join(u' ');
    // Keeps the closing blank, without which the last filter would count as still being typed and
    // lose its pill.
    if (endsWithBlank(m_searchText) && !list.isEmpty())
        text += u' ';
    setSearchText(text);
}

// Returns true if the last pill was removed, false if there was none and the search was ended
// instead.
bool AppModel::handleEmptySearchBackspace() {
    const QList<ActiveFilterPill> pills = activeFilterPills();
    if (pills.isEmpty()) {
        endSearch();
        return false;
    }
    removeFilterPill(pills.last());
    return true;
}
