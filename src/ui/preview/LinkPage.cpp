/*
 * Shows a link's header row and, below it, either a notice or a live web page drawn by a helper.
 * LinkBody holds one of the two at a time: showNotice and showPage each delete what the other put
 * there. LinkPageView opens a numbered view at the helper, embeds the window it reports, and
 * passes on signals that carry its own number. When that view is lost, the page swaps its window
 * for a notice and stays in place until LinkBody replaces it.
 */
#include "ui/preview/LinkPage.h"

#include "core/L10n.h"
#include "ui/preview/PreviewControls.h"
#include "ui/preview/WebPageHelper.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// The colour is copied into the palette at the time of the call and does not follow a later change
// of appearance; calling again refreshes it.
void secondaryInk(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, Look::secondary(w));
    w->setPalette(pal);
}

// A globe, a line of text and an optional button, centred.
QWidget* noticeWidget(const QString& text, QWidget* button, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(12);
    column->addStretch(1);
    auto* globe = new QLabel(box);
    globe->setAlignment(Qt::AlignCenter);
    globe->setPixmap(Symbols::pixmap(QStringLiteral("globe"), 40, Look::secondary(parent), parent->devicePixelRatioF()));
    auto* label = new QLabel(text, box);
    label->setFont(Look::font(12));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(360);
    // A wrapped label is given its height for that width, or its second line is cut.
    label->setFixedHeight(label->heightForWidth(360));
    secondaryInk(label);
    column->addWidget(globe, 0, Qt::AlignHCenter);
    column->addWidget(label, 0, Qt::AlignHCenter);
    if (button) {
        // The box becomes the button's owner, so deleting the box deletes the button too. Finding
        // the button as a child of the notice also relies on this.
        button->setParent(box);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return box;
}

// A small turning arc while the page loads.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        timer.setInterval(80);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees at 80 ms each make a full turn in 960 ms.
            angle = (angle + 30) % 360;
            update();
        });
    }
    // The timer runs only while the arc is turning, and the hidden state doubles as the record
    // that LinkBody::isBusy reads.
    void setTurning(bool on) {
        setVisible(on);
        on ? timer.start() : timer.stop();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Look::secondary(this), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise. The negated start
        // therefore turns the arc clockwise, and the span is three quarters of a circle.
        p.drawArc(QRectF(2, 2, 12, 12), -angle * 16, 270 * 16);
    }

private:
    QTimer timer;
    int angle = 0;
};

} // namespace

LinkPageView::LinkPageView(WebPageHelper& h, const QUrl& url, QWidget* parent)
    : QWidget(parent), helper(&h), address(url) {
    layers = new QStackedLayout(this);
    layers->setContentsMargins(0, 0, 0, 0);
    auto* blank = new QWidget(this);
    layers->addWidget(blank);
    connect(&h, &WebPageHelper::windowReady, this, [this](qint64 view, WId window) {
        // The helper's signals reach every page connected to it, so each handler first compares
        // the view number. A window that arrives after the loss is ignored too, or it would cover
        // the notice.
        if (view != number || lost)
            return;
        QWindow* foreign = QWindow::fromWinId(window);
        if (!foreign)
            return;
        // The helper made its window anew: the old one is gone.
        if (container) {
            container->hide();
            container->deleteLater();
        }
        container = QWidget::createWindowContainer(foreign, this);
        // Clicking or tabbing does not give the container keyboard focus on the Qt side.
        container->setFocusPolicy(Qt::NoFocus);
        layers->addWidget(container);
        layers->setCurrentWidget(container);
    });
    connect(&h, &WebPageHelper::loadingChanged, this, [this](qint64 view, bool loading) {
        if (view == number)
            Q_EMIT loadingChanged(loading);
    });
    connect(&h, &WebPageHelper::titleChanged, this, [this](qint64 view, const QString& title) {
        if (view != number)
            return;
        pageTitle = title;
        Q_EMIT titleChanged(title);
    });
    connect(&h, &WebPageHelper::linkClicked, this, [this](qint64 view, const QUrl& target) {
        if (view == number)
            Q_EMIT linkClicked(target);
    });
    connect(&h, &WebPageHelper::viewLost, this, [this](qint64 view, WebPageHelper::Loss why) {
        if (view != number)
            return;
        // A cause the person can mend is named, with the setting that mends it.
        showLost(why == WebPageHelper::Loss::sandbox
                     ? L10n::t("The page view stopped: its sandbox cannot start while Sorvanta runs as root. "
                               "QTWEBENGINE_DISABLE_SANDBOX=1 runs it without one. Open the link in your browser "
                               "instead.")
                     : L10n::t("The page view stopped. Open the link in your browser instead."));
    });
    // Opened after the signals are connected, so nothing emitted once the call returns is missed.
    // The returned number is what the handlers above match against.
    number = h.open(url);
}

LinkPageView::~LinkPageView() {
    // The helper may have been destroyed first, which empties the guarded pointer; a view already
    // lost is not closed again.
    if (helper && !lost)
        helper->close(number);
    if (container) {
        // The helper's window is the helper's to destroy: hand it back to the root before the container goes.
        if (QWindow* foreign = container->findChild<QWindow*>())
            foreign->setParent(nullptr);
    }
}

// Null until showLost has built the notice, since the button is found inside it rather than kept
// in a member.
QAbstractButton* LinkPageView::openInBrowserButton() const {
    return notice ? notice->findChild<QAbstractButton*>() : nullptr;
}

// Turns the page into a notice for good, as nothing here resets the lost flag. The flag keeps
// later windows out and stops the destructor from closing the view; the cleared container makes
// isEmbedded false.
void LinkPageView::showLost(const QString& why) {
    lost = true;
    if (container) {
        container->hide();
        container->deleteLater();
        container = nullptr;
    }
    // Made without a parent, because noticeWidget adopts it.
    auto* open = new PreviewButton(QStringLiteral("safari"), L10n::t("Open in Browser"));
    connect(open, &QAbstractButton::clicked, this, &LinkPageView::openInBrowserAsked);
    notice = noticeWidget(why, open, this);
    layers->addWidget(notice);
    layers->setCurrentWidget(notice);
    // Loading can be cut short by the loss, so listeners are told it has ended.
    Q_EMIT loadingChanged(false);
}

LinkBody::LinkBody(QWidget* parent)
    : QWidget(parent), tile(new QLabel(this)), name(new QLabel(this)), address(new QLabel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(12);
    tile->setFixedSize(38, 38);
    tile->setAlignment(Qt::AlignCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    name->setFont(Look::font(14, QFont::DemiBold));
    // A label otherwise guesses whether its text is rich; plain text shows any tags in a clip's
    // title literally.
    name->setTextFormat(Qt::PlainText);
    address->setFont(Look::font(11));
    address->setTextFormat(Qt::PlainText);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(name);
    texts->addWidget(address);
    row->addWidget(tile);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    auto* turning = new Spinner(this);
    // An explicit hide, without which the spinner would appear together with its parent.
    turning->setTurning(false);
    // The member is a plain QWidget because Spinner is local to this file. Only a Spinner is ever
    // stored in it, which the cast in setBusy depends on.
    spinner = turning;
    browser = new PreviewButton(QStringLiteral("safari"), L10n::t("Open in Browser"), this);
    connect(browser, &QAbstractButton::clicked, this, &LinkBody::openInBrowserAsked);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    row->addWidget(browser, 0, Qt::AlignVCenter);
    column->addLayout(row);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    QColor ink = Look::primary(this);
    ink.setAlphaF(0.1f);
    line.setColor(QPalette::Window, ink);
    divider->setPalette(line);
    column->addWidget(divider);
    area = new QWidget(this);
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(area, 1);
    // Must stay last: it needs the area with its layout, and it stops the spinner.
    showNotice(false);
}

void LinkBody::show(const ClipItem& clip) {
    name->setText(clip.displayTitle());
    const QFontMetrics metrics(address->font());
    // Shortened in the middle to 420 pixels, so both the start and the end of a long address stay
    // readable.
    address->setText(metrics.elidedText(clip.text.trimmed(), Qt::ElideMiddle, 420));
    secondaryInk(address);
    const double ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 76 × 76 pixels and is still drawn as 38 × 38.
    QPixmap square(QSize(38, 38) * ratio);
    square.setDevicePixelRatio(ratio);
    square.fill(Qt::transparent);
    QPainter p(&square);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, 38, 38), 9, 9);
    p.fillPath(shape, ClipKinds::fallbackColor(ClipKind::link));
    // An 18 point symbol placed at 10 leaves 10 on each side of the 38 point tile.
    p.drawPixmap(QPointF(10, 10), Symbols::pixmap(QStringLiteral("link"), 18, Qt::white, ratio));
    // Painting has to be finished before the pixmap is handed to the label.
    p.end();
    tile->setPixmap(square);
}

void LinkBody::setOpenable(bool openable) {
    browser->setVisible(openable);
}

void LinkBody::showNotice(bool canLoad) {
    // Whether the load button exists tells which form of the notice is up, so asking for the same
    // form again changes nothing.
    if (noticeBox && !pageView && (load != nullptr) == canLoad)
        return;
    // Deleting the page runs its destructor, which gives the view back to the helper, and the
    // guarded pointer then reads null. Deleting the notice box takes its load button along, hence
    // the reset of that pointer.
    delete pageView;
    delete noticeBox;
    load = nullptr;
    if (canLoad) {
        load = new SettingsButton(L10n::t("Load Page"), SettingsButton::Style::prominent);
        connect(load, &QAbstractButton::clicked, this, &LinkBody::loadPageAsked);
    }
    noticeBox = noticeWidget(
        L10n::t("Loading the page contacts the website. Nothing is saved after you close the preview."), load, area);
    area->layout()->addWidget(noticeBox);
    setBusy(false);
}

LinkPageView* LinkBody::showPage(WebPageHelper& helper, const QUrl& url, const QString& identity) {
    // The identity alone decides, not the URL: the same identity returns the existing page without
    // a reload.
    if (pageView && pageIdentity == identity)
        return pageView;
    pageIdentity = identity;
    delete pageView;
    delete noticeBox;
    // These are raw pointers to widgets just deleted, and showNotice tests both, so they must not
    // be left dangling.
    noticeBox = nullptr;
    load = nullptr;
    pageView = new LinkPageView(helper, url, area);
    area->layout()->addWidget(pageView);
    // Only the browser request is passed on here; loading, title and link signals stay on the
    // returned page for the caller to connect.
    connect(pageView, &LinkPageView::openInBrowserAsked, this, &LinkBody::openInBrowserAsked);
    return pageView;
}

void LinkBody::setBusy(bool busy) {
    static_cast<Spinner*>(spinner)->setTurning(busy);
}

bool LinkBody::isBusy() const {
    // Asks for the spinner's own hidden flag. isVisible would also be false whenever a parent is
    // hidden, even during loading.
    return !spinner->isHidden();
}

QAbstractButton* LinkBody::loadPageButton() const {
    return load;
}

QAbstractButton* LinkBody::openInBrowserButton() const {
    return browser;
}
