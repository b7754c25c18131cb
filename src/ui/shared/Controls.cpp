/*
 * Paints a family of controls by hand, with colours taken from the widget's palette and the theme,
 * and lays them out as titled cards of rows. Moving parts share one pattern: an animation writes a
 * number into a field and calls update(), and paintEvent() draws from that number alone. For the
 * switch and the two-part choice, a change made by the user slides, while one made from code stops
 * the motion and jumps. Blurred shadows are kept as pixmaps and made again when the screen's pixel
 * ratio changes. Geometry is computed left to right and mirrored at the end.
 */
#include "ui/shared/Controls.h"

#include "ui/shared/Look.h"
#include "ui/shared/SoftShadow.h"
#include "ui/shared/Symbols.h"

#include <QEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <qdrawutil.h>
#include <algorithm>
#include <cmath>

namespace {

// Reflects a rectangle across the widget's width for right-to-left layouts; the distance to the
// right edge becomes the new left. Callers therefore work in left-to-right coordinates and must
// not mirror a result again.
QRectF mirroredIn(const QWidget* widget, const QRectF& r) {
    if (widget->layoutDirection() != Qt::RightToLeft)
        return r;
    return {widget->width() - r.right(), r.y(), r.width(), r.height()};
}

constexpr double buttonRadius = 7;

// The text colour a control draws in as if enabled: the controls that fade themselves to 45 % when disabled
// would otherwise also take the palette's greyed text and all but vanish.
QColor enabledInk(const QWidget* widget) {
    return widget->palette().color(widget->isActiveWindow() ? QPalette::Active : QPalette::Inactive,
                                   QPalette::WindowText);
}

// The same strengths as the secondary tone of ToneColors::of(), but based on the enabled ink.
QColor enabledSecondary(const QWidget* widget) {
    return Look::withAlpha(enabledInk(widget), Look::appearanceOf(widget) == Appearance::dark ? 0.55 : 0.5);
}

} // namespace

// ToneLabel

ToneLabel::ToneLabel(const QString& text, double pixels, QFont::Weight weight, Tone tone, QWidget* parent)
    : QLabel(text, parent), shade(tone) {
    setFont(Look::font(pixels, weight));
    // Text is shown literally, so a title containing angle brackets is not taken for markup.
    setTextFormat(Qt::PlainText);
    applyTone();
}

void ToneLabel::setTone(Tone tone) {
    if (tone == shade)
        return;
    shade = tone;
    applyTone();
}

void ToneLabel::applyTone() {
    // The tone comes from the palette the label is drawn in, which its parent hands down; the label's own
    // text colour is the one role it sets itself. Every group is set from the same group of the parent:
    // a colour read from a parent disabled at that moment and written into all groups stayed grey after
    // the parent was enabled again.
    const QWidget* source = parentWidget() ? parentWidget() : this;
    const QPalette inherited = source->palette();
    QPalette own = palette();
    // False until this label has set its own text colour, so the first run writes the palette.
    // Later runs write only on a difference. That ends the loop: setPalette() sends a
    // PaletteChange, changeEvent() calls applyTone() again, and this second pass finds nothing to
    // do.
    bool same = own.isBrushSet(QPalette::Active, QPalette::WindowText);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor color = ToneColors::of(shade, inherited, group);
        same = same && own.color(group, QPalette::WindowText) == color;
        own.setColor(group, QPalette::WindowText, color);
    }
    if (!same)
        setPalette(own);
}

void ToneLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new palette or a new parent can both change the colour the tone is derived from. setTone()
    // covers the third case, a new tone.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyTone();
}

namespace ToneColors {

// Gives the colour of a tone for one palette group. The text tones start from the group's own text
// colour, which already differs when disabled. The accent, red and green come from the theme and
// know no disabled state, so they are faded here: an opaque red ends at alpha 1.0 x 0.45 = 0.45.
QColor of(ToneLabel::Tone tone, const QPalette& inherited, QPalette::ColorGroup group) {
    const Appearance a = Theme::appearanceOf(inherited);
    const QColor text = inherited.color(group, QPalette::WindowText);
    const bool disabled = group == QPalette::Disabled;
    const auto faded = [disabled](QColor ink) { return disabled ? Look::withAlpha(ink, ink.alphaF() * 0.45) : ink; };
    switch (tone) {
    case ToneLabel::Tone::primary:
        return text;
    case ToneLabel::Tone::secondary:
        return Look::withAlpha(text, a == Appearance::dark ? 0.55 : 0.5);
    case ToneLabel::Tone::accentDeep:
        return faded(Theme::brandAccentDeep(a));
    case ToneLabel::Tone::red:
        return faded(Look::red(a));
    case ToneLabel::Tone::green:
        return faded(Look::green(a));
    }
    return text;
}

} // namespace ToneColors

// SettingsButton

SettingsButton::SettingsButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent), look(style) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    switch (style) {
    case Style::standard:
        setFont(Look::font(12.5, QFont::Medium));
        break;
    case Style::prominent:
        setFont(Look::font(13, QFont::Medium));
        break;
    case Style::link:
        setFont(Look::font(11.5));
        break;
    case Style::plain:
        setFont(Look::font(13));
        break;
    }
    // Fixed both ways, so layouts give the button exactly its sizeHint(), which is measured with
    // the font chosen above.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsButton::setDestructive(bool on) {
    destructive = on;
    update();
}

// Busy changes only what is drawn. The button is not disabled here, so a caller that wants no
// second click has to do that itself.
void SettingsButton::setBusy(bool on) {
    if (busy == on)
        return;
    busy = on;
    turn();
    update();
}

// Brings the animation in line with the state: it runs only while the button is both busy and
// visible, so a hidden one causes no repaints. Called whenever either condition may have changed.
void SettingsButton::turn() {
    // Made on first need: most buttons never wait on anything.
    if (!spin && busy) {
        spin = new QVariantAnimation(this);
        spin->setStartValue(0.0);
        spin->setEndValue(360.0);
        spin->setDuration(900);
        // Minus one repeats without end; turn() is what stops it. One round takes 900 ms, so the
        // angle is 90 after 225 ms.
        spin->setLoopCount(-1);
        connect(spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            angle = value.toDouble();
            update();
        });
    }
    if (!spin)
        return;
    // Starting an animation that already runs has no effect, so repeated calls do not make the arc
    // jump.
    if (busy && isVisible())
        spin->start();
    else
        spin->stop();
}

void SettingsButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    // A button that became busy while hidden starts turning now.
    turn();
}

void SettingsButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    turn();
}

// Text size plus padding for each style, with at least 26 in height except for links. A standard
// button whose text is 40 x 15 asks for 64 x 26, since 15 + 8 is below the minimum. Busy is not
// considered, so the width holds while the arc replaces the text.
QSize SettingsButton::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int textHeight = fontMetrics().height();
    switch (look) {
    case Style::standard:
        return {textWidth + 2 * 12, std::max(26, textHeight + 8)};
    case Style::prominent:
        return {textWidth + 2 * 14, std::max(26, textHeight + 8)};
    case Style::link:
        return {textWidth + 4, textHeight + 4};
    case Style::plain:
        return {textWidth + 2 * 8, std::max(26, textHeight + 8)};
    }
    return {};
}

void SettingsButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = Look::appearanceOf(this);
    const bool dark = a == Appearance::dark;
    // The ink of an enabled widget, because the opacity below already does the fading; greyed ink
    // would be faded twice.
    const QColor primary = enabledInk(this);
    if (!isEnabled())
        p.setOpacity(0.45);
    const QRectF box = QRectF(rect());
    QColor textColor = primary;
    switch (look) {
    case Style::standard: {
        p.setPen(Qt::NoPen);
        p.setBrush(Look::withAlpha(primary, isDown() ? 0.13 : (dark ? 0.10 : 0.06)));
        p.drawRoundedRect(box, buttonRadius, buttonRadius);
        // A hairline drawn inside the shape.
        p.setPen(QPen(Look::withAlpha(primary, 0.08), 0.5));
        p.setBrush(Qt::NoBrush);
        // Half of the 0.5 pen lies on each side of the path, so moving the path in by 0.25 keeps
        // the line within the shape. The radius shrinks by the same amount to stay parallel.
        p.drawRoundedRect(box.adjusted(0.25, 0.25, -0.25, -0.25), buttonRadius - 0.25, buttonRadius - 0.25);
        break;
    }
    case Style::prominent:
        // setOpacity() replaces the earlier value instead of multiplying it, so 0.82 must not
        // overwrite the 0.45 of a disabled button.
        if (isDown() && isEnabled())
            p.setOpacity(0.82);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::brandAccent(a));
        p.drawRoundedRect(box, buttonRadius, buttonRadius);
        textColor = Theme::brandAccentFillInk(a);
        break;
    case Style::link:
        textColor = Theme::brandAccentDeep(a);
        if (isDown())
            p.setOpacity(0.7);
        break;
    case Style::plain:
        textColor = isDown() ? primary : enabledSecondary(this);
        break;
    }
    // Placed after the switch so that red wins over the text colour any style has chosen.
    if (destructive)
        textColor = Look::red(a);
    if (hasFocus()) {
        p.setPen(QPen(Look::withAlpha(Theme::brandAccent(a), 0.6), 2));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide, so an inset of 1 keeps the ring from being cut off at the widget's
        // edge.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), buttonRadius, buttonRadius);
    }
    if (busy) {
        // An arc of three quarters, 12 across, in the text's colour.
        const QRectF ring(QPointF(box.center().x() - 6, box.center().y() - 6), QSizeF(12, 12));
        p.setPen(QPen(Look::withAlpha(textColor, 0.8), 1.75, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // drawArc() counts in sixteenths of a degree and counter-clockwise. The negated angle
        // therefore turns the arc clockwise: at 90 it starts at -1440 and spans 4320.
        p.drawArc(ring, int(-angle * 16), 270 * 16);
        // The arc stands in for the text, so the text is not drawn.
        return;
    }
    p.setPen(textColor);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// BrandSwitch

BrandSwitch::BrandSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    motion = new QVariantAnimation(this);
    motion->setDuration(150);
    motion->setEasingCurve(QEasingCurve::OutQuad);
    // The knob's place runs from 0 for off to 1 for on, and painting takes both the disc and the
    // fill from it.
    connect(motion, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        knob = value.toDouble();
        update();
    });
}

void BrandSwitch::nextCheckState() {
    // A click: the toolkit skips checkStateSet() here, so the knob is moved from this side.
    QAbstractButton::nextCheckState();
    // The base call has already flipped the state, so isChecked() is the new one. Starting from
    // the knob's present place lets a click in mid-motion turn it round without a jump: at 0.6 on
    // the way to on, it goes from 0.6 back to 0.
    motion->stop();
    motion->setStartValue(knob);
    motion->setEndValue(isChecked() ? 1.0 : 0.0);
    motion->start();
}

// Reached through setChecked(): the knob jumps to its end. The motion is stopped first, or its
// next step would overwrite the new place.
void BrandSwitch::checkStateSet() {
    motion->stop();
    knob = isChecked() ? 1 : 0;
    update();
}

void BrandSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = Look::appearanceOf(this);
    if (!isEnabled())
        p.setOpacity(0.45);
    const QRectF capsule(0, (height() - 21) / 2.0, 36, 21);
    const QColor off = Look::withAlpha(enabledInk(this), 0.14);
    const QColor on = Theme::brandAccent(a);
    // The fill follows the knob, so a moving switch blends from one to the other.
    auto mix = [&](double t) {
        // Alpha is blended as well, because the off colour is translucent.
        return QColor::fromRgbF(float(off.redF() + (on.redF() - off.redF()) * t),
                                float(off.greenF() + (on.greenF() - off.greenF()) * t),
                                float(off.blueF() + (on.blueF() - off.blueF()) * t),
                                float(off.alphaF() + (on.alphaF() - off.alphaF()) * t));
    };
    p.setPen(Qt::NoPen);
    p.setBrush(mix(knob));
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);

    const double side = 17;
    // 36 - 4 - 17 = 15, which leaves 2 free at either end: the disc's left edge moves from 2 to 17
    // and its right edge stops at 34.
    const double travel = capsule.width() - 4 - side;
    QRectF disc(capsule.left() + 2 + travel * knob, capsule.top() + 2, side, side);
    // Only the disc has a side. The fill depends on the knob value alone and needs no mirroring.
    disc = mirroredIn(this, disc);
    // A soft shadow half a pixel down, then the knob.
    p.setBrush(QColor(0, 0, 0, 20));
    p.drawEllipse(disc.adjusted(-0.75, -0.25, 0.75, 1.25));
    p.setBrush(QColor(0, 0, 0, 30));
    p.drawEllipse(disc.translated(0, 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(disc);
    if (hasFocus()) {
        p.setPen(QPen(Look::withAlpha(on, 0.6), 2));
        p.setBrush(Qt::NoBrush);
        // The inset capsule is 19 high, so 9.5 keeps its ends fully round.
        p.drawRoundedRect(capsule.adjusted(1, 1, -1, -1), 9.5, 9.5);
    }
}

// SettingsSection

namespace {
// The card's own widget: the section paints it, since the shadow reaches outside it.
class SectionCard : public QWidget {
public:
    using QWidget::QWidget;
};
} // namespace

SettingsSection::SettingsSection(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    // The space below separates this section from the next and leaves room for the card's shadow,
    // which reaches outside the card.
    column->setContentsMargins(0, 0, 0, 22);
    column->setSpacing(8);
    // Only a null title leaves the heading out; an empty string that is not null still makes a
    // label and takes its space.
    if (!title.isNull()) {
        heading = new ToneLabel(title, 12, QFont::DemiBold, ToneLabel::Tone::secondary, this);
        heading->setIndent(4);
        column->addWidget(heading);
    }
    cardWidget = new SectionCard(this);
    cardWidget->setObjectName(QStringLiteral("settingsCard"));
    rows = new QVBoxLayout(cardWidget);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    column->addWidget(cardWidget);
    // Its height follows its rows, which grow where a subtitle wraps; spare room goes below the sections.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void SettingsSection::addRow(QWidget* row) {
    // The layout makes the row a child of the card, which then owns it. Rows stand in the order
    // they are added.
    rows->addWidget(row);
}

void SettingsSection::addDivider() {
    rows->addWidget(new SettingsDivider(cardWidget));
}

void SettingsSection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = Look::appearanceOf(this);
    const bool dark = a == Appearance::dark;
    // The geometry is in the section's own coordinates, so it can be painted here directly. A
    // parent paints before its children, so the rows appear on top of the card.
    const QRectF card = QRectF(cardWidget->geometry());
    constexpr double radius = 12;
    if (!dark) {
        // Black at 4 %, blurred over 2, 1 down; only light cards cast one. The shadow of a small card is
        // drawn stretched: apart from its corners it is the same all along, and a tall card's own would
        // take far longer to blur.
        constexpr int room = 6;      // the blur and the drop, outside the card
        constexpr int edge = 12 + room; // a corner of the small card and the room around it
        const qreal dpr = devicePixelRatioF();
        // Only the pixel ratio matters to the cached tile. The card's size does not, so growing
        // rows never cause a new blur.
        if (shadowCache.isNull() || shadowCache.devicePixelRatio() != dpr) {
            // Two edges of 12 + 6 = 18 and one pixel between them to stretch: 37 x 37, holding a
            // rounded shape of 25 x 25.
            const QSize tile(2 * edge + 1, 2 * edge + 1);
            QImage mask(tile * dpr, QImage::Format_ARGB32_Premultiplied);
            mask.fill(Qt::transparent);
            QPainter mp(&mask);
            mp.setRenderHint(QPainter::Antialiasing);
            mp.scale(dpr, dpr);
            QPainterPath shape;
            // The extra 1 in the top position is the shadow's drop.
            shape.addRoundedRect(QRectF(room, room + 1, tile.width() - 2 * room, tile.height() - 2 * room), radius,
                                 radius);
            mp.fillPath(shape, Qt::black);
            mp.end();
            shadowCache = QPixmap::fromImage(SoftShadow::of(mask, qRound(2 * dpr), 0.04));
            shadowCache.setDevicePixelRatio(dpr);
        }
        // The target is widened by the room the tile has around its shape, so the shadow's outline
        // falls on the card's. The margins keep the corners out of the stretching.
        qDrawBorderPixmap(&p, card.toRect().adjusted(-room, -room, room, room), QMargins(edge, edge, edge, edge),
                          shadowCache);
    }
    QPainterPath body;
    body.addRoundedRect(card, radius, radius);
    p.fillPath(body, Theme::settingsCard(a));
    p.setPen(QPen(Look::withAlpha(Look::primary(this), dark ? 0.08 : 0.07), 1));
    p.setBrush(Qt::NoBrush);
    // The outline is 1 wide, and the inset of 0.5 puts it wholly inside the card on full pixels.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

// SettingsRow

SettingsRow::SettingsRow(const QString& title, const QString& subtitle, int controlWidth, QWidget* control,
                         QWidget* parent)
    : QWidget(parent), controlWidget(control) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(14, 10, 14, 10);
    line->setSpacing(14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    titleText = new ToneLabel(title, 13, QFont::Normal, ToneLabel::Tone::primary, this);
    titleText->setWordWrap(true); // a title longer in another language takes a second line rather than being cut
    texts->addWidget(titleText);
    // Without a subtitle no second label is made, so the title sits centred against the control.
    if (!subtitle.isEmpty()) {
        subtitleText = new ToneLabel(subtitle, 11.5, QFont::Normal, ToneLabel::Tone::secondary, this);
        subtitleText->setWordWrap(true);
        texts->addWidget(subtitleText);
    }
    // The texts take the spare width, so long ones wrap before they push the control.
    line->addLayout(texts, 1);
    line->addSpacing(12);
    column = new QWidget(this);
    // A fixed width whatever the control's own size, so controls line up in rows given the same
    // width.
    column->setFixedWidth(controlWidth);
    auto* trailing = new QHBoxLayout(column);
    trailing->setContentsMargins(0, 0, 0, 0);
    trailing->setSpacing(0);
    // The control may be null, which leaves an empty column. Otherwise the column becomes its
    // parent and owns it.
    if (control) {
        control->setParent(column);
        trailing->addWidget(control, 0, Qt::AlignTrailing | Qt::AlignVCenter);
    }
    line->addWidget(column, 0, Qt::AlignVCenter);
    setMinimumHeight(46);
}

// SettingsDivider

SettingsFieldBox::SettingsFieldBox(QLineEdit* edit) {
    setFixedHeight(28);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(9, 0, 9, 0);
    edit->setFrame(false);
    edit->setFont(Look::font(12.5));
    QPalette palette = edit->palette();
    // Only the edit's palette is changed. The box fills itself from its own Base colour in
    // paintEvent(), which this leaves alone.
    palette.setColor(QPalette::Base, Qt::transparent);
    edit->setPalette(palette);
    line->addWidget(edit);
}

void SettingsFieldBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.65);
    QColor edge = Look::primary(this);
    edge.setAlphaF(0.12);
    QPainterPath path;
    // Half a pixel inwards, so the 1-wide outline covers whole pixels and is not cut off at the
    // border.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
    painter.fillPath(path, fill);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(path);
}

SettingsDivider::SettingsDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Begins 14 in, the side margin of a SettingsRow, so it starts below the title and runs to the
    // far edge. In a widget 400 wide it covers 14 to 400, or 0 to 386 from right to left.
    const QRectF line = mirroredIn(this, QRectF(14, 0, width() - 14, 1));
    p.fillRect(line, Look::withAlpha(Look::primary(this), 0.07));
}

// SettingsToggle

SettingsToggle::SettingsToggle(const QString& title, const QString& subtitle, QWidget* parent)
    : SettingsRow(title, subtitle, 230, new BrandSwitch, parent) {
    toggle()->setAccessibleName(title);
    // Listens to clicked rather than toggled, because clicked comes only from the user or click().
    connect(toggle(), &QAbstractButton::clicked, this, &SettingsToggle::flipped);
}

bool SettingsToggle::isOn() const {
    return toggle()->isChecked();
}

// Sets the state without flipped being sent, so filling in a stored value does not look like a
// user's choice. The knob jumps, since setChecked() leads to BrandSwitch::checkStateSet().
void SettingsToggle::setOn(bool on) {
    toggle()->setChecked(on);
}

// SettingsSegmentedChoice

SettingsSegmentedChoice::SettingsSegmentedChoice(const QString& leftTitle, const QString& rightTitle, QWidget* parent)
    : QWidget(parent), leftTitle(leftTitle), rightTitle(rightTitle) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    motion = new QVariantAnimation(this);
    motion->setDuration(120);
    motion->setEasingCurve(QEasingCurve::OutQuad);
    // Runs from 0, the tile on the left title, to 1, the tile on the right title.
    connect(motion, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        highlight = value.toDouble();
        update();
    });
}

int SettingsSegmentedChoice::segmentWidth(const QString& title) const {
    // Measured as painted (the font completed from this widget's, on its device) in both weights, so
    // choosing never changes the width and no title is cut short.
    double text = 0;
    for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold})
        text = std::max(text, QFontMetricsF(Look::font(12, weight).resolve(font()), this).horizontalAdvance(title));
    // Rounded up so that no fraction is lost, plus 10 on either side, and never below 113. A text
    // of 80.2 needs 101 and gets 113; one of 100.5 gets 121.
    return std::max(113, int(std::ceil(text)) + 2 * 10);
}

void SettingsSegmentedChoice::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The fixed size was computed from the old font, so it has to be set again or the titles might
    // no longer fit.
    if (event->type() == QEvent::FontChange)
        setFixedSize(sizeHint());
}

QSize SettingsSegmentedChoice::sizeHint() const {
    // Two segments with a border of 2 around and a gap of 2 between them. At the minimum width
    // this is 2 + 113 + 2 + 113 + 2 = 232.
    return {2 + segmentWidth(leftTitle) + 2 + segmentWidth(rightTitle) + 2, 28};
}

// The place of a segment on screen, already mirrored. At 232 wide the left title's segment starts
// at 2 and the right one's at 117; from right to left the two swap. Painting and hit testing both
// use it, so they cannot disagree.
QRect SettingsSegmentedChoice::segmentRect(bool leftSegment) const {
    const int lw = segmentWidth(leftTitle);
    const QRect r = leftSegment ? QRect(2, 2, lw, 24) : QRect(2 + lw + 2, 2, segmentWidth(rightTitle), 24);
    return mirroredIn(this, r).toRect();
}

// For setting the value from code: the tile jumps and leftSelectedChanged is not sent.
void SettingsSegmentedChoice::setLeftSelected(bool leftSelected) {
    motion->stop();
    left = leftSelected;
    highlight = left ? 0 : 1;
    update();
}

// The user's way in, from mouse and keys. Choosing the segment already selected does nothing, so
// the signal marks real changes only.
void SettingsSegmentedChoice::choose(bool leftSegment) {
    if (leftSegment == left)
        return;
    left = leftSegment;
    motion->stop();
    // Starts where the tile is now, so a change in mid-slide turns round smoothly.
    motion->setStartValue(highlight);
    motion->setEndValue(left ? 0.0 : 1.0);
    motion->start();
    update();
    // Sent last, when the new state is in place. A listener that answers with setLeftSelected()
    // cuts the slide short.
    Q_EMIT leftSelectedChanged(left);
}

void SettingsSegmentedChoice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance a = Look::appearanceOf(this);
    const bool dark = a == Appearance::dark;
    const QColor primary = enabledInk(this);
    if (!isEnabled())
        p.setOpacity(0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(Look::withAlpha(primary, dark ? 0.10 : 0.06));
    p.drawRoundedRect(QRectF(rect()), 8, 8);

    const QRectF from = segmentRect(true);
    const QRectF to = segmentRect(false);
    // Slides between the two segments in position and width, as the titles may differ in length.
    // With widths of 113 and 133, halfway gives x = 2 + 115 / 2 = 59.5 and a width of 123. The
    // ends are already mirrored, so no further case is needed for right to left.
    const QRectF tile(from.x() + (to.x() - from.x()) * highlight, from.y(),
                      from.width() + (to.width() - from.width()) * highlight, from.height());
    if (!dark) {
        p.setBrush(QColor(0, 0, 0, 26));
        p.drawRoundedRect(tile.translated(0, 1), 6, 6);
    }
    p.setBrush(dark ? QColor(255, 255, 255, 36) : QColor(Qt::white));
    p.drawRoundedRect(tile, 6, 6);

    for (const bool segment : {true, false}) {
        // Follows the choice and not the tile, so the text changes weight and colour at once while
        // the tile is still sliding.
        const bool selected = segment == left;
        // The same 10 on either side that segmentWidth() adds.
        const QRect box = segmentRect(segment).adjusted(10, 0, -10, 0);
        p.setFont(Look::font(12, selected ? QFont::DemiBold : QFont::Normal));
        p.setPen(selected ? Theme::brandAccentDeep(a) : enabledSecondary(this));
        const QString title = segment ? leftTitle : rightTitle;
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, p.fontMetrics().elidedText(title, Qt::ElideRight, box.width()));
    }
    if (hasFocus()) {
        p.setPen(QPen(Look::withAlpha(Theme::brandAccent(a), 0.6), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
}

void SettingsSegmentedChoice::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    // The place of the release decides. One in the gap or outside both segments changes nothing.
    if (segmentRect(true).contains(at))
        choose(true);
    else if (segmentRect(false).contains(at))
        choose(false);
}

void SettingsSegmentedChoice::keyPressEvent(QKeyEvent* event) {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The arrows mean sides of the screen. From right to left the left title stands on the right,
    // so the Left key picks the right title.
    if (event->key() == Qt::Key_Left)
        choose(!rtl);
    else if (event->key() == Qt::Key_Right)
        choose(rtl);
    else
        QWidget::keyPressEvent(event);
}

// AppIconView

const QString AppIconView::defaultSource = QStringLiteral(":/app/sorvanta.svg");

// Loads the picture once. An empty or absent source, or an SVG that cannot be read, leaves it
// null, and paintEvent() then draws a gradient with a symbol instead.
AppIconView::AppIconView(int side, QWidget* parent, const QString& source)
    : QWidget(parent), side(side), source(source) {
    if (!source.isEmpty() && QFile::exists(source)) {
        // Drawn at four times the side so it stays sharp on dense screens.
        const int pixels = side * 4;
        if (source.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
            QSvgRenderer renderer(source);
            if (renderer.isValid()) {
                QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                QPainter ip(&image);
                ip.setRenderHint(QPainter::Antialiasing);
                renderer.render(&ip, QRectF(0, 0, pixels, pixels));
                ip.end();
                picture = QPixmap::fromImage(image);
            }
        } else {
            // A bitmap keeps its own size and is scaled when it is painted.
            picture = QPixmap(source);
        }
    }
    setFixedSize(sizeHint());
}

void AppIconView::setShadow(double opacity, int radius, int offsetY) {
    shadowOpacity = opacity;
    shadowRadius = radius;
    shadowOffset = offsetY;
    // The cached shadow was made with the old values, and paintEvent() would keep using it as long
    // as the pixel ratio stays the same.
    shadowCache = QPixmap();
    setFixedSize(sizeHint());
    update();
}

QSize AppIconView::sizeHint() const {
    return {side + 2 * margin(), side + 2 * margin()};
}

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal dpr = devicePixelRatioF();
    const QRectF square(margin(), margin(), side, side);
    // The corner grows with the icon: a side of 64 gives about 14.
    const double corner = side * 0.22;
    QPainterPath shape;
    shape.addRoundedRect(square, corner, corner);

    // The content is drawn into an image first: the shadow is cast by what is drawn, not by the frame.
    QImage content((size() * dpr), QImage::Format_ARGB32_Premultiplied);
    content.fill(Qt::transparent);
    {
        QPainter cp(&content);
        cp.setRenderHint(QPainter::Antialiasing);
        cp.setRenderHint(QPainter::SmoothPixmapTransform);
        cp.scale(dpr, dpr);
        // Rounds the corners of a picture that fills the whole square.
        cp.setClipPath(shape);
        if (!picture.isNull()) {
            cp.drawPixmap(square, picture, QRectF(picture.rect()));
        } else {
            QLinearGradient fill(square.topLeft(), square.bottomRight());
            fill.setColorAt(0, QColor::fromRgbF(0.30f, 0.55f, 1.00f));
            fill.setColorAt(1, QColor::fromRgbF(0.62f, 0.32f, 0.95f));
            cp.fillPath(shape, fill);
            const int glyph = qRound(symbolSide());
            const QPixmap symbol = Symbols::pixmap(QStringLiteral("doc.on.clipboard.fill"), glyph, Qt::white, dpr);
            cp.drawPixmap(QPointF(square.center().x() - glyph / 2.0, square.center().y() - glyph / 2.0), symbol);
        }
    }
    if (shadowOpacity > 0) {
        if (shadowCache.isNull() || shadowCache.devicePixelRatio() != dpr) {
            QImage moved(content.size(), QImage::Format_ARGB32_Premultiplied);
            moved.fill(Qt::transparent);
            QPainter mp(&moved);
            // The drop is applied before the blur, in device pixels: an offset of 2 at a ratio of
            // 2 moves the content down by 4.
            mp.drawImage(QPointF(0, shadowOffset * dpr), content);
            mp.end();
            shadowCache = QPixmap::fromImage(SoftShadow::of(moved, qRound(shadowRadius * dpr), shadowOpacity));
            shadowCache.setDevicePixelRatio(dpr);
        }
        p.drawPixmap(QPointF(0, 0), shadowCache);
    }
    // Set only after painting. Set earlier, it would scale the painter a second time on top of
    // cp.scale().
    content.setDevicePixelRatio(dpr);
    p.drawImage(QPointF(0, 0), content);
}

// Empties a layout so it can be filled again. takeAt(0) removes the first item each time and
// returns null once none is left, which ends the loop. Only widgets placed directly in the layout
// are taken down.
void clearRows(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Detached at once but deleted later, so a widget whose own signal led here is not
            // destroyed while its handler still runs.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands over the item, and deleting it does not delete the widget it held.
        delete item;
    }
}
