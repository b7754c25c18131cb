#pragma once

#include "core/ClipTypes.h"
#include "core/Theme.h"
#include "platform/ModifierChoice.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

struct UploadState;

// What a card looks like, decided from the clip and the model's state: sizes by density, header
// style and colour, border, shadow, the corner badge. Plain functions, so the rules are tested
// without painting; CardPainter draws what they decide.
namespace CardLook {

constexpr double cornerRadius = 14;
constexpr double headerHeight = 48;
constexpr double footerHeight = 36;
constexpr int quickPasteCards = 9;

// Sizes of a card's body. A custom width replaces the card width; a custom card height H gives a
// body of H - 48.
struct BodyMetrics {
    double cardWidth = 0;
    double bodyHeight = 0;
    double textArea = 0; // the body less the footer row
    int textLines = 0;
    int codeLines = 0;
    bool operator==(const BodyMetrics&) const = default;
};
BodyMetrics bodyMetrics(CardDensity density, std::optional<double> customWidth = std::nullopt,
                        std::optional<double> customHeight = std::nullopt);

// Anything but exactly "subtle" draws the vibrant header.
bool isVibrantHeader(const std::optional<QString>& storedStyle);

// The colour of the clip's pinboard when the model lists it.
std::optional<QColor> pinboardColor(const ClipItem& clip, const QList<Pinboard>& pinboards);
// The vibrant header shows the pinboard dot on the history tab only, the subtle one everywhere.
bool showsPinboardDot(bool vibrant, bool hasPinboardColor, bool historyShown);
// Image clips and colour swatches: the quick-paste badge needs the dark capsule there.
bool isOnColorBackground(const ClipItem& clip);

QColor borderColor(Appearance appearance, bool selected, bool hovered, bool reorderTargeted);
double borderWidth(bool selected, bool reorderTargeted);

struct Shadow {
    QColor color;
    double radius = 0;
    double y = 0;
    bool operator==(const Shadow&) const = default;
};
Shadow shadow(Appearance appearance, bool selected, bool hovered);
// How far a hovered card lifts (upwards).
double lift(bool selected, bool hovered);

// The badge in the bottom-trailing corner.
struct CornerBadge {
    enum class Kind { none, selectionOrder, unselectedCircle, quickPaste };
    Kind kind = Kind::none;
    QString text; // the order number, or modifier glyph and digit
    bool operator==(const CornerBadge&) const = default;
};
CornerBadge cornerBadge(bool multiSelection, bool selected, const QHash<qint64, int>& selectionOrderIndex,
                        qint64 clipID, int cardIndex, ModifierChoice quickPaste);
// The key glyph shown on the quick-paste badge.
QString modifierGlyph(ModifierChoice choice);

// The symbol of a clip kind, on a header without an application icon.
QString kindSymbol(ClipKind kind);

// The upload badge: its symbol (empty for the running upload's spinner) and tooltip.
struct UploadBadge {
    QString symbol;
    QString tooltip;
};
UploadBadge uploadBadge(const UploadState& state);
QString suggestionTooltip(const std::optional<QString>& appName);

} // namespace CardLook
