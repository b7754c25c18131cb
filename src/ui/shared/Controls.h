#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QWidget>

// A push button drawn in one of the three styles our windows use.
class StyledButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style {
        prominent, // filled with the brand accent
        bordered,  // a light fill with a hairline border
        plain,     // text only, in the secondary colour
    };
    StyledButton(const QString& text, Style style, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style;
};

// A labelled on/off switch: the label on the leading side, the switch on the trailing side.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The application's own picture: a clipboard symbol on a rounded square in the brand colours, with
// an optional soft shadow below it (rendered once per size).
class AppIconView : public QWidget {
    Q_OBJECT
public:
    explicit AppIconView(int side, QWidget* parent = nullptr);
    // Black at `opacity`, blurred over `radius`, moved `offsetY` down; the widget grows to hold it.
    void setShadow(double opacity, int radius, int offsetY);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int side;
    double shadowOpacity = 0;
    int shadowRadius = 0;
    int shadowOffset = 0;
    QPixmap shadowCache;
};
