/*
 * Pure decisions for the suggestion list: every result follows from the arguments alone, with no
 * widget or stored state, so each function can be called in any order.
 */
#include "ui/panel/SuggestionRules.h"

#include <algorithm>

namespace SuggestionRules {

RowIcon icon(const FilterSuggestion& suggestion) {
    if (suggestion.symbol && !suggestion.symbol->isEmpty())
        return {RowIcon::Kind::symbol, *suggestion.symbol, suggestion.color};
    if (suggestion.color)
        return {RowIcon::Kind::dot, {}, suggestion.color};
    return {RowIcon::Kind::symbol, QStringLiteral("app.fill"), std::nullopt};
}

std::optional<QString> token(const FilterSuggestion::Payload& payload) {
    using Type = FilterSuggestion::Payload::Type;
    switch (payload.type) {
    case Type::kind:
        return payload.searchToken();
    case Type::app:
        return std::nullopt;
    case Type::token:
        // Pinboards arrive as tokens too, told apart by this prefix, so the test must come before
        // the "@" is added.
        if (payload.value.startsWith(QStringLiteral("pin:")))
            return std::nullopt;
        return u'@' + payload.value;
    }
    return std::nullopt;
}

bool isShown(bool isSearching, bool searchFieldFocused, qsizetype suggestionCount) {
    return isSearching && searchFieldFocused && suggestionCount > 0;
}

QPointF origin(bool sidebar, double pillLeft) {
    return {pillLeft, sidebar ? 88.0 : 63.0};
}

Span span(double chromeWidth, double pillLead) {
    constexpr double margin = 14;
    const double width = std::max(0.0, std::min(listWidth, chromeWidth - 2 * margin));
    // A chrome of 260 gives width 232 and lead 14; one of 800 gives width 300 and a lead of at
    // most 486.
    const double lead = std::max(margin, std::min(pillLead, chromeWidth - margin - width));
    return {lead, width};
}

} // namespace SuggestionRules
