/*
 * Puts together the settings window: a sidebar, a hairline, and a column holding the notice, the
 * pane's title and its content. A row's click only sets the model's pane; the model's signals then
 * lead to buildPane(), which swaps the content, while a language change runs build() and replaces
 * the whole tree. The model, the pages and the notice's text outlive such a rebuild, so the new
 * widgets are filled from them. Closing is turned into hiding, and warmUp() can lay out and draw
 * parts before the first show.
 */
#include "ui/settings/SettingsWindow.h"

#include "core/L10n.h"
#include "core/Theme.h"
#include "ui/settings/SettingsModel.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/SettingsSidebar.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Look.h"
#include "ui/shared/OverlayScrollArea.h"

#include <QAbstractSpinBox>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>

namespace {
// The hairline between sidebar and detail: the text colour at 8 %.
class Rule : public QWidget {
public:
    explicit Rule(QWidget* parent) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = Look::primary(this);
        c.setAlphaF(0.08f);
        p.fillRect(rect(), c);
    }
};

// A spin box is listed on its own because it holds the focus itself, not the line edit inside it.
bool isTextEntry(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}
} // namespace

SettingsWindow::SettingsWindow(SettingsModel& model, SettingsPages& pages, bool scrolls, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      model(model), pages(pages), scrolls(scrolls) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Sorvanta"));
    // The same window is shown again at the next opening, so a close must not destroy it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(true);
    // Without scrolling only the width is fixed; the height is left to adjustSize() in
    // buildPane().
    if (scrolls)
        setFixedSize(contentWidth, contentHeight);
    else
        setFixedWidth(contentWidth);
    // Comes before the connections, whose handlers use the sidebar and the detail made here.
    build();
    connect(&model, &SettingsModel::paneChanged, this, [this] {
        // Written with `this->` because the constructor's parameter of the same name hides the
        // member here, and the parameter is not captured.
        side->setSelected(this->model.pane());
        buildPane();
    });
    connect(&model, &SettingsModel::appearRevisionChanged, this, [this] { buildPane(); });
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] { build(); });
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::build() {
    content = nullptr;
    // Takes the sidebar, notice, title and detail with it; each pointer is set again before
    // buildPane() uses it. The old layout goes too, since a widget takes no second one while it
    // has a first. Both deletes do nothing on the first run.
    delete root;
    delete layout();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::settingsCanvas(Look::appearanceOf(this)));
    setPalette(palette);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    root = new QWidget(this);
    outer->addWidget(root);
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    side = new SettingsSidebar(pages, SettingsPanes::all(), root);
    side->setSelected(model.pane());
    // Only the model is told: paneChanged then moves the highlight and builds the pane, the same
    // way as when the pane is set from elsewhere.
    side->setOnSelect([this](SettingsPane pane) { model.setPane(pane); });
    row->addWidget(side);
    row->addWidget(new Rule(root));

    // The notice about the settings file stands above the pane, out of its scrolling, so it is seen
    // wherever the pane is scrolled to.
    auto* column = new QWidget(root);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    notice = new ToneLabel(noticeText, 12, QFont::Medium, ToneLabel::Tone::red, column);
    notice->setObjectName(QStringLiteral("settingsNotice"));
    notice->setWordWrap(true);
    notice->setContentsMargins(32, 16, 32, 10);
    notice->setVisible(!noticeText.isEmpty());
    columnLayout->addWidget(notice);
    row->addWidget(column, 1);

    detail = new QWidget;
    detail->setObjectName(QStringLiteral("settingsDetail"));
    detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(32, 36, 32, 32);
    detailLayout->setSpacing(0);
    title = new QLabel(detail);
    title->setFont(Look::font(22, QFont::Bold));
    title->setContentsMargins(0, 0, 0, 20);
    detailLayout->addWidget(title);
    if (scrolls) {
        scroller = new OverlayScrollArea(column);
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setWidgetResizable(true);
        scroller->viewport()->setAutoFillBackground(false);
        detail->setAutoFillBackground(false);
        // The scroll area takes ownership of `detail`, which has its layout by now, as setWidget()
        // requires.
        scroller->setWidget(detail);
        columnLayout->addWidget(scroller, 1);
    } else {
        scroller = nullptr;
        detail->setParent(column);
        columnLayout->addWidget(detail, 1, Qt::AlignTop);
    }
    buildPane();
}

// `content` is a QPointer, so the delete also nulls it: a second call returns at once, and
// paneContent() is null until the next buildPane(). The delete is immediate, so nothing the pane
// queued for itself runs later.
void SettingsWindow::leavePane() {
    if (!content)
        return;
    detailLayout->removeWidget(content);
    delete content;
}

void SettingsWindow::buildPane() {
    leavePane();
    contentPane = model.pane();
    SettingsPage& page = pages.page(contentPane);
    title->setText(page.title());
    // A page may return no widget; the pane is then its title alone.
    content = page.create();
    if (content) {
        content->setParent(detail);
        detailLayout->addWidget(content, 1);
    }
    // Every pane opens at its top, under its title: the scroll area outlives the panes it shows.
    if (scroller)
        scroller->verticalScrollBar()->setValue(0);
    if (!scrolls)
        adjustSize();
}

void SettingsWindow::setNotice(const QString& text) {
    // Kept beside the label, because build() makes a new label and fills it from this text.
    noticeText = text;
    notice->setText(text);
    notice->setVisible(!text.isEmpty());
}

void SettingsWindow::warmUp(Part part) {
    if (isVisible())
        return;
    // Never shown, the window has not laid out its parts: each layout is asked in turn, from the outside in.
    ensurePolished();
    layout()->activate();
    root->layout()->activate();
    QWidget* drawn = part == Part::sidebar ? static_cast<QWidget*>(side) : scroller ? static_cast<QWidget*>(scroller) : detail;
    // At least 1 × 1, since an image with an empty size is null and cannot be painted on: 0 × 632
    // becomes 1 × 632.
    QImage scratch(drawn->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    drawn->render(&scratch);
    if (part == Part::pane)
        leavePane();
}

bool SettingsWindow::hasSheet() const {
    for (const QDialog* dialog : findChildren<QDialog*>()) {
        // A dialog that was closed may still be a child, so only a visible one counts.
        if (dialog->isVisible())
            return true;
    }
    return false;
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The key is swallowed here, so the window does not close under an open question.
    if (hasSheet())
        return;
    // The first Escape ends the editing of a field; the next one closes.
    if (QWidget* focused = focusWidget(); focused && isTextEntry(focused)) {
        focused->clearFocus();
        // The window takes the focus itself; it is no text entry, so the next Escape gets past
        // this check and closes.
        setFocus(Qt::OtherFocusReason);
        return;
    }
    close();
}

// A close only hides: an accepted close takes the native window down with it, so the next opening would come
// back as another window to the window manager (placed anew, a new id).
void SettingsWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
    // Sent after hide(), so a listener already finds the window not visible.
    Q_EMIT closed();
}

void SettingsWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange && root) {
        QPalette palette = this->palette();
        const QColor canvas = Theme::settingsCanvas(Look::appearanceOf(this));
        // setPalette() raises another PaletteChange; the comparison ends that round, as the colour
        // matches by then.
        if (palette.color(QPalette::Window) != canvas) {
            palette.setColor(QPalette::Window, canvas);
            setPalette(palette);
        }
    }
    QWidget::changeEvent(event);
}
