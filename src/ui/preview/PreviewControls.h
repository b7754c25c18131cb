#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFrame>
#include <QWidget>

class QMenu;

// The preview's own small controls, painted in the settings window's look so the two read as one program.

// A bordered button: a light fill and a hairline, an optional symbol before an optional title. With a
// menu it shows a chevron and drops the menu under itself when pressed.
class PreviewButton : public QAbstractButton {
    Q_OBJECT
public:
    PreviewButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    void setMenu(QMenu* menu);
    QMenu* menu() const { return dropMenu; }
    const QString& symbol() const { return symbolName; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbolName;
    QMenu* dropMenu = nullptr;
};

// The close button: a bold cross centred on a faint 24 × 24 circle.
class PreviewCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PreviewCloseButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One tool over an image: its symbol in a 28 × 26 box that takes clicks everywhere.
class ImageToolButton : public QAbstractButton {
    Q_OBJECT
public:
    ImageToolButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    const QString& symbol() const { return symbolName; }
    QSize sizeHint() const override { return {28, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbolName;
};

// The capsule the image tools stand on, a frosted fill over the picture.
class ToolCapsule : public QWidget {
    Q_OBJECT
public:
    explicit ToolCapsule(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The QR card: the code on white with "Scan with Camera" under it, in a popup above the button that
// asked for it. Closes on a click elsewhere and on Escape.
class QRPopup : public QFrame {
    Q_OBJECT
public:
    // Null `code`: only the caption (a text the encoder refused).
    QRPopup(const QImage& code, QWidget* parent);
    // Centred over `anchor`, its lower edge at the anchor's top.
    void showAbove(QWidget* anchor);
    const QImage& code() const { return image; }
    static constexpr int codeSide = 170;

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QImage image;
};
