/*
 * Derives the texts, stored spellings, colours and hashes that go with clips, pinboards and the
 * panel's appearance settings. Constant tables tie each enumerator to its raw spelling, and the
 * namespaces further down search or index them, so both directions of a conversion read the same
 * row. The ClipItem methods work from the item's own fields on each call and cache nothing, so
 * they follow a change to the item at once. Both fingerprint functions end in one SHA-256 helper.
 */
#include "core/ClipTypes.h"

#include "core/ColorValue.h"
#include "core/DateFormat.h"
#include "core/L10n.h"
#include "core/UnicodeText.h"

#include <QUrl>

#include <openssl/evp.h>

namespace {
// Above this many UTF-8 bytes the size line counts UTF-16 units instead of graphemes.
constexpr qsizetype graphemeCountLimitBytes = 131072;

// The colour parts are fractions from 0 to 1, the form QColor::fromRgbF takes.
struct KindInfo {
    ClipKind kind;
    const char* raw;
    float red, green, blue;
};

// Rows must stand in the order of the ClipKind enumerators, because rawValue() and fallbackColor()
// index by the numeric value: link is 4 and reads the fifth row. A row out of place would give a
// kind another kind's spelling and colour.
constexpr std::array<KindInfo, 5> kindTable = {{
    {ClipKind::text, "text", 0.0f, 0.74f, 0.49f},
    {ClipKind::richText, "richText", 0.0f, 0.72f, 0.86f},
    {ClipKind::image, "image", 0.0f, 0.65f, 0.96f},
    {ClipKind::file, "file", 0.0f, 0.72f, 0.86f},
    {ClipKind::link, "link", 0.45f, 0.36f, 0.95f},
}};

// An OpenSSL failure gives an empty string instead of a digest.
QString sha256Hex(const char* bytes, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(bytes, length, digest, &digestLength, EVP_sha256(), nullptr) != 1)
        return QString();
    // The buffer is sized for the largest digest, so the length written by EVP_Digest limits what
    // is read: 32 bytes for SHA-256, hence 64 characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(digestLength)).toHex());
}

// Raw-value tables for the small appearance enumerations.
template <typename E, size_t N> QString rawOf(const std::array<std::pair<E, const char*>, N>& table, E value) {
    for (const auto& [e, raw] : table)
        if (e == value)
            return QString::fromLatin1(raw);
    // Reached when the value has no row in the table.
    return QString();
}

// The comparison is case-sensitive, so "Left" does not find "left"; an unknown spelling gives
// nothing and leaves the choice of a default to the caller.
template <typename E, size_t N>
std::optional<E> fromRaw(const std::array<std::pair<E, const char*>, N>& table, const QString& raw) {
    for (const auto& [e, name] : table)
        if (raw == QLatin1String(name))
            return e;
    return std::nullopt;
}

// The order of the rows becomes the order of the cases.
template <typename E, size_t N> std::array<E, N> casesOf(const std::array<std::pair<E, const char*>, N>& table) {
    std::array<E, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = table[i].first;
    return out;
}

// This table and the two after it are searched, not indexed, so row order decides what all()
// returns but not which spelling belongs to a value.
constexpr std::array<std::pair<PanelPosition, const char*>, 5> positionTable = {{
    {PanelPosition::bottom, "bottom"},
    {PanelPosition::top, "top"},
    {PanelPosition::left, "left"},
    {PanelPosition::right, "right"},
    {PanelPosition::window, "window"},
}};
constexpr std::array<std::pair<CardDensity, const char*>, 3> densityTable = {{
    {CardDensity::compact, "compact"},
    {CardDensity::regular, "regular"},
    {CardDensity::large, "large"},
}};
constexpr std::array<std::pair<CardHeaderStyle, const char*>, 2> headerStyleTable = {{
    {CardHeaderStyle::vibrant, "vibrant"},
    {CardHeaderStyle::subtle, "subtle"},
}};
} // namespace

namespace ClipKinds {
// Listed apart from kindTable, so a new kind needs an entry in both, and both array sizes raised.
const std::array<ClipKind, 5>& all() {
    static constexpr std::array<ClipKind, 5> kinds = {ClipKind::text, ClipKind::richText, ClipKind::image,
                                                      ClipKind::file, ClipKind::link};
    return kinds;
}

QString rawValue(ClipKind kind) {
    return QString::fromLatin1(kindTable[size_t(kind)].raw);
}

std::optional<ClipKind> fromRawValue(const QString& raw) {
    for (const KindInfo& entry : kindTable)
        if (raw == QLatin1String(entry.raw))
            return entry.kind;
    return std::nullopt;
}

QColor fallbackColor(ClipKind kind) {
    const KindInfo& entry = kindTable[size_t(kind)];
    return QColor::fromRgbF(entry.red, entry.green, entry.blue, 1.0f);
}
} // namespace ClipKinds

// A file clip keeps one path per line in its text. Empty lines are dropped: "/a\n\n/b\n" gives two
// paths.
QStringList ClipItem::filePaths() const {
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The first match wins: a non-empty title, the host of a link, the last component of a file clip's
// first path, and otherwise the whole text.
QString ClipItem::displayTitle() const {
    if (title && !title->isEmpty())
        return *title;
    if (kind == ClipKind::link) {
        // Text such as "example.com" has no scheme and parses as a path with an empty host, so it
        // falls through to the full text.
        const QUrl url(UnicodeText::trimmed(text), QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty())
            return url.host();
    }
    if (kind == ClipKind::file) {
        const QStringList paths = filePaths();
        if (paths.isEmpty())
            return L10n::t(QStringLiteral("File"));
        QString first = paths.first();
        // The last component of a path that ends in "/" is the folder's name.
        while (first.size() > 1 && first.endsWith(QLatin1Char('/')))
            first.chop(1);
        const qsizetype slash = first.lastIndexOf(QLatin1Char('/'));
        // "/home/a/docs/" has lost its final slash by now and gives "docs". The root "/" is
        // returned as it is, since cutting after its slash would leave nothing.
        return (slash < 0 || first.size() == 1) ? first : first.mid(slash + 1);
    }
    return text;
}

// The link test comes before the title, so a link with a title of its own still reads "Link" here,
// unlike in displayTitle().
QString ClipItem::headerLabel() const {
    if (kind == ClipKind::link)
        return L10n::t(QStringLiteral("Link"));
    if (title && !title->isEmpty())
        return *title;
    switch (kind) {
    case ClipKind::text:
        return ColorValue::parse(text) ? L10n::t(QStringLiteral("Color")) : L10n::t(QStringLiteral("Text"));
    case ClipKind::richText:
        return L10n::t(QStringLiteral("Rich Text"));
    case ClipKind::image:
        return L10n::t(QStringLiteral("Image"));
    case ClipKind::file: {
        const qsizetype count = filePaths().size();
        // A clip with no paths is also labelled as one file.
        if (count < 2)
            return QStringLiteral("1 ") + L10n::t(QStringLiteral("File"));
        return QString::number(count) + QLatin1Char(' ') + L10n::t(QStringLiteral("Files"));
    }
    // Links returned at the top; the case keeps the switch complete over ClipKind.
    case ClipKind::link:
        break;
    }
    return text;
}

QString ClipItem::characterLabel() const {
    // A stored full count takes precedence over counting the text. Otherwise the cheap test runs
    // first: a UTF-16 unit needs at most 3 UTF-8 bytes, so up to 43690 units surely fit the limit
    // and are not encoded just to be measured. Longer text is encoded to decide: 100000 ASCII
    // characters are 100000 bytes and still counted as graphemes.
    qint64 count = 0;
    if (fullCharacterCount)
        count = *fullCharacterCount;
    else if (text.size() * 3 <= graphemeCountLimitBytes || text.toUtf8().size() <= graphemeCountLimitBytes)
        count = UnicodeText::graphemeCount(text);
    else
        count = text.size();
    if (count == 1)
        return L10n::t(QStringLiteral("1 character"));
    // The number goes in after translation, so the translated text decides where it stands.
    return L10n::t(QStringLiteral("%d characters")).replace(QStringLiteral("%d"), QString::number(count));
}

QString ClipItem::relativeTime(Date now) const {
    return RelativeTime::text(createdAt, now);
}

// A field added to ClipItem has to be added here by hand, unlike in Pinboard, whose comparison is
// defaulted.
bool ClipItem::operator==(const ClipItem& other) const {
    return id == other.id && kind == other.kind && createdAt == other.createdAt && pinboardID == other.pinboardID &&
           title == other.title && text == other.text && fingerprint == other.fingerprint &&
           blobPath == other.blobPath && meta == other.meta && pinOrder == other.pinOrder &&
           fullCharacterCount == other.fullCharacterCount && isTextTruncated == other.isTextTruncated;
}

namespace PinboardPalette {
// Positions matter: color() picks an entry by index, so reordering would recolour whatever keeps
// an index.
const std::array<std::pair<QString, QColor>, 8>& colors() {
    static const std::array<std::pair<QString, QColor>, 8> palette = {{
        {QStringLiteral("Rose"), QColor::fromRgbF(0.957f, 0.247f, 0.369f)},
        {QStringLiteral("Orange"), QColor::fromRgbF(0.976f, 0.451f, 0.086f)},
        {QStringLiteral("Amber"), QColor::fromRgbF(0.961f, 0.62f, 0.043f)},
        {QStringLiteral("Cyan"), QColor::fromRgbF(0.024f, 0.714f, 0.831f)},
        {QStringLiteral("Blue"), QColor::fromRgbF(0.231f, 0.51f, 0.965f)},
        {QStringLiteral("Violet"), QColor::fromRgbF(0.545f, 0.361f, 0.965f)},
        {QStringLiteral("Pink"), QColor::fromRgbF(0.925f, 0.282f, 0.6f)},
        {QStringLiteral("Slate"), QColor::fromRgbF(0.392f, 0.455f, 0.545f)},
    }};
    return palette;
}

QColor color(int index) {
    // C++ remainders keep the sign, hence the second step: -1 gives -1, then 7, the last colour; 8
    // gives 0, the first.
    return colors()[size_t(((index % 8) + 8) % 8)].second;
}

// A name outside the palette comes back unchanged.
QString localizedName(const QString& name) {
    for (const auto& entry : colors())
        if (entry.first == name)
            return L10n::t(name);
    return name;
}
} // namespace PinboardPalette

namespace PanelPositions {
const std::array<PanelPosition, 5>& all() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const auto cases = casesOf(positionTable);
    return cases;
}
QString rawValue(PanelPosition p) {
    return rawOf(positionTable, p);
}
std::optional<PanelPosition> fromRawValue(const QString& raw) {
    return fromRaw(positionTable, raw);
}
// The window position counts as not vertical, like top and bottom.
bool isVertical(PanelPosition p) {
    return p == PanelPosition::left || p == PanelPosition::right;
}
} // namespace PanelPositions

namespace CardDensities {
const std::array<CardDensity, 3>& all() {
    static const auto cases = casesOf(densityTable);
    return cases;
}
QString rawValue(CardDensity d) {
    return rawOf(densityTable, d);
}
std::optional<CardDensity> fromRawValue(const QString& raw) {
    return fromRaw(densityTable, raw);
}
} // namespace CardDensities

namespace CardHeaderStyles {
const std::array<CardHeaderStyle, 2>& all() {
    static const auto cases = casesOf(headerStyleTable);
    return cases;
}
QString rawValue(CardHeaderStyle s) {
    return rawOf(headerStyleTable, s);
}
std::optional<CardHeaderStyle> fromRawValue(const QString& raw) {
    return fromRaw(headerStyleTable, raw);
}
} // namespace CardHeaderStyles

namespace Fingerprint {
// Text and raw bytes share one hash form: text("abc") equals data("abc").
QString text(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return sha256Hex(bytes.constData(), size_t(bytes.size()));
}

QString data(const QByteArray& bytes) {
    return sha256Hex(bytes.constData(), size_t(bytes.size()));
}
} // namespace Fingerprint
