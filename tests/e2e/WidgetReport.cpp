/*
 * Lets another process see the program's widgets as text: once started, a timer on the GUI thread
 * rewrites one file every 200 ms with what is visible at that moment. Each tick hands every
 * top-level widget to a recursive walk that appends lines to one shared list, parents before their
 * children, and the list is then saved as a whole. Views that expose their entries through
 * rectangles or a model get additional "row" lines under their own path. Without the environment
 * variable no timer is made.
 */
#include "WidgetReport.h"

#include "core/ClipTypes.h"
#include "ui/panel/ClipCollectionView.h"
#include "ui/panel/PinboardTabStrip.h"
#include "ui/panel/SearchSuggestionsView.h"
#include "ui/preview/LinkPage.h"
#include "ui/settings/SettingsPane.h"
#include "ui/settings/SettingsSidebar.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

namespace {

// One line per shown thing, tab-separated:
//   kind  path  x y width height  flags  text
// `path` joins the object names from the window down (a nameless widget by its class); the rectangle is the
// part on screen, in screen coordinates (the whole of it, flagged "hidden", when none shows); other flags:
// "disabled", "checked", "focus", "keyboard" (the widget holds the keyboard grab).
QString oneLine(QString text) {
    // Tabs part the fields and newlines part the entries, so a label "a\tb" is written as "a b" to
    // keep its line at five fields.
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString nameOf(const QObject* object) {
    return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                          : object->objectName();
}

QString pathOf(const QWidget* widget) {
    QStringList names;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        // Nameless widgets in between are left out: a nameless QLabel inside a nameless container
        // of the window "main" becomes "main/QLabel". Two such labels therefore share one path,
        // and only the rectangle or text tells them apart.
        if (!w->objectName().isEmpty() || w == widget || w->isWindow())
            names.prepend(nameOf(w));
        // A dialog can have a parent widget, so the walk has to stop at the window itself or the
        // path would run on into the owner's window.
        if (w->isWindow())
            break;
    }
    return names.join(QLatin1Char('/'));
}

QString rectText(const QRect& r) {
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The first matching type decides. A button showing only an icon has no text and is reported by
// its accessible name, as is any type not listed here.
QString textOf(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text().isEmpty() ? button->accessibleName() : button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->displayText(); // a password field's dots, never its text
    if (const auto* box = qobject_cast<const QComboBox*>(widget))
        return box->currentText();
    return widget->accessibleName();
}

// Only the text is cleaned of separators; kind, path and flags go in as they are and must hold no
// tab or newline.
void addLine(QStringList& lines, const QString& kind, const QString& path, const QRect& rect, const QString& flags,
             const QString& text) {
    lines << kind + QLatin1Char('\t') + path + QLatin1Char('\t') + rectText(rect) + QLatin1Char('\t') + flags +
                 QLatin1Char('\t') + oneLine(text);
}

void report(QWidget* widget, QStringList& lines) {
    if (!widget->isVisible())
        return;
    // The part not clipped away by a scrolled area or another parent.
    const QWidget* window = widget->window();
    // Kept in window coordinates so that it can be cut by each parent's rectangle in turn, the
    // window's included. A widget at y 90, 40 high, in a parent 100 high that starts at 0 keeps a
    // height of 10.
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* p = widget->parentWidget(); p && !widget->isWindow();
         p = p->isWindow() ? nullptr : p->parentWidget())
        shown &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    QStringList flags;
    // Wholly scrolled away: where it is, so that a test knows which way to scroll.
    if (shown.isEmpty() && !widget->isWindow()) {
        // A widget of zero size also ends up here, since its rectangle is empty before any
        // clipping.
        flags << QStringLiteral("hidden");
        shown = QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    }
    const QRect onScreen(window->mapToGlobal(shown.topLeft()), shown.size());
    if (!widget->isEnabled())
        flags << QStringLiteral("disabled");
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && button->isChecked())
        flags << QStringLiteral("checked");
    if (widget->hasFocus())
        flags << QStringLiteral("focus");
    if (QWidget::keyboardGrabber() == widget)
        flags << QStringLiteral("keyboard");
    const QString path = pathOf(widget);
    const QString text = widget->isWindow() ? widget->windowTitle() : textOf(widget);
    addLine(lines, widget->isWindow() ? QStringLiteral("window") : QStringLiteral("widget"), path, onScreen,
            flags.join(QLatin1Char(',')), text);

    if (const auto* sidebar = qobject_cast<const SettingsSidebar*>(widget)) {
        // The index into this list is also the row number given to the sidebar, so both must keep
        // the same order.
        const QList<SettingsPane> panes = SettingsPanes::all();
        for (int i = 0; i < panes.size(); ++i) {
            const QRect row = sidebar->rowRect(i);
            addLine(lines, QStringLiteral("row"), path + QStringLiteral("/pane.") + SettingsPanes::rawValue(panes[i]),
                    QRect(sidebar->mapToGlobal(row.topLeft()), row.size()),
                    sidebar->selected() == panes[i] ? QStringLiteral("checked") : QString(),
                    SettingsPanes::title(panes[i]));
        }
    }
    if (const auto* cards = qobject_cast<const ClipCollectionView*>(widget)) {
        const QList<ClipItem>& clips = cards->clips();
        // Only the first 50 clips are looked at, which bounds the work of a tick; a later one gets
        // no line even when scrolled into view.
        for (int i = 0; i < std::min<qsizetype>(clips.size(), 50); ++i) {
            const std::optional<QRectF> r = cards->rectOfIndex(i);
            // Cards without a rectangle or outside the view become empty here and are skipped, so
            // a partly scrolled card is listed with just its part within the view.
            const QRect card = r ? r->toAlignedRect().intersected(cards->rect()) : QRect();
            if (card.isEmpty())
                continue;
            const ClipItem& clip = clips.at(i);
            QStringList cardFlags;
            if (clip.kind == ClipKind::image)
                cardFlags << QStringLiteral("image");
            if (cards->isSelected(clip))
                cardFlags << QStringLiteral("checked");
            addLine(lines, QStringLiteral("row"), path + QStringLiteral("/card"),
                    QRect(cards->mapToGlobal(card.topLeft()), card.size()), cardFlags.join(QLatin1Char(',')),
                    clip.text.left(80));
        }
    }
    if (const auto* list = qobject_cast<const SearchSuggestionsView*>(widget)) {
        for (int i = 0; i < list->suggestions().size(); ++i) {
            const QRect r = list->rowRect(i).toAlignedRect();
            addLine(lines, QStringLiteral("row"), path + QStringLiteral("/suggestion"),
                    QRect(list->mapToGlobal(r.topLeft()), r.size()), QString(), list->suggestions().at(i).label);
        }
    }
    if (const auto* tabs = qobject_cast<const PinboardTabStrip*>(widget)) {
        for (int i = 0; i < tabs->items().size(); ++i) {
            const PinboardTabStrip::Item& item = tabs->items().at(i);
            // Tabs scrolled out of the strip come out empty and get no line, unlike widgets, which
            // stay listed as "hidden".
            const QRect r = tabs->visibleRect(i).toAlignedRect().intersected(tabs->rect());
            if (r.isEmpty())
                continue;
            const QString name = item.kind == PinboardTabStrip::Item::Kind::pinboard ? QStringLiteral("pinboard")
                                 : item.kind == PinboardTabStrip::Item::Kind::clipboard ? QStringLiteral("clipboard")
                                                                                        : QStringLiteral("new");
            addLine(lines, QStringLiteral("row"), path + QStringLiteral("/tab.") + name,
                    QRect(tabs->mapToGlobal(r.topLeft()), r.size()),
                    tabs->dropTarget() == i ? QStringLiteral("target") : QString(), item.pinboard.name);
        }
    }
    // A web page: its title once the helper named it, "embedded" once the helper's window shows in it, "lost"
    // once the helper ended under it.
    if (const auto* page = qobject_cast<const LinkPageView*>(widget)) {
        QStringList pageFlags;
        if (page->isEmbedded())
            pageFlags << QStringLiteral("embedded");
        if (page->isLost())
            pageFlags << QStringLiteral("lost");
        // Reuses the widget's own rectangle; if the page is scrolled away, "hidden" stands only on
        // the widget line before this one.
        addLine(lines, QStringLiteral("row"), path + QStringLiteral("/page"), onScreen, pageFlags.join(QLatin1Char(',')),
                page->title());
    }
    if (const auto* menu = qobject_cast<const QMenu*>(widget)) {
        for (QAction* action : menu->actions()) {
            const QRect r = menu->actionGeometry(action);
            if (action->isSeparator() || !action->isVisible() || r.isEmpty())
                continue;
            // The text is the action's raw text, so a mnemonic ampersand stays in it.
            addLine(lines, QStringLiteral("row"), path + QStringLiteral("/action"),
                    QRect(menu->mapToGlobal(r.topLeft()), r.size()),
                    action->isEnabled() ? QString() : QStringLiteral("disabled"), action->text());
        }
    }
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget); view && view->model()) {
        // Item rectangles are relative to the viewport, not to the view with its frame and
        // headers, so both clipping and mapping go through the viewport.
        const QRect port = view->viewport()->rect();
        const int rows = std::min(view->model()->rowCount(view->rootIndex()), 500);
        for (int row = 0; row < rows; ++row) {
            // Column 0 directly under the root index only: further columns and the children of
            // tree nodes are not listed.
            const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
            const QRect r = view->visualRect(index).intersected(port);
            if (r.isEmpty())
                continue;
            const bool selected = view->selectionModel() && view->selectionModel()->isSelected(index);
            addLine(lines, QStringLiteral("row"), path + QStringLiteral("/item"),
                    QRect(view->viewport()->mapToGlobal(r.topLeft()), r.size()),
                    selected ? QStringLiteral("checked") : QString(), index.data(Qt::DisplayRole).toString());
        }
    }
    for (QObject* child : widget->children()) {
        // Child windows are skipped because the timer already passes them in as top-level widgets;
        // following them here would list them twice.
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            report(w, lines);
    }
}

} // namespace

// Needs an existing QApplication, which owns the timer. The first report comes 200 ms after the
// event loop gets going, so a reader must be ready to find no file yet.
void WidgetReport::startFromEnvironment() {
    const QString path = qEnvironmentVariable("SORVANTA_WIDGET_REPORT");
    if (path.isEmpty())
        return;
    auto* timer = new QTimer(qApp);
    timer->setInterval(200);
    // The counter lives inside the stored lambda and goes on from tick to tick, hence mutable. Its
    // line has the same five fields as the others, with path and flags empty.
    QObject::connect(timer, &QTimer::timeout, qApp, [path, tick = quint64(0)]() mutable {
        // The first line counts the reports: one written two counts after a test looked shows what the program
        // had done by then, whether or not anything changed.
        QStringList lines{QStringLiteral("report\t\t0 0 0 0\t\t%1").arg(++tick)};
        for (QWidget* window : QApplication::topLevelWidgets())
            report(window, lines);
        const QByteArray body = lines.join(QLatin1Char('\n')).toUtf8() + '\n';
        // Whole or not at all: the test may read at any moment.
        QSaveFile file(path);
        // If opening or writing falls short, nothing is committed and the previous report stays in
        // place until a later tick succeeds. The count has moved on regardless, so a reader may
        // see it skip numbers.
        if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size())
            file.commit();
    });
    timer->start();
}
