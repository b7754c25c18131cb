/*
 * Draws the guide's five pages over a footer with "Back", page dots and the main button. The build
 * functions create the widgets once, and refresh() then fills them from the model, at the end of
 * construction, on each changed() and on a palette change. User actions go the other way, to the
 * model, whose signal brings the result back to the screen. On the last page the main button emits
 * finishRequested() instead, and an accepted close emits closed().
 */
#include "ui/guide/OnboardingWindow.h"

#include "core/L10n.h"
#include "ui/guide/OnboardingModel.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"
#include "ui/shared/ShortcutRecorder.h"
#include "ui/shared/Symbols.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int largeButtonHeight = 32;

constexpr int pageSymbolSide = 44;
constexpr int doneSymbolSide = 56;
constexpr int pageMargin = 40;
// The width left for a page's content once the margin is taken off both sides; textLabel() works
// out its own margins from it.
constexpr int pageWidth = OnboardingWindow::windowWidth - 2 * pageMargin;
constexpr int narrowText = 380;
constexpr int wideText = 440;

// A centred, wrapping text. It spans the page, and margins hold its lines to `maxWidth`, so the layout
// can give it the height its wrapped lines need.
QLabel* textLabel(const QString& text, double pixels, QFont::Weight weight, int maxWidth) {
    auto* label = new QLabel(text);
    label->setFont(Look::font(pixels, weight));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Left to itself, QLabel guesses the format and would render text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    // If the page were 480 wide, a `maxWidth` of 380 would give margins of 50 on each side. A
    // `maxWidth` above the page width gives 0 rather than a negative margin.
    const int side = std::max(0, (pageWidth - maxWidth) / 2);
    label->setContentsMargins(side, 0, side, 0);
    return label;
}

// A one-line text inside a row of other controls.
QLabel* rowLabel(const QString& text, double pixels, QFont::Weight weight) {
    auto* label = new QLabel(text);
    label->setFont(Look::font(pixels, weight));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Changes the one palette role QLabel draws its text with. A colour set this way no longer follows
// the theme, which is why refresh() sets it again after a palette change.
void setLabelColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// A page: its picture, title, explanation and controls stacked in the middle. Controls that hold
// wrapping text span the page; others are centred at their own width.
enum class Span { own, page };
QWidget* page(QWidget* picture, QLabel* title, QLabel* explanation, QWidget* controls = nullptr,
              Span span = Span::own) {
    auto* widget = new QWidget;
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(pageMargin, 24, pageMargin, 0);
    column->setSpacing(0);
    // This stretch and the equal one at the end share the spare height, which keeps the content in
    // the middle however tall it is.
    column->addStretch(1);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(title);
    column->addSpacing(8);
    column->addWidget(explanation);
    if (controls) {
        column->addSpacing(22);
        // With no alignment the widget fills the column, so wrapping labels inside it get the full
        // page width to break their lines in. AlignHCenter would hold it to its size hint.
        column->addWidget(controls, 0, span == Span::page ? Qt::Alignment() : Qt::AlignHCenter);
    }
    column->addStretch(1);
    return widget;
}

} // namespace

// Five dots, one per page; the current one stronger.
class PageDots : public QWidget {
public:
    static constexpr int dot = 6;
    static constexpr int gap = 6;
    explicit PageDots(QWidget* parent = nullptr) : QWidget(parent) {
        // Five dots of 6 and four gaps of 6 make 54 by 6 pixels.
        setFixedSize(OnboardingModel::stepCount * dot + (OnboardingModel::stepCount - 1) * gap, dot);
    }
    void setCurrent(int index) {
        current = index;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < OnboardingModel::stepCount; ++i) {
            // The colour is read at each paint, so the dots need no call from refresh() to follow
            // the theme.
            QColor c = Look::primary(this);
            c.setAlphaF(i == current ? 0.65f : 0.18f);
            p.setBrush(c);
            // Page order runs with the reading direction.
            const int slot = layoutDirection() == Qt::RightToLeft ? OnboardingModel::stepCount - 1 - i : i;
            // Slots are 12 pixels apart: the first page's dot is at x = 0 when reading left to
            // right, and in slot 4 at x = 48 when reading right to left.
            p.drawEllipse(QRectF(slot * (dot + gap), 0, dot, dot));
        }
    }

private:
    int current = 0;
};

// The window works on the caller's model, not a copy, so the model must live longer than the
// window.
OnboardingWindow::OnboardingWindow(OnboardingModel& model, ShortcutRecorderCoordinator& recorders, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      model(model), recorders(recorders) {
    setWindowTitle(QStringLiteral("Sorvanta"));
    setFixedSize(windowWidth, windowHeight);

    auto* pageHost = new QWidget;
    pages = new QStackedLayout(pageHost);
    // The order must match OnboardingModel::Step, since refresh() uses the step as the page index.
    // A page added here needs its step in the same place, and stepCount raised.
    pages->addWidget(buildWelcome());
    pages->addWidget(buildShortcut());
    pages->addWidget(buildAccessibility());
    pages->addWidget(buildLaunchAtLogin());
    pages->addWidget(buildDone());

    backward = new SettingsButton(L10n::t("Back"), SettingsButton::Style::plain);
    primary = new SettingsButton(L10n::t("Continue"), SettingsButton::Style::prominent);
    // The guide's buttons are the large size.
    primary->setFixedHeight(largeButtonHeight);
    // Keeps a short label such as "Done" from narrowing the button below this width.
    primary->setMinimumWidth(96);
    dots = new PageDots;
    // "Back" needs no decision here and goes straight to the model; the main button passes through
    // pressMain() because its meaning changes on the last page.
    connect(backward, &QAbstractButton::clicked, &model, &OnboardingModel::back);
    connect(primary, &QAbstractButton::clicked, this, &OnboardingWindow::pressMain);

    auto* footer = new QGridLayout;
    footer->setContentsMargins(20, 12, 20, 20);
    // The outer columns share the spare width equally, so the dots keep to the middle even while
    // "Back" is hidden.
    footer->setColumnStretch(0, 1);
    footer->setColumnStretch(2, 1);
    footer->addWidget(backward, 0, 0, Qt::AlignLeading | Qt::AlignVCenter);
    footer->addWidget(dots, 0, 1, Qt::AlignCenter);
    footer->addWidget(primary, 0, 2, Qt::AlignTrailing | Qt::AlignVCenter);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The pages take the spare height and the footer keeps its own.
    root->addWidget(pageHost, 1);
    root->addLayout(footer);

    connect(&model, &OnboardingModel::changed, this, &OnboardingWindow::refresh);
    // Several labels and symbols were built empty; this first pass fills them before the window is
    // shown.
    refresh();
}

QWidget* OnboardingWindow::buildWelcome() {
    auto* icon = new AppIconView(96);
    icon->setShadow(0.2, 12, 6);
    auto* title = textLabel(L10n::t("Welcome to Sorvanta"), 24, QFont::Bold, wideText);
    auto* text = textLabel(L10n::t("After you finish this guide, Sorvanta saves new clipboard content locally. Pause "
                                   "capture at any time from the tray icon or in Privacy settings."),
                           13.5, QFont::Normal, wideText);
    // Labels in this list get their colour in refresh(), as it depends on the palette. A secondary
    // text left out of it would keep the default colour.
    secondaryLabels << text;
    return page(icon, title, text);
}

QWidget* OnboardingWindow::buildShortcut() {
    shortcutSymbol = new QLabel;
    shortcutTitle = textLabel(QString(), 17, QFont::DemiBold, wideText);
    auto* text = textLabel(L10n::t("This is how you'll open Sorvanta. You can change it later in Settings."), 12.5,
                           QFont::Normal, wideText);
    secondaryLabels << text;

    auto* controls = new QWidget;
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    recorder = new ShortcutRecorder(recorders);
    // The recorder only reports a combination. What it shows afterwards, and the error below it,
    // are set by refresh() from what the model kept.
    recorder->setOnChange([this](const std::optional<ShortcutSpec>& spec) { model.recordActivation(spec); });
    shortcutError = textLabel(QString(), 11, QFont::Normal, wideText);
    column->addWidget(recorder, 0, Qt::AlignHCenter);
    column->addWidget(shortcutError);
    // The error label wraps, so the controls span the page.
    return page(shortcutSymbol, shortcutTitle, text, controls, Span::page);
}

QWidget* OnboardingWindow::buildAccessibility() {
    trustSymbol = new QLabel;
    auto* title = textLabel(L10n::t("Make Pasting Automatic"), 17, QFont::DemiBold, wideText);
    auto* text = textLabel(L10n::t("Pasting needs an X11 session with the XTest extension.") + u' ' +
                               L10n::t("What you pick now lands right where you're typing."),
                           12.5, QFont::Normal, narrowText);
    secondaryLabels << text;

    auto* controls = new QWidget;
    auto* stack = new QVBoxLayout(controls);
    stack->setContentsMargins(0, 0, 0, 0);

    // This row and `untrustedRow` share one place on the page: both are built, and refresh() shows
    // one and hides the other.
    trustedRow = new QWidget;
    auto* trusted = new QHBoxLayout(trustedRow);
    trusted->setContentsMargins(0, 0, 0, 0);
    trusted->setSpacing(6);
    trustedSymbol = new QLabel;
    trustedLabel = rowLabel(L10n::t("Pasting is now automatic"), 12.5, QFont::Medium);
    trusted->addWidget(trustedSymbol);
    trusted->addWidget(trustedLabel);

    untrustedRow = new QWidget;
    auto* buttons = new QHBoxLayout(untrustedRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    auto* ask = new SettingsButton(L10n::t("Make Pasting Automatic"), SettingsButton::Style::prominent);
    openSettings = new SettingsButton(L10n::t("Open System Settings"), SettingsButton::Style::standard);
    for (SettingsButton* button : {ask, openSettings}) {
        button->setFont(Look::font(13, QFont::Medium));
        button->setFixedHeight(largeButtonHeight);
    }
    buttons->addWidget(ask);
    buttons->addWidget(openSettings);
    connect(ask, &QAbstractButton::clicked, &model, &OnboardingModel::requestTrust);
    connect(openSettings, &QAbstractButton::clicked, &model, &OnboardingModel::openAccessibilitySettings);

    stack->addWidget(trustedRow, 0, Qt::AlignHCenter);
    stack->addWidget(untrustedRow, 0, Qt::AlignHCenter);
    return page(trustSymbol, title, text, controls, Span::page);
}

QWidget* OnboardingWindow::buildLaunchAtLogin() {
    loginSymbol = new QLabel;
    auto* title = textLabel(L10n::t("Never Miss a Copy"), 17, QFont::DemiBold, wideText);
    auto* text = textLabel(L10n::t("From the moment you log in, everything you copy is remembered."), 12.5,
                           QFont::Normal, narrowText);
    secondaryLabels << text;
    auto* loginRow = new QWidget;
    loginRow->setFixedWidth(220);
    auto* loginLine = new QHBoxLayout(loginRow);
    loginLine->setContentsMargins(0, 0, 0, 0);
    // The stretch gives the label the row's spare width, which pushes the switch to the far edge.
    loginLine->addWidget(new ToneLabel(L10n::t("Launch at Login"), 13), 1);
    loginSwitch = new BrandSwitch;
    loginSwitch->setAccessibleName(L10n::t("Launch at Login"));
    loginLine->addWidget(loginSwitch, 0, Qt::AlignTrailing | Qt::AlignVCenter);
    // Only the user's own changes reach the model (`clicked`, not `toggled`).
    connect(loginSwitch, &QAbstractButton::clicked, &model, &OnboardingModel::setLaunchAtLogin);
    return page(loginSymbol, title, text, loginRow);
}

QWidget* OnboardingWindow::buildDone() {
    doneSymbol = new QLabel;
    auto* title = textLabel(L10n::t("You're all set"), 22, QFont::Bold, wideText);
    auto* text = textLabel(L10n::t("Sorvanta is now remembering everything you copy."), 13, QFont::Normal, wideText);
    secondaryLabels << text;
    return page(doneSymbol, title, text);
}

// Updates every page, not just the one shown, so a page is ready when it is turned to. It may run
// at any time and any number of times, so it only sets values and must create nothing.
void OnboardingWindow::refresh() {
    const Appearance a = Look::appearanceOf(this);
    const qreal dpr = devicePixelRatioF();
    const int step = model.step();
    pages->setCurrentIndex(step);
    dots->setCurrent(step);
    backward->setVisible(step > OnboardingModel::welcome);
    primary->setText(step == OnboardingModel::done ? L10n::t("Done") : L10n::t("Continue"));
    primary->updateGeometry();

    for (QLabel* label : secondaryLabels) {
        setLabelColor(label, Look::secondary(this));
    }

    shortcutSymbol->setPixmap(Symbols::pixmap(QStringLiteral("keyboard"), pageSymbolSide, Look::secondary(this), dpr));
    shortcutTitle->setText(model.shortcutTitle());
    recorder->setSpec(model.activation());
    // A hidden label takes no room in the layout, so without an error the recorder stands alone.
    shortcutError->setVisible(model.hotkeyError().has_value());
    shortcutError->setText(model.hotkeyError().value_or(QString()));
    setLabelColor(shortcutError, Look::red(a));

    const bool trusted = model.accessibilityTrusted();
    trustSymbol->setPixmap(
        trusted ? Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), pageSymbolSide, Look::green(a), dpr)
                : Symbols::pixmap(QStringLiteral("hand.raised.fill"), pageSymbolSide, Look::orange(a), dpr));
    trustedRow->setVisible(trusted);
    // Exactly one of the two rows is visible. The settings button sits in this one, so it shows
    // only when trust is missing and there is also something to open.
    untrustedRow->setVisible(!trusted);
    openSettings->setVisible(model.canOpenAccessibilitySettings());
    trustedSymbol->setPixmap(Symbols::pixmap(QStringLiteral("checkmark.seal.fill"), 15, Look::green(a), dpr));
    setLabelColor(trustedLabel, Look::green(a));

    loginSymbol->setPixmap(
        Symbols::pixmap(QStringLiteral("clock.arrow.circlepath"), pageSymbolSide, Look::secondary(this), dpr));
    // setChecked() emits toggled() but not clicked(), so the value does not travel back to the
    // model as a choice by the user.
    loginSwitch->setChecked(model.launchAtLogin());

    doneSymbol->setPixmap(
        Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), doneSymbolSide, Look::green(a), dpr));
}

// On the last page the window does not close itself: it asks, and whoever listens closes it. On
// the others the model may refuse to go on, and the page then stays.
void OnboardingWindow::pressMain() {
    if (model.step() == OnboardingModel::done) {
        Q_EMIT finishRequested();
    } else {
        model.continueForward();
    }
}

// Enter on the number pad carries KeypadModifier, which is masked out and so accepted;
// Shift+Return leaves a bit over and goes to the base class. Keys accepted by the focused child do
// not arrive here.
void OnboardingWindow::keyPressEvent(QKeyEvent* event) {
    // Return presses the main button, as the window's default action.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        // click() acts like a press by mouse and emits the same signal, so both ways end in
        // pressMain().
        primary->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Label colours and symbol pixmaps are fixed when set, so a new palette needs a full
    // refresh(). Testing `pages` skips a change that comes before there is anything to update.
    if (event->type() == QEvent::PaletteChange && pages) {
        refresh();
    }
}

void OnboardingWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The base class is asked first, and closed() is sent only once the close is accepted. Slots
    // run inside this call, so a listener must not delete the window directly; deleteLater() waits
    // until the event is over.
    if (event->isAccepted()) {
        Q_EMIT closed();
    }
}
