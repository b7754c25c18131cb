/*
 * Builds the column of privacy settings and keeps it in step with the settings store and the
 * services handed in. Most switches are bound to their keys once, in the constructor, while the
 * pause switch talks to the capture service. The ignored applications live in a copy, apps: an add
 * or remove replaces it through the pure functions in IgnoredApps, writes the ids to the store and
 * rebuilds the rows with showApps. Edits of the stored lists made elsewhere come back through
 * load. A section whose service is null is not built, and its member pointers stay null.
 */
#include "ui/settings/panes/PrivacyPane.h"

#include "core/L10n.h"
#include "core/Settings.h"
#include "core/Theme.h"
#include "core/UserDefaults.h"
#include "model/CaptureSwitch.h"
#include "model/HistoryDeletion.h"
#include "platform/DesktopEntries.h"
#include "ui/settings/SettingsBindings.h"
#include "ui/settings/panes/CaptureRulesSection.h"
#include "ui/settings/panes/SymbolButton.h"
#include "ui/shared/AppIconCache.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace IgnoredApps {

// The stored order is kept, so a hand-edited list shows unsorted until the next add sorts it. With
// b and c stored, a selection of c stays, a selection of x becomes b, and an empty list selects
// nothing.
State loaded(const QStringList& stored, const std::optional<QString>& selected) {
    State state{stored, selected};
    // The test for a missing selection must come first, because reading an empty optional is
    // undefined.
    if (!selected || !stored.contains(*selected))
        state.selected = stored.isEmpty() ? std::nullopt : std::optional(stored.first());
    return state;
}

// Adding c, a and b to a list that holds only b appends c and a, skips b, sorts to a, b, c and
// selects a, the last one appended.
State added(const State& state, const QStringList& chosen) {
    State next = state;
    std::optional<QString> lastAppended;
    for (const QString& id : chosen) {
        // Looking in next rather than state also catches an id that occurs twice in the choice
        // itself.
        if (id.isEmpty() || next.ids.contains(id))
            continue;
        next.ids.append(id);
        lastAppended = id;
    }
    // By character code, case-sensitive: the order the stored list has everywhere.
    std::sort(next.ids.begin(), next.ids.end(), [](const QString& a, const QString& b) { return a < b; });
    // When nothing was appended the old selection stays; the first id steps in only where none was
    // selected.
    if (lastAppended)
        next.selected = lastAppended;
    else if (!next.selected && !next.ids.isEmpty())
        next.selected = next.ids.first();
    return next;
}

// With a, b, c listed and b selected, a and c remain and a is selected. Without a selection the
// state comes back unchanged, and removing the last id leaves none selected.
State removed(const State& state) {
    if (!state.selected)
        return state;
    State next = state;
    // Takes out every copy of the id, since a stored list edited by hand may hold it more than
    // once.
    next.ids.removeAll(*state.selected);
    next.selected = next.ids.isEmpty() ? std::nullopt : std::optional(next.ids.first());
    return next;
}

} // namespace IgnoredApps

namespace {

// Used for both the label and the pixmap so that they match; in a row 30 high it leaves 4 above
// and below.
constexpr int appIconSide = 22;

// One ignored application: its icon, its name, highlighted while selected; a click selects it.
class IgnoredAppRow : public QWidget {
public:
    // The selected flag is fixed for the life of a row: a new selection means new rows from
    // showApps. Inside the body the names mean the parameters, not the members, so onClick there
    // has already been moved from.
    IgnoredAppRow(const QString& id, const QString& name, const QIcon& icon, bool selected,
                  std::function<void(const QString&)> onClick)
        : id(id), selected(selected), onClick(std::move(onClick)) {
        setObjectName(QStringLiteral("ignoredApp.") + id);
        setFixedHeight(30);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(14, 0, 14, 0);
        line->setSpacing(9);
        auto* picture = new QLabel(this);
        picture->setFixedSize(appIconSide, appIconSide);
        // An id without an icon gets a generic symbol, drawn for the screen's pixel ratio so that
        // it stays sharp.
        if (!icon.isNull())
            picture->setPixmap(icon.pixmap(appIconSide, appIconSide));
        else
            picture->setPixmap(Symbols::pixmap(QStringLiteral("app.fill"), appIconSide, Look::secondary(this),
                                               devicePixelRatioF()));
        line->addWidget(picture);
        auto* label = new ToneLabel(name, 12, QFont::Normal, ToneLabel::Tone::primary, this);
        label->setObjectName(QStringLiteral("name"));
        line->addWidget(label);
        line->addStretch(1);
    }

protected:
    // A parent paints before its children, so the tint lies behind the icon and the name.
    void paintEvent(QPaintEvent*) override {
        if (!selected)
            return;
        QPainter painter(this);
        QColor fill = Look::primary(this);
        fill.setAlphaF(0.1);
        painter.fillRect(rect(), fill);
    }
    // The callback ends in showApps, which discards this very row. It works only because the row
    // is deleted later, not during the call, as id is still being passed by reference.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && onClick)
            onClick(id);
    }

private:
    QString id;
    bool selected;
    std::function<void(const QString&)> onClick;
};

// The toggle takes the key's name as its object name, so it can be found by the setting it
// changes. An empty afterWrite means that nothing more is to happen.
SettingsToggle* boundToggle(SettingsSection* section, UserDefaults& defaults, const Settings::Key<bool>& key,
                            const QString& title, const QString& subtitle, std::function<void(bool)> afterWrite = {}) {
    auto* toggle = new SettingsToggle(title, subtitle);
    toggle->setObjectName(key.name());
    SettingsBindings::bindToggle(toggle, defaults, key, std::move(afterWrite));
    section->addRow(toggle);
    return toggle;
}

ToneLabel* note(const QString& text, QWidget* parent) {
    auto* label = new ToneLabel(text, 11, QFont::Normal, ToneLabel::Tone::secondary, parent);
    label->setWordWrap(true);
    return label;
}

// The button is given no text, so the help string serves both as the tooltip and as the name a
// screen reader announces.
SymbolButton* symbolButton(const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new SymbolButton(symbol, QString(), 13, SymbolButton::Ink::secondary, parent);
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

} // namespace

PrivacyPane::PrivacyPane(Parts s, QWidget* parent) : QWidget(parent), services(std::move(s)) {
    // The only part used without a null check: a pane cannot be built without a settings store.
    UserDefaults& defaults = *services.defaults;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Pause is not bound to a key like the other switches; its state belongs to the capture
    // service, which must live as long as the pane.
    if (CaptureSwitch* capture = services.capture) {
        auto* section = new SettingsSection(QString(), this);
        // The subtitle is the status line, set by readPause.
        pause = new SettingsToggle(L10n::t("Pause Capture"), QStringLiteral(" "));
        pause->setObjectName(QStringLiteral("pauseCapture"));
        section->addRow(pause);
        column->addWidget(section);
        // Read before flipped is connected, so setting the first state cannot be taken for a click
        // and sent back to the service.
        readPause();
        connect(pause, &SettingsToggle::flipped, this, [capture](bool on) { capture->setPaused(on); });
        // A pause or resume made elsewhere (tray, hot key) shows while the pane is open.
        connect(capture, &CaptureSwitch::changed, this, &PrivacyPane::readPause);
    }

    auto* sharing = new SettingsSection(QString(), this);
    // Where windows cannot be hidden the switch is still offered, and the note gains a sentence
    // saying that it has no effect.
    QString sharingNote = L10n::t("Shared screens can see the Sorvanta panel.");
    if (!ScreenSharingPolicy::canHideWindows())
        sharingNote += QLatin1Char(' ') + L10n::t("X11 cannot hide windows from screen sharing, so turning this off has "
                                             "no effect here.");
    boundToggle(sharing, defaults, Settings::Keys::showWhileScreenSharing, L10n::t("Show While Screen Sharing"),
                sharingNote);
    sharing->addDivider();
    boundToggle(sharing, defaults, Settings::Keys::generateLinkPreviews, L10n::t("Generate Link Previews"),
                L10n::t("May affect one-time and analytics-sensitive links."));
    sharing->addDivider();
    // The lambda holds its own copy of the callback. It is tested before the call because calling
    // an empty std::function throws.
    boundToggle(sharing, defaults, Settings::Keys::recognizeImageText, L10n::t("Recognize Text in Images"),
                L10n::t("Search finds words inside screenshots and photos. Recognition runs on this computer and is "
                   "never uploaded."),
                [recognition = services.recognitionChanged](bool on) {
                    if (recognition)
                        recognition(on);
                });
    sharing->addDivider();
    // Only switching off clears the recorded pastes; switching on calls nothing.
    boundToggle(sharing, defaults, Settings::Keys::suggestClips, L10n::t("Suggest Clips"),
                L10n::t("Puts clips you often paste into the current app first. Sorvanta remembers where you paste on "
                   "this computer only; turning this off erases that history."),
                [clear = services.clearPasteHistory](bool on) {
                    if (!on && clear)
                        clear();
                });
    column->addWidget(sharing);
    // Observed instead of passed to boundToggle as afterWrite, so a change of the key made outside
    // this pane is also passed on to the open windows.
    Settings::observe(defaults, Settings::Keys::showWhileScreenSharing, this, [this] {
        if (services.screenSharingChanged)
            services.screenSharingChanged();
    });

    auto* filters = new SettingsSection(QString(), this);
    boundToggle(filters, defaults, Settings::Keys::ignoreConcealed, L10n::t("Ignore Confidential Content"),
                L10n::t("Passwords and sensitive data aren't saved when detected."));
    filters->addDivider();
    boundToggle(filters, defaults, Settings::Keys::ignoreTransient, L10n::t("Ignore Transient Content"),
                L10n::t("Temporary data generated by other apps isn't saved."));
    filters->addDivider();
    boundToggle(filters, defaults, Settings::Keys::ignoreSecrets, L10n::t("Ignore API Keys & Secret Tokens"),
                L10n::t("Automatically skips secret keys, access tokens, JWTs and private keys."));
    column->addWidget(filters);

    // Must exist before load runs below, since load fills it.
    if (services.rules) {
        rulesSection = new CaptureRulesSection(*services.rules, services.applications, services.icons, this);
        column->addWidget(rulesSection);
    }
    // Built whatever parts are given: showApps uses its layout, empty label and remove button
    // without null checks.
    column->addWidget(makeIgnoredApps());
    if (services.deletion)
        column->addWidget(makeDeleteHistory());
    column->addStretch(1);
    // The first fill, possible only now that the sections it writes to are built.
    load();
    // The lists follow edits of the settings file made while the pane is open.
    Settings::observe(defaults, {Settings::Keys::excludedApps, Settings::Keys::captureRules}, this, [this] { load(); });
}

QWidget* PrivacyPane::makeIgnoredApps() {
    auto* section = new SettingsSection(L10n::t("Ignored Apps"), this);
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* intro = note(L10n::t("Content copied from the apps below isn't saved."), body);
    intro->setContentsMargins(14, 11, 14, 8);
    stack->addWidget(intro);

    appRows = new QWidget(body);
    // Just under three rows of 30, so the box keeps its height when the list is empty or short.
    appRows->setMinimumHeight(88);
    appRowsLayout = new QVBoxLayout(appRows);
    appRowsLayout->setContentsMargins(0, 0, 0, 0);
    appRowsLayout->setSpacing(0);
    noApps = new ToneLabel(L10n::t("No excluded apps."), 11, QFont::Normal, ToneLabel::Tone::secondary, appRows);
    noApps->setContentsMargins(14, 8, 14, 8);
    // This label and the stretch after it stay the last two items of the layout for good. showApps
    // relies on that when it clears and inserts rows; adding another fixed item here means
    // changing its count.
    appRowsLayout->addWidget(noApps);
    appRowsLayout->addStretch(1);
    stack->addWidget(appRows);

    auto* hairline = new SettingsDivider(body);
    stack->addWidget(hairline);

    auto* bar = new QWidget(body);
    bar->setFixedHeight(34);
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(14, 0, 14, 0);
    buttons->setSpacing(14);
    // Without a list of installed applications addApp stays null. Remove is built all the same,
    // because stored ids can still be taken out.
    if (services.applications) {
        addApp = symbolButton(QStringLiteral("plus"), L10n::t("Add App…"), bar);
        addApp->setObjectName(QStringLiteral("addIgnoredApp"));
        connect(addApp, &SymbolButton::clicked, this, &PrivacyPane::addApps);
        buttons->addWidget(addApp);
    }
    removeApp = symbolButton(QStringLiteral("minus"), L10n::t("Remove"), bar);
    removeApp->setObjectName(QStringLiteral("removeIgnoredApp"));
    connect(removeApp, &SymbolButton::clicked, this, &PrivacyPane::removeSelectedApp);
    buttons->addWidget(removeApp);
    buttons->addStretch(1);
    stack->addWidget(bar);
    section->addRow(body);
    return section;
}

// Call only with a deletion service present: it is used below without a check.
QWidget* PrivacyPane::makeDeleteHistory() {
    auto* section = new SettingsSection(L10n::t("Delete History"), this);
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* intro = note(L10n::t("Pinned items and pinboards won't be deleted.") + QLatin1Char(' ') +
                           L10n::t("This action cannot be undone."),
                       body);
    intro->setContentsMargins(14, 11, 14, 0);
    stack->addWidget(intro);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(14, 0, 14, 10);
    deleted = note(QString(), body);
    deleted->setObjectName(QStringLiteral("deletedMessage"));
    // Hidden until a deletion finishes; deletedMessage reads this hidden state.
    deleted->hide();
    line->addWidget(deleted);
    line->addStretch(1);
    deleteHistoryButton = new SettingsButton(L10n::t("Delete History"), SettingsButton::Style::standard, body);
    deleteHistoryButton->setObjectName(QStringLiteral("deleteHistory"));
    deleteHistoryButton->setDestructive(true);
    line->addWidget(deleteHistoryButton);
    stack->addLayout(line);
    section->addRow(body);

    HistoryDeletion* deletion = services.deletion;
    // A deletion may already be running when the pane opens, so the button starts from the present
    // state and then follows the signal.
    deleteHistoryButton->setEnabled(!deletion->isRunning());
    connect(deletion, &HistoryDeletion::runningChanged, this,
            [this](bool running) { deleteHistoryButton->setEnabled(!running); });
    // Shows the result of whichever deletion the service finishes, also one not started from this
    // button. A failure stays a second longer than a success.
    connect(deletion, &HistoryDeletion::finished, this, [this](bool ok) {
        if (ok)
            showDeleted(L10n::t("Done"), 2000);
        else
            showDeleted(L10n::t("Some changes could not be saved. Please try again."), 3000);
    });
    connect(deleteHistoryButton, &SettingsButton::clicked, this, [this] {
        if (Dialogs::confirm(this, L10n::t("Delete History"),
                             L10n::t("Are you sure you want to delete your clipboard history?"),
                             L10n::t("Delete History"),
                             L10n::t("Pinned items and pinboards won't be deleted.") + QLatin1Char('\n') +
                                 L10n::t("This action cannot be undone.")))
            deleteHistory();
    });
    return section;
}

// Starts at once without asking; the question is put by the button's click handler, so another
// caller has to ask for itself.
void PrivacyPane::deleteHistory() {
    if (services.deletion)
        services.deletion->start();
}

// Each message takes a new number, and its timer hides the line only if that number is still the
// latest. A 2000 ms message followed after 1500 ms by a 3000 ms one: the first timer fires at
// 2000, finds 2 instead of 1 and does nothing; the second hides the line at 4500.
void PrivacyPane::showDeleted(const QString& message, int forMs) {
    deleted->setText(message);
    deleted->show();
    const int generation = ++deletedGeneration;
    // With the pane as context, the timer's call is dropped if the pane is destroyed first.
    QTimer::singleShot(forMs, this, [this, generation] {
        if (generation == deletedGeneration)
            deleted->hide();
    });
}

// isHidden tells whether the label itself was hidden, so a message is reported even while the
// whole pane is off screen. The null check covers a pane built without the delete section.
QString PrivacyPane::deletedMessage() const {
    return deleted && !deleted->isHidden() ? deleted->text() : QString();
}

// The switch shows what the service says, not what was clicked, so every way of pausing ends in
// the same display.
void PrivacyPane::readPause() {
    if (!pause || !services.capture)
        return;
    pause->setOn(services.capture->isPaused());
    const QString subtitle = services.capture->statusText() + QStringLiteral(". ") +
                             L10n::t("Resuming only saves new copies; content copied while paused is skipped.");
    if (ToneLabel* label = pause->subtitleLabel())
        label->setText(subtitle);
}

void PrivacyPane::load() {
    if (rulesSection)
        rulesSection->load();
    // The old selection goes in as an argument and a new state comes back, so apps is replaced
    // only after its selection has been read.
    apps = IgnoredApps::loaded(Settings::textListValue(*services.defaults, Settings::Keys::excludedApps),
                               apps.selected);
    showApps();
}

void PrivacyPane::addApps() {
    if (!services.applications)
        return;
    // Cancelling gives no list and writes nothing. An empty list would still pass through added
    // and be written back, sorted.
    const std::optional<QStringList> chosen = Dialogs::chooseApplications(this, *services.applications, services.icons, true);
    if (!chosen)
        return;
    apps = IgnoredApps::added(apps, *chosen);
    // apps is replaced before the write because the write can set off the observer, which calls
    // load. By then the stored list and the new selection agree, so load keeps that selection.
    services.defaults->set(Settings::Keys::excludedApps, apps.ids);
    showApps();
}

// Replaces, writes and redraws in the same order as addApps, for the same reason.
void PrivacyPane::removeSelectedApp() {
    if (!apps.selected)
        return;
    apps = IgnoredApps::removed(apps);
    services.defaults->set(Settings::Keys::excludedApps, apps.ids);
    showApps();
}

// The selection is never stored, only shown. An unlisted id is ignored, and a click on the
// selected row saves a rebuild.
void PrivacyPane::selectApp(const QString& id) {
    if (!apps.ids.contains(id) || apps.selected == id)
        return;
    apps.selected = id;
    showApps();
}

// Falls back to the id in three cases: no application list, no entry for the id, or an entry with
// an empty name.
QString PrivacyPane::appName(const QString& id) const {
    if (services.applications)
        if (std::optional<QString> name = services.applications->name(id); name && !name->isEmpty())
            return *name;
    return id; // not installed (any more): the id is all there is to show
}

void PrivacyPane::showApps() {
    // Stops at the two fixed items at the end. With three rows the layout counts 5, so three items
    // are taken from the front.
    while (appRowsLayout->count() > 2) {
        QLayoutItem* item = appRowsLayout->takeAt(0);
        // Later: the click that selected a row is still being handled by it.
        item->widget()->hide();
        item->widget()->deleteLater();
        // takeAt hands over the layout item, and deleting that does not delete its widget, so each
        // needs its own removal. The item goes last because the widget is reached through it.
        delete item;
    }
    int at = 0;
    for (const QString& id : apps.ids) {
        const QIcon icon = services.icons ? services.icons->icon(id) : QIcon();
        auto* row = new IgnoredAppRow(id, appName(id), icon, apps.selected == id,
                                      [this](const QString& clicked) { selectApp(clicked); });
        // Counting up from 0 keeps the rows in list order and ahead of the two fixed items.
        appRowsLayout->insertWidget(at++, row);
    }
    // The empty label and the remove button are set on every rebuild, so they cannot lag behind
    // the list.
    noApps->setVisible(apps.ids.isEmpty());
    removeApp->setEnabled(apps.selected.has_value());
}
