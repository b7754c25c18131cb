#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

class QHBoxLayout;
class QLayout;
class QLineEdit;
class QVariantAnimation;
class QVBoxLayout;

// The one look of the settings window, its panes, the first-run guide and the preview's buttons: titled
// cards of rows with a trailing control, thin dividers, a switch, a two-way choice, a quiet button and an
// accent-filled one. Every control is painted, light or dark after the palette it is drawn with, and holds
// no setting of its own: the caller reads the setting into it and writes what the user changes.
// Sizes are device-independent pixels.

// A label in one of the tones our windows write in. The colour follows the palette it inherits, so it
// changes with the appearance, and each colour group gets its own: greyed while an ancestor is disabled,
// in its tone again once it is enabled.
class ToneLabel : public QLabel {
    Q_OBJECT
public:
    enum class Tone { primary, secondary, accentDeep, red, green };
    ToneLabel(const QString& text, double pixels, QFont::Weight weight = QFont::Normal, Tone tone = Tone::primary,
              QWidget* parent = nullptr);
    Tone tone() const { return shade; }
    void setTone(Tone tone);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();
    Tone shade;
};

namespace ToneColors {
// The colour a tone takes in one colour group of `inherited`, the palette a label is drawn in. The fixed
// inks (accent, red, green) fade in the disabled group as a disabled control does.
QColor of(ToneLabel::Tone tone, const QPalette& inherited, QPalette::ColorGroup group);
} // namespace ToneColors

// A button in one of the styles: `standard` the quiet default of the settings window (a light fill and a
// hairline), `prominent` filled with the brand accent for the main action of a group, `link` accent-coloured
// text without a box, `plain` secondary text without a box. Disabled, the whole button is drawn at 45 %.
class SettingsButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { standard, prominent, link, plain };
    explicit SettingsButton(const QString& text, Style style = Style::standard, QWidget* parent = nullptr);
    Style style() const { return look; }
    // Red text on the same fill: the button destroys something.
    void setDestructive(bool destructive);
    bool isDestructive() const { return destructive; }
    // A small turning arc in place of the text while the button's work runs; the button keeps its size.
    void setBusy(bool busy);
    bool isBusy() const { return busy; }
    // Where the arc starts, in degrees; it turns only while the button is busy and shown.
    double busyAngle() const { return angle; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void turn();
    Style look;
    bool destructive = false;
    bool busy = false;
    double angle = 0;
    QVariantAnimation* spin = nullptr;
};

// The on/off switch: a 36 × 21 capsule with a white knob at the trailing end when on. A click moves the
// knob over 0.15 s; setChecked from code jumps. The whole switch takes clicks; Space toggles it.
class BrandSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit BrandSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 21}; }
    // Where the knob is drawn, 0 (off) to 1 (on); between the two only while it moves.
    double knobPosition() const { return knob; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    void checkStateSet() override;

private:
    double knob = 0;
    QVariantAnimation* motion = nullptr;
};

// A card of rows under an optional heading, with 22 of space below it. Rows are stacked without spacing;
// dividers are never added for the caller.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString& title = QString(), QWidget* parent = nullptr);
    // Null without a title.
    ToneLabel* titleLabel() const { return heading; }
    // The card, whose rectangle is the painted one.
    QWidget* card() const { return cardWidget; }
    void addRow(QWidget* row);
    void addDivider();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToneLabel* heading = nullptr;
    QWidget* cardWidget = nullptr;
    QVBoxLayout* rows = nullptr;
    QPixmap shadowCache; // the shadow of a small card, drawn stretched
};

// One row of a card: the title (and an optional subtitle that wraps over as many lines as it needs) on
// the leading side, the control at the trailing edge of a column exactly `controlWidth` wide, so the
// controls of rows with one width line up. At least 46 high.
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString& title, const QString& subtitle, int controlWidth, QWidget* control,
                QWidget* parent = nullptr);
    ToneLabel* titleLabel() const { return titleText; }
    // Null without a subtitle.
    ToneLabel* subtitleLabel() const { return subtitleText; }
    QWidget* control() const { return controlWidget; }
    QWidget* controlColumn() const { return column; }

private:
    ToneLabel* titleText = nullptr;
    ToneLabel* subtitleText = nullptr;
    QWidget* controlWidget = nullptr;
    QWidget* column = nullptr;
};

// The hairline between two rows; it starts where the row texts start.
class SettingsDivider : public QWidget {
    Q_OBJECT
public:
    explicit SettingsDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A text field of the settings forms: the line edit, frameless, inside a rounded 28-high box.
class SettingsFieldBox : public QWidget {
    Q_OBJECT
public:
    explicit SettingsFieldBox(QLineEdit* edit);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The standard Boolean row: a switch in a 230-wide control column, named by the row's title.
class SettingsToggle : public SettingsRow {
    Q_OBJECT
public:
    explicit SettingsToggle(const QString& title, const QString& subtitle = QString(), QWidget* parent = nullptr);
    BrandSwitch* toggle() const { return static_cast<BrandSwitch*>(control()); }
    bool isOn() const;
    // Shows a value without telling anyone (a read of the setting).
    void setOn(bool on);

Q_SIGNALS:
    // Only the user's own flips.
    void flipped(bool on);
};

// A choice between two segments, each at least 113 wide; the chosen one is lifted on a white tile.
// Clicking the chosen segment changes nothing.
class SettingsSegmentedChoice : public QWidget {
    Q_OBJECT
public:
    SettingsSegmentedChoice(const QString& leftTitle, const QString& rightTitle, QWidget* parent = nullptr);
    bool leftSelected() const { return left; }
    // Shows a value without telling anyone (a read of the setting).
    void setLeftSelected(bool leftSelected);
    QRect segmentRect(bool leftSegment) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // Only the user's own choices that change it.
    void leftSelectedChanged(bool leftSelected);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int segmentWidth(const QString& title) const;
    void choose(bool leftSegment);
    QString leftTitle;
    QString rightTitle;
    bool left = true;
    double highlight = 0; // 0 on the left segment, 1 on the right
    QVariantAnimation* motion = nullptr;
};

// The program's icon, `side` square: the shipped picture, or a gradient tile with the clipboard symbol
// when there is none; clipped to rounded corners and lifted by a soft shadow (rendered once per size).
class AppIconView : public QWidget {
    Q_OBJECT
public:
    // Where the shipped picture lives.
    static const QString defaultSource;
    explicit AppIconView(int side, QWidget* parent = nullptr, const QString& source = defaultSource);
    // Black at `opacity`, blurred over `radius`, moved `offsetY` down; the widget grows to hold it.
    void setShadow(double opacity, int radius, int offsetY);
    // False when the shipped picture is missing and the tile is drawn.
    bool hasPicture() const { return !picture.isNull(); }
    // The side of the clipboard symbol on the tile.
    double symbolSide() const { return side * 0.52; }
    int margin() const { return shadowRadius + shadowOffset; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int side;
    QString source;
    QPixmap picture;
    double shadowOpacity = 0.18;
    int shadowRadius = 3;
    int shadowOffset = 1;
    QPixmap shadowCache;
};

// Empties a layout of rows made anew: each widget is hidden at once and deleted later, since the row may be
// the one whose click is being handled.
void clearRows(QLayout* layout);
