/*
 * Builds the pane where AI tools' access to the clipboard history is switched on, limited and
 * watched. The constructor lays out four sections once; the show methods then empty and refill the
 * parts that vary. Settings travel through UserDefaults, whose observers bring changes back to the
 * pane, while clients, status and activity come from an AIToolsSource, whose changed() signal
 * redraws them. Adding and copying a configuration answer through callbacks that end in
 * setMessage(). The query methods at the end report what was last drawn and ask the source
 * nothing.
 */
#include "ui/settings/panes/AIToolsPane.h"

#include "core/DateFormat.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "ui/settings/SettingsBindings.h"
#include "ui/settings/panes/SymbolButton.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Wraps, so a longer translation grows downwards. The parent may be null when a layout or card
// adopts the label afterwards.
ToneLabel* note(const QString& text, double pixels, QWidget* parent) {
    auto* label = new ToneLabel(text, pixels, QFont::Normal, ToneLabel::Tone::secondary, parent);
    label->setWordWrap(true);
    return label;
}

// A row of a card's own, inset as the shared rows are.
QWidget* insetBlock(QWidget* content, int vertical) {
    // Made without a parent; the row or layout it is added to takes it over.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, vertical, 14, vertical);
    layout->setSpacing(0);
    layout->addWidget(content);
    return box;
}


QPixmap dot(const QColor& color, qreal ratio) {
    // The bitmap is sized in device pixels, the drawing below in logical ones: at a ratio of 1.5
    // it is 12 × 12 pixels and the circle is still drawn as 8 × 8.
    QPixmap picture(QSize(8, 8) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, 8, 8));
    return picture;
}

} // namespace

namespace AIToolsTexts {

QString status(const AIToolsSource::Status& status) {
    switch (status.kind) {
    case AIToolsSource::Status::Kind::running:
        return L10n::t("Running at %@").replace(QStringLiteral("%@"), status.address);
    case AIToolsSource::Status::Kind::failed:
        return L10n::t("Couldn't start: %@").replace(QStringLiteral("%@"), status.error);
    case AIToolsSource::Status::Kind::stopped:
        break;
    }
    // A stopped server reads as starting because the status row is shown only while the switch is
    // on, when a server not yet running is on its way up.
    return L10n::t("Starting…");
}

// The list to store after one tick. The uuid is taken out first and added back only when on, so a
// repeated tick adds no duplicate. Ticking c in [b, a, b] gives [a, b, c]; unticking b gives [a].
// Sorting makes the result independent of the order of the input, which tick() takes from a set.
QStringList ticked(const QStringList& stored, const QString& uuid, bool on) {
    QStringList next = stored;
    next.removeAll(uuid);
    if (on)
        next.append(uuid);
    next.removeDuplicates();
    std::sort(next.begin(), next.end(), [](const QString& a, const QString& b) { return a < b; });
    return next;
}

} // namespace AIToolsTexts

AIToolsPane::AIToolsPane(Parts s, QWidget* parent) : QWidget(parent), services(std::move(s)) {
    UserDefaults& defaults = *services.defaults;
    // May be null: the pane then shows no clients and no activity, and Add App is disabled.
    AIToolsSource* source = services.source;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* server = new SettingsSection(QString(), this);
    enabled = new SettingsToggle(L10n::t("Allow AI Tools"),
                                 L10n::t("Apps such as Claude, Cursor and Codex can search your clipboard history through "
                                    "MCP. Only apps on this computer can connect, and only with a key you create "
                                    "below."));
    enabled->setObjectName(Settings::Keys::mcpEnabled.name());
    // The switch starts or stops the server itself: an edit of the file reaches it through its own watch.
    SettingsBindings::bindToggle(enabled, defaults, Settings::Keys::mcpEnabled, [source](bool) {
        if (source)
            source->applySettings();
    });
    server->addRow(enabled);
    auto* divider = new SettingsDivider;
    statusDivider = divider;
    server->addRow(divider);
    statusValue = new ToneLabel(QString(), 12, QFont::Normal, ToneLabel::Tone::secondary);
    // The object names given here and below are fixed strings or keys, not translated texts, so a
    // widget can be found by name in any language.
    statusValue->setObjectName(QStringLiteral("status"));
    statusValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusValue->setWordWrap(true);
    // As wide as its column, so its lines break there: a wrapped label's own width breaks the address early,
    // and the row gave it the height of the lines it would have at the column's width.
    constexpr int statusWidth = 230;
    statusValue->setMinimumWidth(statusWidth);
    statusRow = new SettingsRow(L10n::t("Status"), QString(), statusWidth, statusValue);
    server->addRow(statusRow);
    column->addWidget(server);
    Settings::observe(defaults, Settings::Keys::mcpEnabled, this, [this] { showStatus(); });

    auto* access = new SettingsSection(L10n::t("Access"), this);
    auto* writes = new SettingsToggle(L10n::t("Allow Changes"),
                                      L10n::t("AI tools can save text items, create pinboards and add items to pinboards."));
    writes->setObjectName(Settings::Keys::mcpAllowWrites.name());
    SettingsBindings::bindToggle(writes, defaults, Settings::Keys::mcpAllowWrites);
    access->addRow(writes);
    access->addDivider();
    limit = new SettingsToggle(L10n::t("Limit to Selected Pinboards"), L10n::t("AI tools only see items in the pinboards you tick."));
    limit->setObjectName(Settings::Keys::mcpLimitPinboards.name());
    SettingsBindings::bindToggle(limit, defaults, Settings::Keys::mcpLimitPinboards);
    access->addRow(limit);
    pinboardDivider = new SettingsDivider;
    access->addRow(pinboardDivider);
    pinboardBox = new QWidget;
    pinboardBox->setObjectName(QStringLiteral("pinboards"));
    pinboardRows = new QVBoxLayout(pinboardBox);
    pinboardRows->setContentsMargins(14, 8, 14, 8);
    pinboardRows->setSpacing(0);
    access->addRow(pinboardBox);
    access->addDivider();
    access->addRow(insetBlock(note(L10n::t("Concealed items and items from ignored apps are never shared."), 11, nullptr), 10));
    column->addWidget(access);
    // The two observers differ: this one redraws from the pinboards and ticks already in memory,
    // while a change of the ticked set reads both again through reload().
    Settings::observe(defaults, Settings::Keys::mcpLimitPinboards, this, [this] { showPinboards(); });
    Settings::observe(defaults, Settings::Keys::mcpPinboards, this, [this] { reload(); });

    auto* apps = new SettingsSection(L10n::t("Connected Apps"), this);
    // This box stays in the card for good and only its rows are replaced, so a redraw leaves the
    // card's divider and button bar in place.
    clientBox = new QWidget;
    clientRows = new QVBoxLayout(clientBox);
    clientRows->setContentsMargins(0, 0, 0, 0);
    clientRows->setSpacing(0);
    apps->addRow(clientBox);
    apps->addDivider();
    auto* bar = new QWidget;
    bar->setMinimumHeight(40);
    auto* barLine = new QHBoxLayout(bar);
    barLine->setContentsMargins(14, 4, 14, 4);
    barLine->setSpacing(10);
    addApp = new SymbolButton(QStringLiteral("plus"), L10n::t("Add App"), 12.5, SymbolButton::Ink::accentDeep, bar);
    addApp->setObjectName(QStringLiteral("addApp"));
    connect(addApp, &QAbstractButton::clicked, this, [this] {
        if (!services.source)
            return;
        QMenu menu(this);
        for (const AIToolsSource::Kind& kind : services.source->kinds()) {
            // Copied out of the loop, because the action fires during exec(), when the loop and
            // the list it ran over are gone.
            const int id = kind.id;
            menu.addAction(kind.name, this, [this, id] { add(id); });
        }
        // Opens at the button's lower left corner and returns when the menu closes; a chosen
        // action has called add() by way of its id.
        menu.exec(addApp->mapToGlobal(QPoint(0, addApp->height())));
    });
    barLine->addWidget(addApp, 0, Qt::AlignVCenter);
    feedback = note(QString(), 11, bar);
    feedback->setObjectName(QStringLiteral("message"));
    feedback->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until there is something to say; setMessage() shows and hides it from then on.
    feedback->hide();
    barLine->addWidget(feedback, 1);
    barLine->addStretch(0);
    apps->addRow(bar);
    column->addWidget(apps);

    auto* recent = new SettingsSection(L10n::t("Recent Activity"), this);
    activityBox = new QWidget;
    activityRows = new QVBoxLayout(activityBox);
    activityRows->setContentsMargins(0, 0, 0, 0);
    activityRows->setSpacing(0);
    recent->addRow(activityBox);
    column->addWidget(recent);

    if (source) {
        // One signal stands for any change in the source, so all three parts that read from it are
        // redrawn. The pinboards come from elsewhere and are left alone.
        connect(source, &AIToolsSource::changed, this, [this] {
            showStatus();
            showClients();
            showActivity();
        });
    }
    // The first fill: the signal tells only of later changes. It comes last because these methods
    // use widgets from all the sections above.
    showStatus();
    showClients();
    showActivity();
    reload();
}

void AIToolsPane::reload() {
    // The provider is optional; without it the list is empty and the pane says there are no
    // pinboards.
    pinboards = services.pinboards ? services.pinboards() : QList<Pinboard>();
    // A value of another type reads as nothing ticked.
    const std::optional<QStringList> stored = Settings::stored(*services.defaults, Settings::Keys::mcpPinboards);
    const QStringList list = stored.value_or(QStringList());
    // A set, as showPinboards() looks up each pinboard's uuid in it.
    allowed = QSet<QString>(list.cbegin(), list.cend());
    showPinboards();
}

void AIToolsPane::showStatus() {
    // Read from the switch, not from the source: the row is about a server the user wants running,
    // whatever state it is in.
    const bool on = enabled->isOn();
    statusDivider->setVisible(on);
    statusRow->setVisible(on);
    const AIToolsSource::Status status = services.source ? services.source->status() : AIToolsSource::Status();
    statusValue->setText(AIToolsTexts::status(status));
    statusValue->setTone(status.kind == AIToolsSource::Status::Kind::failed ? ToneLabel::Tone::red
                                                                             : ToneLabel::Tone::secondary);
}

// Refills the list even while it is hidden, so it is up to date the moment the limit is switched
// on.
void AIToolsPane::showPinboards() {
    const bool shown = limit->isOn();
    pinboardDivider->setVisible(shown);
    pinboardBox->setVisible(shown);
    clearRows(pinboardRows);
    if (pinboards.isEmpty()) {
        auto* none = note(L10n::t("No pinboards yet."), 11.5, pinboardBox);
        none->setObjectName(QStringLiteral("noPinboards"));
        none->setContentsMargins(0, 6, 0, 6);
        pinboardRows->addWidget(none);
        return;
    }
    for (const Pinboard& pinboard : pinboards) {
        auto* box = new QCheckBox(PinboardPalette::localizedName(pinboard.name), pinboardBox);
        box->setObjectName(QStringLiteral("pinboard.") + pinboard.uuid);
        box->setFont(Look::font(12.5));
        box->setIcon(QIcon(dot(PinboardPalette::color(pinboard.colorIndex), devicePixelRatioF())));
        box->setIconSize(QSize(8, 8));
        // Set before the signal is connected below; otherwise filling the list would call tick()
        // and write the setting for each ticked row.
        box->setChecked(allowed.contains(pinboard.uuid));
        box->setContentsMargins(0, 4, 0, 4);
        // The uuid is captured by value, since `pinboard` refers into a list that reload()
        // replaces.
        connect(box, &QCheckBox::toggled, this, [this, uuid = pinboard.uuid](bool on) { tick(uuid, on); });
        pinboardRows->addWidget(box);
    }
}

// Changes the set in memory, then writes all of it under the key; the observer on that key leads
// back to reload(), which reads the stored value again.
void AIToolsPane::tick(const QString& uuid, bool on) {
    if (on)
        allowed.insert(uuid);
    else
        allowed.remove(uuid);
    // Uuids of pinboards gone since stay ticked: the set is written whole.
    const QStringList next = AIToolsTexts::ticked(QStringList(allowed.cbegin(), allowed.cend()), uuid, on);
    services.defaults->set(Settings::Keys::mcpPinboards.name(), next);
}

void AIToolsPane::showClients() {
    clearRows(clientRows);
    // Filled again along with the rows, so clientNames() matches what is drawn.
    shownClients.clear();
    AIToolsSource* source = services.source;
    // Needs a source that is ready; as this method runs on changed(), the button follows when
    // readiness is signalled that way.
    addApp->setEnabled(source && source->isReady());
    const QList<AIToolsSource::Client> clients = source ? source->clients() : QList<AIToolsSource::Client>();
    if (clients.isEmpty()) {
        auto* none = note(L10n::t("No apps yet. Add one to copy its configuration."), 11.5, nullptr);
        none->setObjectName(QStringLiteral("noClients"));
        clientRows->addWidget(insetBlock(none, 12));
        return;
    }
    // Taken once, so all rows measure their age from the same moment.
    const Date now = Date::now();
    bool first = true;
    for (const AIToolsSource::Client& client : clients) {
        // A divider goes before each row but the first: three clients get two dividers, and none
        // is left hanging at the end.
        if (!first)
            clientRows->addWidget(new SettingsDivider);
        first = false;
        shownClients << client.name;
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("client.") + client.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 9, 14, 9);
        line->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(new ToneLabel(client.name, 13, QFont::Normal, ToneLabel::Tone::primary));
        // A client without a time of last use has never connected with its key, and says so
        // instead of showing an age.
        const QString used = client.lastUsedAt
                                 ? L10n::t("Last used %@").replace(QStringLiteral("%@"),
                                                              RelativeTime::text(*client.lastUsedAt, now))
                                 : L10n::t("Never used");
        auto* usedLabel = new ToneLabel(used, 11.5, QFont::Normal, ToneLabel::Tone::secondary);
        usedLabel->setObjectName(QStringLiteral("used"));
        texts->addWidget(usedLabel);
        line->addLayout(texts);
        line->addStretch(1);
        line->addSpacing(8);
        auto* copyButton = new SettingsButton(L10n::t("Copy Configuration"));
        copyButton->setObjectName(QStringLiteral("copy"));
        // The id is copied into the handler, because `client` belongs to a list that ends with
        // this method while the button lives on. The same holds for Revoke.
        connect(copyButton, &QAbstractButton::clicked, this, [this, id = client.id] { copy(id); });
        line->addWidget(copyButton);
        auto* revokeButton = new SettingsButton(L10n::t("Revoke"));
        revokeButton->setObjectName(QStringLiteral("revoke"));
        revokeButton->setDestructive(true);
        connect(revokeButton, &QAbstractButton::clicked, this, [this, id = client.id] { requestRevoke(id); });
        line->addWidget(revokeButton);
        clientRows->addWidget(row);
    }
}

void AIToolsPane::showActivity() {
    clearRows(activityRows);
    shownTools.clear();
    const QList<AIToolsSource::Activity> entries =
        services.source ? services.source->activity() : QList<AIToolsSource::Activity>();
    // Follows the same condition as the Clear button below, which exists only when there are
    // entries.
    clearVisible = !entries.isEmpty();
    if (entries.isEmpty()) {
        auto* none = note(L10n::t("No activity yet."), 11.5, nullptr);
        none->setObjectName(QStringLiteral("noActivity"));
        activityRows->addWidget(insetBlock(none, 12));
        return;
    }
    const Date now = Date::now();
    const Appearance appearance = Look::appearanceOf(this);
    // Shows the first `shownActivity` entries in the order the source gives them; a shorter list
    // is shown whole.
    for (qsizetype i = 0; i < std::min<qsizetype>(entries.size(), shownActivity); ++i) {
        const AIToolsSource::Activity& entry = entries[i];
        shownTools << entry.tool;
        auto* row = new QWidget;
        row->setFixedHeight(28);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 0, 14, 0);
        line->setSpacing(10);
        auto* mark = new QLabel;
        // The ink is painted into the pixmap and does not follow the palette afterwards, which is
        // why changeEvent() draws the rows again.
        const QColor ink = entry.succeeded ? Look::secondary(this) : Look::orange(appearance);
        mark->setPixmap(Symbols::pixmap(entry.succeeded ? QStringLiteral("checkmark.circle")
                                                        : QStringLiteral("exclamationmark.circle"),
                                        14, ink, devicePixelRatioF()));
        line->addWidget(mark);
        line->addWidget(new ToneLabel(entry.client, 12, QFont::Medium, ToneLabel::Tone::primary));
        auto* tool = new ToneLabel(entry.tool, 11.5, QFont::Normal, ToneLabel::Tone::secondary);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Replaces the 11.5 given to the label with 11 pixels in the system's fixed-width font.
        mono.setPixelSize(11);
        tool->setFont(mono);
        line->addWidget(tool);
        line->addStretch(1);
        line->addSpacing(8);
        line->addWidget(new ToneLabel(RelativeTime::text(entry.date, now), 11, QFont::Normal, ToneLabel::Tone::secondary));
        activityRows->addWidget(row);
    }
    activityRows->addWidget(new SettingsDivider);
    auto* bar = new QWidget;
    bar->setFixedHeight(38);
    auto* barLine = new QHBoxLayout(bar);
    barLine->setContentsMargins(14, 0, 14, 0);
    barLine->addStretch(1);
    auto* clear = new SettingsButton(L10n::t("Clear"));
    clear->setObjectName(QStringLiteral("clearActivity"));
    connect(clear, &QAbstractButton::clicked, this, &AIToolsPane::clearActivity);
    barLine->addWidget(clear);
    activityRows->addWidget(bar);
}

void AIToolsPane::changeEvent(QEvent* event) {
    // The symbols are drawn in the appearance's inks.
    if (event->type() == QEvent::PaletteChange)
        showActivity();
    QWidget::changeEvent(event);
}

// An empty text takes the label away, so no blank line is left beside the button.
void AIToolsPane::setMessage(const QString& text) {
    feedback->setText(text);
    feedback->setVisible(!text.isEmpty());
}

void AIToolsPane::add(int kind) {
    if (!services.source)
        return;
    // The answer may come after the pane is gone, since the settings window deletes a pane when
    // another is shown. The callback therefore holds a guarded pointer and drops the answer if it
    // has become null.
    QPointer<AIToolsPane> self(this);
    services.source->add(kind, [self](AIToolsSource::AddOutcome outcome, const QString& destination) {
        if (!self)
            return;
        switch (outcome) {
        case AIToolsSource::AddOutcome::copied:
            // The destination comes with the outcome and is used only here; the two failures have
            // fixed texts.
            self->setMessage(L10n::t("Configuration copied. Paste it into %@.").replace(QStringLiteral("%@"), destination));
            break;
        case AIToolsSource::AddOutcome::notSaved:
            self->setMessage(L10n::t("Couldn't save the key in the keychain."));
            break;
        case AIToolsSource::AddOutcome::keyUnreadable:
            self->setMessage(L10n::t("Couldn't read the key from the keychain."));
            break;
        }
    });
}

void AIToolsPane::copy(const QString& clientID) {
    if (!services.source)
        return;
    QPointer<AIToolsPane> self(this);
    // Answers with the destination on success and with nothing when the key could not be read.
    // Guarded like add(), as the pane may be gone by then.
    services.source->copy(clientID, [self](const std::optional<QString>& destination) {
        if (!self)
            return;
        self->setMessage(destination ? L10n::t("Configuration copied. Paste it into %@.").replace(QStringLiteral("%@"),
                                                                                            *destination)
                                     : L10n::t("Couldn't read the key from the keychain."));
    });
}

void AIToolsPane::requestRevoke(const QString& clientID) {
    if (!services.source)
        return;
    // Looked up at the time of the click for the question's title; it stays empty if the client is
    // no longer in the list.
    QString name;
    for (const AIToolsSource::Client& client : services.source->clients())
        if (client.id == clientID)
            name = client.name;
    const bool confirmed =
        Dialogs::confirm(this, L10n::t("Revoke %@?").replace(QStringLiteral("%@"), name),
                         L10n::t("The app will no longer be able to connect."), L10n::t("Revoke"));
    // The row is not removed here: the list is drawn again when the source emits changed().
    if (confirmed)
        services.source->revoke(clientID);
}

void AIToolsPane::clearActivity() {
    if (services.source)
        services.source->clearActivity();
}

bool AIToolsPane::statusShown() const {
    // isHidden() tells whether the row itself was hidden. isVisible() would also be false whenever
    // the window around it is not shown.
    return !statusRow->isHidden();
}

QString AIToolsPane::statusText() const {
    return statusValue->text();
}

bool AIToolsPane::statusIsError() const {
    // showStatus() sets red for a failed start only, so the tone serves as the record of it.
    return statusValue->tone() == ToneLabel::Tone::red;
}

QString AIToolsPane::message() const {
    return feedback->isHidden() ? QString() : feedback->text();
}

QStringList AIToolsPane::clientNames() const {
    return shownClients;
}

QStringList AIToolsPane::activityTools() const {
    // Holds the tools of the drawn rows only, so at most `shownActivity` of them, even when the
    // source has more.
    return shownTools;
}

bool AIToolsPane::clearShown() const {
    return clearVisible;
}

bool AIToolsPane::pinboardListShown() const {
    return !pinboardBox->isHidden();
}

QStringList AIToolsPane::pinboardNames() const {
    QStringList names;
    for (const QCheckBox* box : pinboardBox->findChildren<QCheckBox*>())
        names << box->text();
    return names;
}

bool AIToolsPane::emptyPinboardsShown() const {
    const QWidget* none = pinboardBox->findChild<QWidget*>(QStringLiteral("noPinboards"));
    // Both must hold: the note counts only while the pane's own list of pinboards is empty.
    return none && pinboards.isEmpty();
}
