#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QMimeData>

#include "core/Theme.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <optional>

// The drag payload of a pinboard tab. It exists only inside this process: a drop is taken only when the
// dropped data is this very object, so another program cannot reorder tabs by offering our type.
class PinboardTabDragData : public QMimeData {
    Q_OBJECT
public:
    static inline const QString mimeType = QStringLiteral("application/x-sorvanta-pinboard-id");
    explicit PinboardTabDragData(qint64 pinboardID);
    // The id as decimal text in UTF-8, the form the drop reads back.
    static QByteArray encode(qint64 pinboardID);
};

// What the pinboard tabs decide, apart from drawing.
namespace TabStripRules {

// Width of the inline rename field: 8 points per character (as a person counts them) plus 32, kept
// between 70 and 150.
double renameFieldWidth(const QString& draft);

// A signed decimal 64-bit integer: an optional sign, then digits only, no overflow.
std::optional<qint64> parsePinboardID(const QByteArray& bytes);

// What a drop on a tab does. `pinboardTab` is false for the Clipboard tab.
struct Drop {
    enum class Kind { refuse, reorder, cards };
    Kind kind = Kind::refuse;
    qint64 draggedPinboardID = 0; // reorder
    bool operator==(const Drop&) const = default;
};
// A tab dragged within this process reorders (onto a pinboard tab only); cards dragged within this
// process move; anything from another program is refused.
Drop decideDrop(const QMimeData* data, bool pinboardTab);

// Whether the tab outlines a hovering drag: any type a tab takes, ours or the usual content types,
// even when the drop will be refused.
bool highlightsDrag(const QMimeData* data);

// The tab strip scrolls sideways in the sidebar always, elsewhere from five pinboards on.
bool scrollsTabs(bool sidebar, qsizetype pinboardCount);
inline constexpr double maxScrollingWidth = 720;

// Fill of a tab's capsule (transparent when neither active nor hovered).
QColor capsuleFill(Appearance appearance, bool active, bool hovered);

} // namespace TabStripRules
