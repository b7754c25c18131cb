#pragma once

#include "core/Date.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <utility>

enum class ClipKind { text, richText, image, file, link };

namespace ClipKinds {
const std::array<ClipKind, 5>& all();
QString rawValue(ClipKind kind);
std::optional<ClipKind> fromRawValue(const QString& raw); // exact spelling only
QColor fallbackColor(ClipKind kind);
} // namespace ClipKinds

// One stored clip.
struct ClipItem {
    qint64 id = 0;
    ClipKind kind = ClipKind::text;
    QString text;
    std::optional<QString> blobPath;       // a file name inside the blobs folder, never a path
    std::optional<QString> sourceBundleID; // the source application's desktop-file id
    std::optional<QString> sourceAppName;
    Date createdAt;
    std::optional<qint64> pinboardID;
    QString fingerprint;
    std::optional<QString> meta;
    std::optional<QString> title;
    QString uuid;
    std::optional<int> pinOrder;
    std::optional<int> fullCharacterCount;
    bool isTextTruncated = false;

    QStringList filePaths() const;
    QString displayTitle() const;
    QString headerLabel() const;
    QString characterLabel() const;
    QString relativeTime(Date now = Date::now()) const;

    // Source application and uuid are not compared: a repeated copy from elsewhere stays equal.
    bool operator==(const ClipItem& other) const;
};

struct Pinboard {
    qint64 id = 0;
    QString name;
    int position = 0;
    int colorIndex = 0;
    QString uuid;
    bool operator==(const Pinboard&) const = default;
};

namespace PinboardPalette {
const std::array<std::pair<QString, QColor>, 8>& colors();
QColor color(int index); // every integer names a colour; the index wraps
QString localizedName(const QString& name);
} // namespace PinboardPalette

enum class PanelPosition { bottom, top, left, right, window };
enum class CardDensity { compact, regular, large };
enum class CardHeaderStyle { vibrant, subtle };

namespace PanelPositions {
const std::array<PanelPosition, 5>& all();
QString rawValue(PanelPosition p);
std::optional<PanelPosition> fromRawValue(const QString& raw);
bool isVertical(PanelPosition p);
} // namespace PanelPositions

namespace CardDensities {
const std::array<CardDensity, 3>& all();
QString rawValue(CardDensity d);
std::optional<CardDensity> fromRawValue(const QString& raw);
} // namespace CardDensities

namespace CardHeaderStyles {
const std::array<CardHeaderStyle, 2>& all();
QString rawValue(CardHeaderStyle s);
std::optional<CardHeaderStyle> fromRawValue(const QString& raw);
} // namespace CardHeaderStyles

namespace Fingerprint {
// Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes.
QString text(const QString& text);
// The same form over raw bytes (image clips).
QString data(const QByteArray& bytes);
} // namespace Fingerprint
