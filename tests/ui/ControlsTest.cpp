// The settings controls on the offscreen platform: their geometry, what a click writes and what a read
// does not, and the colours they paint in light and dark, read back from rendered pixels.
#include "core/Theme.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"

#include "UiTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QScrollArea>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A top-level host in one appearance, laid out and shown, so geometry and pixels are real.
struct Host {
    // The application has to exist before the first QWidget. A fixed width makes wrapping
    // predictable: 555 less two margins of 20 leaves 515 for each control.
    explicit Host(Appearance appearance = Appearance::light, int width = 555) {
        uiTestApplication();
        window = std::make_unique<QWidget>();
        window->setPalette(Look::palette(appearance));
        window->setAutoFillBackground(true);
        layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(20, 20, 20, 20);
        window->setFixedWidth(width);
    }
    // The layout makes the window the widget's parent, so a test holds plain pointers that last as
    // long as the host.
    template <typename W> W* add(W* widget) {
        layout->addWidget(widget);
        return widget;
    }
    // Call once, after the last add: the stretch takes spare height so that controls keep their
    // own, and a widget added later would land below it. The events are processed so that the
    // layout is settled before geometry or pixels are read.
    void show() {
        layout->addStretch(1);
        window->show();
        window->adjustSize();
        QApplication::processEvents();
    }
    // Rendered in window coordinates, so a point from in() picks the matching pixel as long as the
    // device pixel ratio is 1.
    QImage picture() const { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QPoint in(const QWidget* widget, QPoint local) const { return widget->mapTo(window.get(), local); }

    std::unique_ptr<QWidget> window;
    QVBoxLayout* layout = nullptr;
};

// Within two steps per channel: antialiasing and alpha rounding.
::testing::AssertionResult near(QColor actual, QColor expected) {
    if (std::abs(actual.red() - expected.red()) <= 2 && std::abs(actual.green() - expected.green()) <= 2 &&
        std::abs(actual.blue() - expected.blue()) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

// `ink` at `alpha` over an opaque `ground`.
QColor over(QColor ink, double alpha, QColor ground) {
    // The alphas of both colours are ignored, only `alpha` counts. Black at 0.14 over white gives
    // 0 * 0.14 + 255 * 0.86 = 219.3, so 219 per channel.
    auto mix = [&](int a, int b) { return int(std::lround(a * alpha + b * (1 - alpha))); };
    return QColor(mix(ink.red(), ground.red()), mix(ink.green(), ground.green()), mix(ink.blue(), ground.blue()));
}

QColor opaque(QColor c) {
    c.setAlpha(255);
    return c;
}

TEST(SettingsControls, SectionsStackRowsUnderAnOptionalHeadingWith22Below) {
    Host host;
    auto* plain = host.add(new SettingsSection);
    plain->addRow(new SettingsRow(QStringLiteral("One"), QString(), 230, nullptr));
    auto* titled = host.add(new SettingsSection(QStringLiteral("Diagnostics")));
    titled->addRow(new SettingsRow(QStringLiteral("One"), QString(), 230, nullptr));
    titled->addRow(new SettingsRow(QStringLiteral("Two"), QString(), 230, nullptr));
    host.show();

    EXPECT_EQ(plain->titleLabel(), nullptr);
    EXPECT_EQ(plain->card()->y(), 0) << "no heading, no space above the card";
    EXPECT_EQ(plain->height(), plain->card()->height() + 22);
    ASSERT_NE(titled->titleLabel(), nullptr);
    EXPECT_EQ(titled->card()->y(), titled->titleLabel()->height() + 8);
    // 92 is exactly two rows of 46, so a divider or gap put in unasked would show here.
    EXPECT_EQ(titled->card()->height(), 2 * 46) << "rows without spacing";
    EXPECT_TRUE(titled->findChildren<SettingsDivider*>().isEmpty()) << "dividers come only from the caller";
    titled->addDivider();
    EXPECT_EQ(titled->findChildren<SettingsDivider*>().size(), 1);
}

TEST(SettingsControls, RowControlsLineUpOnTheirTrailingEdgesAndLongSubtitlesWrap) {
    Host host;
    auto* narrow = new SettingsButton(QStringLiteral("Open"));
    auto* wide = new SettingsButton(QStringLiteral("Check for Updates"));
    auto* shortRow = host.add(new SettingsRow(QStringLiteral("A"), QString(), 230, narrow));
    auto* longRow = host.add(new SettingsRow(QStringLiteral("A much longer title of a row"), QString(), 230, wide));
    // Repeated so that it cannot fit in the text column on two lines, which the height check below
    // relies on.
    const QString words = QStringLiteral("Beta builds include unreleased features and may be unstable. ").repeated(4);
    auto* wrapped = host.add(new SettingsToggle(QStringLiteral("Receive Beta Updates"), words));
    host.show();

    const auto trailing = [&](QWidget* w) { return host.in(w, QPoint(w->width(), 0)).x(); };
    EXPECT_EQ(trailing(narrow), trailing(wide));
    EXPECT_EQ(trailing(narrow), trailing(wrapped->toggle()));
    // 555 - 20 - 14 = 521: the host's margin, then the row's own padding.
    EXPECT_EQ(trailing(narrow), host.window->width() - 20 - 14) << "14 inside the card's edge";
    // Narrower than its 230 column: the button keeps its own width and is pushed to the trailing
    // edge. Stretched buttons would line up too and prove nothing.
    EXPECT_LT(narrow->width(), 230);
    EXPECT_EQ(shortRow->controlColumn()->width(), 230);
    EXPECT_EQ(shortRow->height(), 46);
    EXPECT_EQ(longRow->height(), 46);

    ASSERT_NE(wrapped->subtitleLabel(), nullptr);
    EXPECT_GT(wrapped->subtitleLabel()->height(), 2 * wrapped->subtitleLabel()->fontMetrics().height())
        << "the subtitle wraps instead of being cut";
    EXPECT_GT(wrapped->height(), 46);
    // The text block and the control are centred against each other.
    const QWidget* texts = wrapped->titleLabel();
    // Half way between the title's top and the subtitle's bottom. With tops at 100 and 120 and a
    // subtitle 60 high that is (100 + 120 + 60) / 2 = 140. Two pixels are allowed for whole-number
    // rounding.
    const int textMiddle = (host.in(texts, {0, 0}).y() + host.in(wrapped->subtitleLabel(), {0, 0}).y() +
                            wrapped->subtitleLabel()->height()) /
                           2;
    const int switchMiddle = host.in(wrapped->toggle(), {0, wrapped->toggle()->height() / 2}).y();
    EXPECT_LE(std::abs(textMiddle - switchMiddle), 2);
}

// A pane scrolls: a section there grows with a subtitle that wraps, also one whose text is set once the
// pane is shown (as a row that follows a setting does).
TEST(SettingsControls, SectionsInAScrolledPaneGrowWithTheirWrappedSubtitles) {
    uiTestApplication();
    QScrollArea scroller;
    scroller.setWidgetResizable(true);
    scroller.resize(560, 400);
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    auto* section = new SettingsSection;
    // The one-space subtitle makes sure there is a label to fill in below. The 300 wide control
    // column leaves the text less than half of the 560.
    auto* row = new SettingsRow(QStringLiteral("Paste"), QStringLiteral(" "), 300, new SettingsButton(QStringLiteral("Go")));
    section->addRow(row);
    section->addDivider();
    section->addRow(new SettingsToggle(QStringLiteral("Always Paste as Plain Text")));
    // Set when the row is already in the section, so a height worked out from the single space
    // would be too small.
    row->subtitleLabel()->setText(QStringLiteral("Pastes the selected item straight into the app you're working in."));
    column->addWidget(section);
    column->addStretch(1);
    scroller.setWidget(pane);
    scroller.show();
    QApplication::processEvents();
    ToneLabel* subtitle = row->subtitleLabel();
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width())) << "the subtitle is cut";
    EXPECT_GT(subtitle->height(), 2 * subtitle->fontMetrics().height()) << "it wraps in the narrow text column";
    // Without a heading the card starts at the section's top, so the card's height is also its
    // lower edge. A row reaching past it would spill out of the card.
    EXPECT_LE(row->mapTo(pane, QPoint(0, row->height())).y(), section->mapTo(pane, QPoint(0, section->card()->height())).y());
}

TEST(SettingsControls, ASwitchTellsOnlyOfTheUsersFlipsAndMovesItsKnobOnlyThen) {
    Host host;
    auto* row = host.add(new SettingsToggle(QStringLiteral("Sound Effects")));
    host.show();
    QSignalSpy flips(row, &SettingsToggle::flipped);
    BrandSwitch* knob = row->toggle();
    EXPECT_EQ(knob->size(), QSize(36, 21));
    EXPECT_EQ(knob->accessibleName(), QStringLiteral("Sound Effects"));

    row->setOn(true);
    EXPECT_TRUE(row->isOn());
    EXPECT_EQ(knob->knobPosition(), 1.0) << "a read jumps";
    EXPECT_EQ(flips.count(), 0) << "a read is not the user's change";

    QTest::mouseClick(knob, Qt::LeftButton);
    EXPECT_FALSE(row->isOn());
    ASSERT_EQ(flips.count(), 1);
    EXPECT_EQ(flips.at(0).at(0).toBool(), false);
    // Read straight after the click, before the animation can have run out; the wait below then
    // needs it to end at exactly 0.0.
    EXPECT_GT(knob->knobPosition(), 0.0) << "a click moves the knob over time";
    EXPECT_TRUE(QTest::qWaitFor([&] { return knob->knobPosition() == 0.0; }, 2000)) << knob->knobPosition();

    knob->setFocus(Qt::TabFocusReason);
    QTest::keyClick(knob, Qt::Key_Space);
    EXPECT_TRUE(row->isOn());
    EXPECT_EQ(flips.count(), 2);

    // On with two flips is the state left by the Space key; a click that got through would make it
    // off with three.
    knob->setEnabled(false);
    QTest::mouseClick(knob, Qt::LeftButton);
    EXPECT_TRUE(row->isOn()) << "a disabled switch stays";
    EXPECT_EQ(flips.count(), 2);
}

TEST(SettingsControls, SegmentedChoiceWritesOnlyRealChangesAndKeepsSegmentsAtLeast113) {
    Host host;
    auto* choice = host.add(new SettingsSegmentedChoice(QStringLiteral("Left"), QStringLiteral("Right")));
    const QString longTitle = QStringLiteral("An uncommonly long segment title");
    auto* wide = host.add(new SettingsSegmentedChoice(QStringLiteral("A"), longTitle));
    host.show();
    QSignalSpy changes(choice, &SettingsSegmentedChoice::leftSelectedChanged);

    // An edge of 2 on either side and a gap of 2 between the segments make 232 in all.
    EXPECT_EQ(choice->size(), QSize(2 + 113 + 2 + 113 + 2, 28));
    EXPECT_EQ(choice->segmentRect(true).width(), 113);
    EXPECT_GT(wide->segmentRect(false).width(), 113) << "a long title widens its segment";
    // Each segment is sized for its own title: the short one beside the long one stays at 113.
    EXPECT_EQ(wide->segmentRect(true).width(), 113);

    // Left is chosen from the start, so this click lands on the current choice.
    QTest::mouseClick(choice, Qt::LeftButton, {}, choice->segmentRect(true).center());
    EXPECT_EQ(changes.count(), 0) << "the chosen segment again";
    QTest::mouseClick(choice, Qt::LeftButton, {}, choice->segmentRect(false).center());
    EXPECT_FALSE(choice->leftSelected());
    ASSERT_EQ(changes.count(), 1);
    EXPECT_FALSE(changes.at(0).at(0).toBool());
    choice->setLeftSelected(true);
    EXPECT_TRUE(choice->leftSelected());
    EXPECT_EQ(changes.count(), 1) << "a read is not the user's change";

    // Right to left, the first segment is the right one.
    choice->setLayoutDirection(Qt::RightToLeft);
    EXPECT_GT(choice->segmentRect(true).x(), choice->segmentRect(false).x());
    // The control is 232 wide, so x is 212, inside the segment that spans 117 to 230. Right to
    // left this is the first one, already chosen, so nothing is written. A hit test that was not
    // mirrored would choose the second and count a second change.
    QTest::mouseClick(choice, Qt::LeftButton, {}, QPoint(choice->width() - 20, 14));
    EXPECT_TRUE(choice->leftSelected());
    EXPECT_EQ(changes.count(), 1);
}

// Each case samples one pixel of one control and names the colour the look gives it there.
TEST(SettingsControls, PaintedColoursFollowTheAppearance) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        const bool dark = appearance == Appearance::dark;
        Host host(appearance);
        const QColor ground = Look::palette(appearance).color(QPalette::Window);
        const QColor ink = opaque(Look::palette(appearance).color(QPalette::WindowText));
        auto* section = host.add(new SettingsSection);
        auto* on = new SettingsToggle(QStringLiteral("On"));
        auto* off = new SettingsToggle(QStringLiteral("Off"));
        section->addRow(on);
        section->addDivider();
        section->addRow(off);
        auto* quiet = host.add(new SettingsButton(QStringLiteral("Show Logs")));
        auto* prominent = host.add(new SettingsButton(QStringLiteral("Save"), SettingsButton::Style::prominent));
        auto* disabled = host.add(new SettingsButton(QStringLiteral("Save"), SettingsButton::Style::prominent));
        disabled->setEnabled(false);
        // Solid blocks for a title put ink on the button's very centre, so one pixel there gives
        // the text colour.
        auto* quietDisabled = host.add(new SettingsButton(QStringLiteral("██████")));
        quietDisabled->setEnabled(false);
        auto* choice = host.add(new SettingsSegmentedChoice(QStringLiteral("L"), QStringLiteral("R")));
        host.show();
        // Set by code the knob jumps, so the picture below needs no wait for an animation.
        on->setOn(true);
        const QImage image = host.picture();
        const QColor card = Theme::settingsCard(appearance);
        const auto at = [&](const QWidget* w, QPoint p) { return image.pixelColor(host.in(w, p)); };

        EXPECT_TRUE(near(at(section->card(), {40, 5}), card)) << "card fill";
        // Each switch is read at the end its knob has left: x 4 when on, x 33 of 36 when off.
        EXPECT_TRUE(near(at(on->toggle(), {4, 10}), Theme::brandAccent(appearance))) << "switch on";
        EXPECT_TRUE(near(at(off->toggle(), {33, 10}), over(ink, 0.14, card))) << "switch off";
        EXPECT_TRUE(near(at(off->toggle(), {10, 10}), Qt::white)) << "the knob at the leading end";
        // 3 in from the edge at half height is fill, clear of the title and of the rounded
        // corners.
        EXPECT_TRUE(near(at(quiet, {3, quiet->height() / 2}), over(ink, dark ? 0.10 : 0.06, ground))) << "button fill";
        EXPECT_TRUE(near(at(prominent, {3, prominent->height() / 2}), Theme::brandAccent(appearance)));
        EXPECT_TRUE(near(at(disabled, {3, disabled->height() / 2}), over(Theme::brandAccent(appearance), 0.45, ground)))
            << "disabled at 45 %";
        // Its text too: the enabled text colour at 45 %, not the palette's greyed text faded once more.
        const QColor text = Look::palette(appearance).color(QPalette::Active, QPalette::WindowText);
        // A disabled button fades fill and text alike, so the text is blended over the faded fill.
        // In light the fill's alpha is 0.06 * 0.45 = 0.027, in dark 0.10 * 0.45 = 0.045.
        const QColor quietFill = over(ink, (dark ? 0.10 : 0.06) * 0.45, ground);
        const QColor drawn = at(quietDisabled, quietDisabled->rect().center());
        const QColor expected = over(ink, text.alphaF() * 0.45, quietFill);
        // Within ten steps: glyphs in a translucent ink blend a little differently from fills.
        EXPECT_LE(std::abs(drawn.lightness() - expected.lightness()), 10)
            << "a disabled button's text: got " << drawn.name().toStdString() << ", expected "
            << expected.name().toStdString();
        // In light the tile is opaque white; in dark it is white at 0.14 over the control's own
        // fill of ink at 0.10, so both layers are blended in that order. The point 20 in and 4
        // down keeps clear of the corner and the letter.
        const QRect chosen = choice->segmentRect(true);
        EXPECT_TRUE(near(at(choice, chosen.topLeft() + QPoint(20, 4)),
                         dark ? over(Qt::white, 0.14, over(ink, 0.10, ground)) : QColor(Qt::white)))
            << "the chosen segment's tile";
        // The divider starts 14 in, where the texts start.
        const SettingsDivider* divider = section->findChild<SettingsDivider*>();
        EXPECT_TRUE(near(at(divider, {5, 0}), card));
        EXPECT_TRUE(near(at(divider, {40, 0}), over(ink, 0.07, card)));
        // Only light cards cast a shadow.
        const QPoint below = host.in(section->card(), {section->card()->width() / 2, section->card()->height()});
        const QColor underCard = image.pixelColor(below);
        if (dark)
            EXPECT_TRUE(near(underCard, ground)) << "no shadow in dark";
        else
            EXPECT_LT(underCard.lightness(), ground.lightness()) << "a shadow in light";
    }
}

// A tone label takes its colour from the palette its parent hands down. A new palette that arrives while
// the parent is disabled (a form greyed until its settings are read) greys the label only for as long as
// the parent stays disabled; enabled again, every label is in its tone, in either appearance.
TEST(SettingsControls, ToneLabelsAreInTheirTonesOnceTheirParentIsEnabledAgain) {
    using Tone = ToneLabel::Tone;
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        // Starts in the other appearance so that setPalette below is a real change that reaches
        // the labels while the form is disabled.
        Host host(appearance == Appearance::dark ? Appearance::light : Appearance::dark);
        auto* form = host.add(new QWidget);
        auto* column = new QVBoxLayout(form);
        // Same order as `expected` below, which is compared by index; labels[3] is the red one.
        const Tone tones[] = {Tone::primary, Tone::secondary, Tone::accentDeep, Tone::red, Tone::green};
        QList<ToneLabel*> labels;
        for (const Tone tone : tones) {
            labels << new ToneLabel(QStringLiteral("██████"), 13, QFont::Normal, tone);
            column->addWidget(labels.last());
        }
        host.show();
        form->setEnabled(false);
        host.window->setPalette(Look::palette(appearance));
        const QColor text = Look::palette(appearance).color(QPalette::Active, QPalette::WindowText);
        const QColor greyed = Look::palette(appearance).color(QPalette::Disabled, QPalette::WindowText);
        // Were the two equal, the checks below could not tell a label left greyed from one back in
        // its tone.
        ASSERT_NE(text, greyed) << "the palette greys disabled text";
        EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), greyed) << "greyed while the form is";

        form->setEnabled(true);
        const QColor expected[] = {text, Look::withAlpha(text, appearance == Appearance::dark ? 0.55 : 0.5),
                                   Theme::brandAccentDeep(appearance), Look::red(appearance), Look::green(appearance)};
        const QImage image = host.picture();
        const QColor ground = Look::palette(appearance).color(QPalette::Window);
        for (int i = 0; i < labels.size(); ++i) {
            SCOPED_TRACE(i);
            // The palette is compared exactly and then the pixel, since a label could hold the
            // right colour and not have been painted with it. A translucent tone is blended over
            // the ground by its own alpha.
            EXPECT_EQ(labels[i]->palette().color(QPalette::WindowText), expected[i]);
            // Drawn so: the middle of the first block.
            const QPoint inside = host.in(labels[i], QPoint(3, labels[i]->height() / 2));
            EXPECT_TRUE(near(image.pixelColor(inside), over(opaque(expected[i]), expected[i].alphaF(), ground)));
        }
        labels[3]->setTone(Tone::green);
        EXPECT_EQ(labels[3]->palette().color(QPalette::WindowText), Look::green(appearance));
    }
}

TEST(SettingsControls, DestructiveButtonsWriteRedOnTheSameFill) {
    Host host;
    auto* button = host.add(new SettingsButton(QStringLiteral("██████")));
    button->setDestructive(true);
    host.show();
    const QImage image = host.picture();
    // The block title covers the middle, so this pixel is text and not fill.
    const QColor middle = image.pixelColor(host.in(button, button->rect().center()));
    EXPECT_TRUE(near(middle, Look::red(Appearance::light)));
}

TEST(AppIconView, WithoutThePictureDrawsTheGradientTileWithTheClipboardSymbol) {
    Host host;
    // The path leads to no picture, which forces the drawn tile; the second view keeps its default
    // path.
    auto* missing = host.add(new AppIconView(30, nullptr, QStringLiteral(":/nothing/here.svg")));
    auto* shipped = host.add(new AppIconView(30));
    host.show();
    EXPECT_FALSE(missing->hasPicture());
    EXPECT_TRUE(shipped->hasPicture());
    EXPECT_DOUBLE_EQ(missing->symbolSide(), 15.6);
    EXPECT_EQ(missing->size(), QSize(30 + 2 * 4, 30 + 2 * 4)) << "room for the shadow's radius and offset";

    const QImage image = host.picture();
    const int m = missing->margin();
    // Points are given from the tile's corner; the margin of 4 is added, so {15, 15} is read at
    // {19, 19} of the view.
    const auto at = [&](QPoint p) { return image.pixelColor(host.in(missing, p + QPoint(m, m))); };
    // The tile is 30 wide and the symbol 15.6, so a centred symbol spans about 7.2 to 22.8. Both
    // points lie outside that and inside the rounded corners, so they show only the gradient.
    const QColor top = at({8, 3});
    const QColor bottom = at({26, 27});
    EXPECT_GT(top.blue(), top.red()) << "blue at the top-leading corner";
    EXPECT_GT(bottom.red(), top.red()) << "towards purple at the bottom-trailing corner";
    EXPECT_TRUE(near(at({15, 15}), Qt::white)) << "the symbol in the middle";
    // The corner is cut away by the rounding: the window shows through, darkened at most by the shadow.
    const QColor corner = at({0, 0});
    EXPECT_GT(corner.lightness(), 180);
}

} // namespace
