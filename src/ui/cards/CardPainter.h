#pragma once

#include "core/ClipTypes.h"
#include "core/Theme.h"
#include "core/text/StyledText.h"
#include "platform/ModifierChoice.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QStringList>
#include <optional>

class AppIconCache;
class CardRenderCache;
class QPainter;
struct UploadState;

// What every card of one paint shares, read from the model once per paint.
struct CardScene {
    Appearance appearance = Appearance::light;
    CardDensity density = CardDensity::regular;
    bool vibrantHeader = true;
    bool multiSelection = false;
    bool historyShown = true;
    QList<Pinboard> pinboards;
    QSet<qint64> suggestedIDs;
    std::optional<QString> suggestionAppName;
    QHash<QString, UploadState> uploadStates;
    QHash<qint64, int> selectionOrderIndex;
    QStringList searchTerms;
    ModifierChoice quickPaste = ModifierChoice::command;
    QString blobsDir;
    QString thumbsDir;
    CardRenderCache* cache = nullptr; // the shared one when null
    AppIconCache* icons = nullptr;    // none: the kind's symbol and colour stand in for the application's

    bool dark() const { return appearance == Appearance::dark; }
};

// The state of one card.
struct CardState {
    int index = 0;
    bool selected = false;
    bool hovered = false;
    bool reorderTargeted = false;
    std::optional<double> customWidth;
    std::optional<double> customHeight;
};

// What the card's background work has loaded for it (picture, decoded rich text); empty until then.
struct CardBodyData {
    QImage picture;
    std::optional<StyledText> richText;
};

// Paints cards: surface, shadow, header, body and corner badge. The card fills `rect`; its shadow
// and lift reach a little outside it.
namespace CardPainter {
void paint(QPainter& painter, const QRectF& rect, const ClipItem& clip, const CardState& state,
           const CardScene& scene, const CardBodyData& body = {});
// The header colour: the pinboard's, else the source application's, else the kind's.
QColor headerColor(const ClipItem& clip, const CardScene& scene);
// The rounded card outline.
QPainterPath outline(const QRectF& rect);
} // namespace CardPainter
