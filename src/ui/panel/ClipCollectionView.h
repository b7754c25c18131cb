#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include "core/ClipTypes.h"
#include "ui/cards/CardHover.h"
#include "ui/cards/CardPainter.h"
#include "ui/panel/CardPictureCache.h"
#include "ui/panel/CollectionLayout.h"
#include "ui/shared/OverlayScrollBar.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

class AppIconCache;
class AppModel;
class CardAnchorProbe;
class CardClickSequence;
class CardImageHosting;
class CardServices;
class CardStripScroll;
class CardViewTasks;
class QPainter;
class QTimer;
class QVariantAnimation;

// The panel's cards as a horizontal strip, a vertical list or a grid. One scroll area paints the
// cards in view from the clip list; no widget exists per clip. With a model it is the whole card:
// hover, clicks (a single click waits out the double-click interval), drag out, reorder drops,
// context menu, accessibility, background loading of pictures and rich text, and the preview anchor.
class ClipCollectionView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ClipCollectionView(QWidget* parent = nullptr);
    ~ClipCollectionView() override;

    // The model the cards read and command; without one the view only paints and reports clicks.
    void setModel(AppModel* model);
    AppModel* model() const { return appModel; }
    void setServices(CardServices* services, CardImageHosting* hosting);
    CardServices* cardServices() const { return services; }
    CardImageHosting* imageHosting() const { return hosting; }
    // The applications' icons and header colours the cards show; without them, the kinds' symbols and colours.
    void setIconCache(AppIconCache* cache);

    void setLayoutKind(CollectionLayout::Kind kind, CardDensity density);
    void setRightToLeft(bool rightToLeft);
    // Implicitly shared: handing over the model's list copies nothing.
    void setClips(const QList<ClipItem>& clips);
    void setSelection(const QSet<qint64>& selected);
    const QList<ClipItem>& clips() const { return items; }
    const CollectionLayout& layoutNow() const { return geometry; }

    // Brings the card into view: the strip by the least scroll, the list and grid centred on it.
    void scrollToClip(qint64 id, bool animated);
    // The card's rectangle in this widget's coordinates; none when it is not listed.
    std::optional<QRectF> rectOfClip(qint64 id) const;
    std::optional<QRectF> rectOfIndex(int index) const;
    int indexAtView(const QPoint& point) const;
    // Cards painted by the last paint (for the bench and tests).
    int lastPaintedCount() const { return painted; }
    // Of those, the cards that had to be painted again rather than drawn from their kept picture.
    int lastRenderedCount() const { return rendered; }
    // The strip's bookkeeping, while the strip is shown with a model.
    CardStripScroll* strip() const { return stripScroll.get(); }
    CardAnchorProbe* probe() const { return anchorProbe.get(); }
    CardViewTasks* tasks() const { return viewTasks.get(); }
    // The range of cards the strip builds (everything in view and four beyond).
    std::pair<int, int> builtRange() const;
    bool isSelected(const ClipItem& clip) const { return selected.contains(clip.id); }
    // What the cards of a paint share.
    CardScene scene() const;
    // The panel's rounded shape in the viewport's coordinates: nothing of the cards or their scroll bar is
    // drawn outside it. Empty: no limit.
    void setClipShape(const QPainterPath& shape);
    // The overlay scroll bar as it would be drawn now; none while it is hidden or nothing scrolls.
    std::optional<OverlayScrollBar::Geometry> visibleScrollBar() const;
    // How far the card has gone into its hovered look (CardHover); none at rest.
    std::optional<double> hoverAmount(qint64 id) const;
    bool isHoverAnimating() const;
    // The steady clock of the hover motion, in seconds (tests set their own).
    void setHoverClock(std::function<double()> now);

Q_SIGNALS:
    // Without a model: a click and a double click on a card.
    void clicked(int index, Qt::KeyboardModifiers modifiers);
    void doubleClicked(int index);
    // The grid's column count changed with the width.
    void columnsChanged(int columns);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void relayout();
    void modelChanged(int field);
    // Something every card draws from changed: paint them all again.
    void repaintCards();
    CardState cardState(int index, const QRectF& rect) const;
    // Where the cards about to scroll into view lie, in content coordinates.
    QRectF aheadArea() const;
    // Paints one picture of a card about to come into view, then asks for the next turn.
    void paintAhead();
    void rebuildStrip();
    void syncProbe();
    void setHovered(std::optional<qint64> id);
    // A frame of the hover motion: the moving cards are drawn again, those come to rest are let go.
    void hoverFrame();
    void updateCard(qint64 id);
    void setReorderTarget(std::optional<qint64> id);
    void startDrag(int index);
    QPointF contentOffset() const;
    QScrollBar* scrollBar() const;
    void animateTo(double offset, int milliseconds);

    AppModel* appModel = nullptr;
    CardServices* services = nullptr;
    CardImageHosting* hosting = nullptr;
    AppIconCache* icons = nullptr;
    QList<ClipItem> items;
    QSet<qint64> selected;
    CollectionLayout geometry;
    QVariantAnimation* scroller = nullptr;
    std::unique_ptr<CardClickSequence> clickSequence;
    std::unique_ptr<CardStripScroll> stripScroll;
    std::unique_ptr<CardAnchorProbe> anchorProbe;
    std::unique_ptr<CardViewTasks> viewTasks;
    std::optional<qint64> hoveredID;
    // The cards moving into or out of their hovered look, and the hovered one.
    QHash<qint64, CardHover> hovers;
    QElapsedTimer hoverStarted;
    std::function<double()> hoverNow;
    QVariantAnimation* hoverTicks = nullptr;
    // The hovered pictures of the cards in motion; their pictures at rest are in `pictures`.
    CardPictureCache liftedPictures;
    std::optional<qint64> reorderTargetID;
    std::optional<QPoint> pressPoint;
    int pressIndex = -1;
    int lastScrollRequest = -1;
    int painted = 0;
    int rendered = 0;
    bool warming = false;
    int reportedColumns = 0;
    QPainterPath clipShape;
    OverlayScrollBarHandle* overlayBar = nullptr;
    CardPictureCache pictures;
    // What every card's picture was painted with, beyond the model's own changes.
    struct SceneLook {
        Appearance appearance = Appearance::light;
        CardDensity density = CardDensity::regular;
        bool vibrantHeader = true;
        bool multiSelection = false;
        bool historyShown = true;
        ModifierChoice quickPaste = ModifierChoice::command;
        bool operator==(const SceneLook&) const = default;
    };
    std::optional<SceneLook> picturedLook;
};
