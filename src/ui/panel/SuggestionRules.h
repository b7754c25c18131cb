#pragma once

#include "core/search/FilterSuggestions.h"

#include <QColor>
#include <QPointF>
#include <QString>
#include <optional>

// What a row of the filter suggestions shows, and when and where the list appears.
namespace SuggestionRules {

struct RowIcon {
    enum class Kind { symbol, dot };
    Kind kind = Kind::symbol;
    QString symbol;              // Kind::symbol
    std::optional<QColor> color; // the symbol's tint (none: secondary text colour), or the dot's colour
    bool operator==(const RowIcon&) const = default;
};

// The symbol tinted by the suggestion's colour, else a dot of that colour, else the application symbol.
RowIcon icon(const FilterSuggestion& suggestion);

// The token shown at the right of a row: kinds by their first search alias ("@rich"), other tokens as
// typed; application and pinboard rows show none.
std::optional<QString> token(const FilterSuggestion::Payload& payload);

// The list shows only while the search field has the keyboard and something is offered.
bool isShown(bool isSearching, bool searchFieldFocused, qsizetype suggestionCount);

inline constexpr double listWidth = 300;
// Top-left of the list in the chrome: under the search pill, lower in the sidebar's taller toolbar.
QPointF origin(bool sidebar, double pillLeft);

// Where the list runs across the chrome, measured from its leading edge: under the pill, and no wider than
// the chrome less a margin on each side, so the narrow side column never cuts it.
struct Span {
    double lead = 0;
    double width = 0;
    bool operator==(const Span&) const = default;
};
Span span(double chromeWidth, double pillLead);

} // namespace SuggestionRules
