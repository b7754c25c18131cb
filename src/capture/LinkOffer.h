#pragma once

#include <QByteArray>
#include <QString>

// A browser's copy of a link offers the address (text/x-moz-url or a one-line text/uri-list) beside
// HTML that is nothing but an anchor to it. Such a copy is a link, not rich text.
namespace LinkOffer {

// HTML larger than this is never taken for a bare anchor.
constexpr qsizetype maxAnchorHTMLBytes = 64 * 1024;

// True when `html`, apart from a charset <meta>, comments, fragment markers and the html/head/body
// wrappers, is a single <a> whose href is `link` and whose content holds no other anchor.
bool isOnlyAnchorTo(const QByteArray& html, const QString& link);

} // namespace LinkOffer
