/*
 * Lets the user pick a colour from a frozen picture of the desktop. pick() takes the picture and
 * opens a window over all the screens, which grabs mouse and keyboard and draws a magnifier at the
 * pointer. A click or Escape goes through finish(), which gives the answer to the callback, and
 * then the window closes and deletes itself. The colour is read from the picture, not from the
 * live screen.
 */
#include "ui/shared/ScreenColorPicker.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

namespace {

constexpr int loupeCells = 11;   // pixels across the magnifier, odd so one sits in the middle
constexpr int loupeCellSize = 12; // points per magnified pixel
constexpr int loupeOffset = 24;

class PickerWindow : public QWidget {
public:
    PickerWindow(QImage still, QRect area, ColorSampler::Done done)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint),
          still(std::move(still)), done(std::move(done)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setMouseTracking(true);
        setCursor(Qt::CrossCursor);
        setGeometry(area);
    }
    // A window closed from outside, by a new pick or by the picker's end, still answers, with no
    // colour. After a click or Escape this does nothing.
    ~PickerWindow() override { finish(std::nullopt); }

    void start() {
        show();
        raise();
        activateWindow();
        grabMouse();
        grabKeyboard();
        // Before the first mouse move there is no event to take the position from, so the
        // magnifier starts at the cursor.
        pointer = mapFromGlobal(QCursor::pos());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(rect(), still);
        const QPoint centre = pixelAt(pointer);
        const int side = loupeCells * loupeCellSize;
        QRect loupe(pointer + QPoint(loupeOffset, loupeOffset), QSize(side, side));
        // Kept on screen: flipped to the other side of the pointer near the right and bottom edges.
        if (loupe.right() > width())
            loupe.moveRight(pointer.x() - loupeOffset);
        if (loupe.bottom() > height())
            loupe.moveBottom(pointer.y() - loupeOffset);
        QPainterPath round;
        round.addEllipse(loupe);
        painter.save();
        painter.setClipPath(round);
        // Near the desktop's edge the source square runs past the picture, and this black shows
        // there.
        painter.fillRect(loupe, Qt::black);
        const QRect source(centre - QPoint(loupeCells / 2, loupeCells / 2), QSize(loupeCells, loupeCells));
        painter.drawImage(loupe, still, source);
        // Five cells lie on each side of the middle one, so it starts 5 * 12 = 60 points in and
        // frames the pixel a click would take.
        const QRect middle(loupe.topLeft() + QPoint(loupeCells / 2, loupeCells / 2) * loupeCellSize,
                           QSize(loupeCellSize, loupeCellSize));
        painter.setPen(QPen(Qt::white, 2));
        painter.drawRect(middle);
        painter.restore();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0, 0, 0, 140), 2));
        painter.drawEllipse(loupe);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        pointer = event->position().toPoint();
        update();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            const QPoint pixel = pixelAt(event->position().toPoint());
            finish(still.rect().contains(pixel) ? std::optional<QColor>(still.pixelColor(pixel)) : std::nullopt);
        } else {
            finish(std::nullopt);
        }
        close();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            finish(std::nullopt);
            close();
        }
    }

private:
    // The still's pixel under a point of the window (the still has device pixels).
    QPoint pixelAt(QPoint point) const {
        // With a picture 3840 pixels wide in a 1920 point window, point 100 becomes pixel 200.
        // Rounding down keeps the last point inside the picture.
        return QPoint(point.x() * still.width() / qMax(1, width()), point.y() * still.height() / qMax(1, height()));
    }
    void finish(std::optional<QColor> colour) {
        if (!done)
            return;
        // The callback is moved out and cleared before it runs, so it runs once even if it leads
        // back here. The grabs end first, so that whatever the callback opens can get input.
        ColorSampler::Done callback = std::move(done);
        done = nullptr;
        releaseKeyboard();
        releaseMouse();
        callback(colour);
    }

    QImage still;
    ColorSampler::Done done;
    QPoint pointer;
};

} // namespace

ScreenColorPicker::~ScreenColorPicker() {
    if (window)
        window->close();
}

void ScreenColorPicker::pick(Done done) {
    if (window)
        window->close();
    QRect area;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        area |= screen->geometry();
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary || area.isEmpty()) {
        // Here and below, failure is answered before pick() returns, while a shown window answers
        // later.
        done(std::nullopt);
        return;
    }
    // One still of the whole desktop, in device pixels, taken before our window covers it.
    QImage still = primary->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (still.isNull()) {
        done(std::nullopt);
        return;
    }
    auto* picker = new PickerWindow(std::move(still), area, std::move(done));
    // This pointer clears itself when the window is deleted, so a finished pick leaves nothing to
    // close.
    window = picker;
    picker->start();
}
