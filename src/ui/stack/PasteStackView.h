#pragma once

// Before anything that reaches <concepts>, which moc cannot read otherwise.
#include <QWidget>

#include "core/ClipTypes.h"
#include "ui/shared/BackgroundLoader.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QWidget>
#include <optional>

class AppIconCache;
class PasteStack;

// Where the parts of the stack's card go, in points inside the view (the card sits 8 points inside it,
// the room its shadow is drawn in).
struct PasteStackLayout {
    struct Row {
        ClipItem clip;
        bool isNext = false;
        QRectF frame;
        QRectF badge;
        QRectF title;
        QRectF nextLabel; // empty on other rows
        QRectF remove;
    };
    double height = 0; // what the content wants; the window clamps it
    QRectF card;
    QRectF symbol;
    QRectF heading;
    QRectF plainText; // the "Aa" capsule
    QRectF count;
    QRectF prompt;    // empty while presses are followed
    QList<Row> rows;
    QRectF more;      // empty when every clip has a row
    int moreCount = 0;
    QRectF emptyText; // empty unless the queue is
    QRectF reverse;
    QRectF skip;
    QRectF pasteAll;
    QRectF end;
};

// The card of an active paste stack: header with the plain-text switch and the count, the prompt when
// presses cannot be followed, the next clips (the next one marked), and the commands. Painted; every
// command goes to the stack. Row thumbnails load off the main thread.
class PasteStackView : public QWidget {
    Q_OBJECT
public:
    explicit PasteStackView(PasteStack& stack, QWidget* parent = nullptr);
    ~PasteStackView() override;

    static constexpr double outerPadding = 8;
    static constexpr double cardPadding = 12;
    static constexpr double sectionSpacing = 10;
    static constexpr double cornerRadius = 15;
    static constexpr double headerHeight = 20;
    static constexpr double rowHeight = 30;
    static constexpr double rowSpacing = 4;
    static constexpr double badgeSide = 20;
    static constexpr double commandHeight = 22;

    // The layout for the stack's state at this width.
    static PasteStackLayout layoutFor(const PasteStack& stack, double width);
    const PasteStackLayout& currentLayout() const { return parts; }
    // The height the content wants now.
    double contentHeight() const { return parts.height; }

    // Snapshot mode and windows without a compositor draw the card opaque.
    void setOpaque(bool opaque);
    // A window cut to its card by a mask has no alpha to smooth rounded corners with: they would fringe black.
    void setSquareCorners(bool square);
    double cardRadius() const { return square ? 0 : cornerRadius; }
    // The rows' application icons; without it a row shows its kind's symbol.
    void setIconCache(AppIconCache* cache);

    // User-visible texts of the card.
    static QString emptyText();
    static QString promptText();

Q_SIGNALS:
    // The content's height may have changed.
    void contentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void relayout();
    void paintRow(QPainter& p, const PasteStackLayout::Row& row);
    void paintBadge(QPainter& p, const PasteStackLayout::Row& row);
    void paintButton(QPainter& p, const QRectF& r, const QString& symbol, const QString& text, bool enabled,
                     bool bordered);
    void paintShadow(QPainter& p);
    std::optional<int> rowAt(QPointF point) const;
    QImage thumbnail(const ClipItem& clip);
    void openPasteAllMenu();

    PasteStack& stack;
    AppIconCache* icons = nullptr;
    PasteStackLayout parts;
    bool opaque = false;
    bool square = false;
    // Row thumbnails by blob name, and the loads under way.
    QHash<QString, QImage> thumbnails;
    QSet<QString> loading;
    BackgroundLoader loads;
    // A press on a row may become a drag onto another row; a press on the background moves the window.
    std::optional<qint64> pressedRow;
    std::optional<qint64> draggedRow;
    std::optional<qint64> dropTarget;
    std::optional<QPoint> windowDrag;
    QPointF pressPoint;
};
