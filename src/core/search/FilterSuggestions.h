#pragma once

#include "core/ClipTypes.h"
#include "core/search/SourceApp.h"

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

// One completion of the filter token being typed in the search field.
struct FilterSuggestion {
    struct Payload {
        enum class Type { kind, app, token };
        Type type = Type::token;
        ClipKind kind = ClipKind::text; // for Type::kind
        QString value;                  // the application name (Type::app) or the token body (Type::token)

        static Payload forKind(ClipKind k) { return {Type::kind, k, {}}; }
        static Payload forApp(const QString& name) { return {Type::app, ClipKind::text, name}; }
        static Payload forToken(const QString& body) { return {Type::token, ClipKind::text, body}; }

        // What choosing the suggestion writes into the search text (without the trailing blank).
        QString searchToken() const;
        bool operator==(const Payload& o) const {
            return type == o.type && value == o.value && (type != Type::kind || kind == o.kind);
        }
    };

    QString id; // unique within one list
    QString label;
    std::optional<QString> detail;
    std::optional<QString> symbol;
    std::optional<QColor> color;
    Payload payload;

    bool operator==(const FilterSuggestion&) const = default;
};

namespace SearchParser {
// Completions for the body of the token being typed (the text after its "@"), given the history's source
// applications in display order and the pinboards in their order. No length limit of its own.
QList<FilterSuggestion> suggestions(const QString& body, const QList<SourceApp>& apps,
                                    const QList<Pinboard>& pinboards);
} // namespace SearchParser
