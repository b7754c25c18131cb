#pragma once

#include <QByteArray>
#include <QString>

// Text of a selection reply, decoded by the type the owner gave it (ICCCM): UTF8_STRING and text/*
// MIME types as UTF-8 (or UTF-16 with a byte-order mark), STRING as ISO 8859-1, COMPOUND_TEXT by its
// ISO 2022 designations. Pure functions, so they are tested without a display.
namespace X11Text {

// `replyType` is the name of the property type of the reply; `target` the target that was asked for.
QString decode(const QByteArray& bytes, const QString& replyType, const QString& target);

// Compound text: ASCII and the Latin-1 right half, UTF-8 segments (ESC % G ... ESC % @) and extended
// segments named "iso8859-1" or "utf-8". Characters of other character sets become U+FFFD.
QString decodeCompoundText(const QByteArray& bytes);

// ICCCM bookkeeping targets (TARGETS, MULTIPLE, TIMESTAMP, ...): offering or asking for them is not content.
bool isMetaTarget(const QString& target);

} // namespace X11Text
