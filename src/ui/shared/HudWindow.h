#pragma once

#include <QColor>
#include <QHash>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

// What one message shows.
struct HudContent {
    bool status = false; // a status message (rounded rectangle) rather than a copy confirmation (capsule)
    QString message;
    QString symbol;
    QColor tint; // status messages only
    bool automaticHint = false;
    std::optional<QString> actionTitle;
    std::function<void()> action;
};

// Where the parts of a message go, in points inside the message's own rectangle.
struct HudLayout {
    QSizeF size;
    QRectF symbol;
    QRectF text;
    QStringList lines;
    QRectF divider; // empty without a button
    QRectF button;
};

// The message window itself: it paints the content and reports a press of the action button. The
// window is larger than the message by the shadow's margin when a compositor can show the shadow.
class HudWindow : public QWidget {
    Q_OBJECT
public:
    HudWindow();

    void setContent(HudContent content, bool dark, bool compositing);
    const HudContent& content() const { return shown; }
    const HudLayout& layout() const { return parts; }
    // Room around the message for its shadow (none without a compositor).
    double margin() const { return compositing ? shadowMargin : 0; }

    static constexpr double shadowRadius = 14;
    static constexpr double shadowOffset = 5;
    static constexpr double shadowMargin = shadowRadius + shadowOffset;
    static constexpr double maxStatusWidth = 560;
    static constexpr double statusCornerRadius = 14;

    static HudLayout layoutFor(const HudContent& content);

    // Colours of both appearances, without and with a compositor behind the window.
    static QColor background(bool dark, bool translucent);
    static QColor primaryText(bool dark);
    static QColor secondaryText(bool dark);
    static QColor accentDeep(bool dark);
    static QColor green(bool dark);

Q_SIGNALS:
    void actionPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPainterPath shape() const;
    const QPixmap& shadow();

    HudContent shown;
    HudLayout parts;
    bool dark = false;
    bool compositing = false;
    QHash<QString, QPixmap> shadows;
};

// The symbols messages use, drawn in a colour into a square box.
namespace HudSymbols {
void paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& color);
} // namespace HudSymbols
