#include "ui/panel/PanelOverflowMenu.h"

#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/AppModel.h"
#include "model/commands/ModelCommands.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace OverflowMenuEntries {

State currentState(const AppModel& model, const UserDefaults& defaults) {
    State s;
    s.canUndo = !model.undoStack().isEmpty();
    s.position = Settings::textValue(defaults, Settings::Keys::panelPosition);
    s.density = Settings::textValue(defaults, Settings::Keys::cardDensity);
    s.headerStyle = Settings::textValue(defaults, Settings::Keys::cardHeaderStyle);
    return s;
}

void perform(const Entry& entry, AppModel& model, UserDefaults& defaults, const PanelMenuCommands& commands) {
    auto call = [](const auto& function, auto&&... args) {
        if (function)
            function(std::forward<decltype(args)>(args)...);
    };
    auto storeLook = [&](const QString& key) {
        // Writing the value already checked still lays the panel out again.
        defaults.set(key, entry.value);
        model.notifyLayoutChanged();
    };
    switch (entry.command) {
    case Command::none:
        break;
    case Command::newTextItem:
        model.commands().editing.openEditor(ClipEditorMode::newItem(model.activePinboardID()));
        break;
    case Command::importPinboard:
        call(commands.importPinboard);
        break;
    case Command::undo:
        model.undoLast();
        break;
    case Command::clearHistory:
        model.commands().deletion.clearHistory(true);
        break;
    case Command::setPosition:
        storeLook(Settings::Keys::panelPosition);
        break;
    case Command::setDensity:
        storeLook(Settings::Keys::cardDensity);
        break;
    case Command::setHeaderStyle:
        storeLook(Settings::Keys::cardHeaderStyle);
        break;
    case Command::settings:
        call(commands.hidePanel, false);
        call(commands.openSettings, SettingsPane::general);
        break;
    case Command::about:
        call(commands.hidePanel, false);
        call(commands.openSettings, SettingsPane::about);
        break;
    case Command::welcomeGuide:
        call(commands.showWelcomeGuide);
        break;
    case Command::checkForUpdates:
        call(commands.checkForUpdates);
        break;
    case Command::quit:
        call(commands.quit);
        break;
    }
}

} // namespace OverflowMenuEntries

PanelOverflowMenu::PanelOverflowMenu(AppModel& model, QWidget* parent) : QWidget(parent), model(model) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(L10n::t(QStringLiteral("More")));
    setToolTip(L10n::t(QStringLiteral("More")));
    resize(sizeHint());
}

void PanelOverflowMenu::addEntries(QMenu* menu, const QList<OverflowMenuEntries::Entry>& entries) {
    using Entry = OverflowMenuEntries::Entry;
    const qreal ratio = devicePixelRatioF();
    const QColor ink = Look::primary(this);
    for (const Entry& entry : entries) {
        if (entry.kind == Entry::Kind::separator) {
            menu->addSeparator();
            continue;
        }
        const QString symbol = entry.checked ? QStringLiteral("checkmark") : entry.symbol;
        QIcon icon;
        if (!symbol.isEmpty())
            icon = QIcon(Symbols::pixmap(symbol, 16, ink, ratio));
        const QString text = Look::menuText(L10n::t(entry.text));
        if (entry.kind == Entry::Kind::submenu) {
            QMenu* sub = menu->addMenu(icon, text);
            addEntries(sub, entry.children);
            continue;
        }
        QAction* action = menu->addAction(icon, text);
        action->setShortcut(entry.keys);
        action->setShortcutVisibleInContextMenu(true);
        action->setEnabled(entry.enabled);
        action->setIconVisibleInMenu(!icon.isNull());
        action->setObjectName(entry.text);
        if (entry.destructive)
            action->setProperty("destructive", true);
        QPointer<PanelOverflowMenu> self(this);
        connect(action, &QAction::triggered, this, [self, entry] {
            if (!self)
                return;
            OverflowMenuEntries::perform(entry, self->model, self->model.settings(), self->commands);
        });
    }
}

QMenu* PanelOverflowMenu::buildMenu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const OverflowMenuEntries::State state = OverflowMenuEntries::currentState(model, model.settings());
    addEntries(menu, OverflowMenuEntries::entries(state));
    return menu;
}

void PanelOverflowMenu::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    QMenu* menu = buildMenu();
    menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

void PanelOverflowMenu::enterEvent(QEnterEvent*) {
    hovered = true;
    update();
}

void PanelOverflowMenu::leaveEvent(QEvent*) {
    hovered = false;
    update();
}

void PanelOverflowMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered) {
        const bool dark = Look::appearanceOf(this) == Appearance::dark;
        p.setPen(Qt::NoPen);
        p.setBrush(dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 13));
        p.drawEllipse(QRectF(rect()));
    }
    const QPixmap dots = Symbols::pixmap(QStringLiteral("ellipsis"), 14, Look::secondary(this), devicePixelRatioF());
    p.drawPixmap(QPointF((width() - 14) / 2.0, (height() - 14) / 2.0), dots);
}
