/*
 * Looks up and edits request headers by name without regard to case.
 */
#include "services/hosting/HttpMessage.h"

// The first match wins; a header set to an empty value is still present.
std::optional<QString> HttpRequest::header(const QString& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// The replacement goes to the end of the list.
void HttpRequest::setHeader(const QString& name, const QString& value) {
    removeHeader(name);
    headers.append({name, value});
}

void HttpRequest::removeHeader(const QString& name) {
    headers.removeIf([&](const QPair<QString, QString>& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}
