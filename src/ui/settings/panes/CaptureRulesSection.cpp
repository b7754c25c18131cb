/*
 * Shows the stored capture rules as rows with a switch and a delete button, plus a form, closed
 * until asked for, that adds a rule. The editor holds the rules; this widget passes it each change
 * and rebuilds the rows from its list after an add or a removal. Opening the form refreshes the
 * pinboards it offers as targets. The form's hidden state also decides whether the empty note may
 * appear, so the form must exist before rows are first shown.
 */
#include "ui/settings/panes/CaptureRulesSection.h"

#include "core/L10n.h"
#include "core/Settings.h"
#include "core/Theme.h"
#include "core/UnicodeText.h"
#include "ui/settings/panes/SymbolButton.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"
#include "ui/shared/Look.h"
#include "ui/shared/Symbols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// Marks the ignore action in the item data of the action list, where the pinboard entries carry
// their uuid. addRule compares with it and then leaves the draft without a pinboard.
const QString ignoreValue = QStringLiteral("__ignore__");

// Qt takes pixel sizes as whole numbers, so fractions are rounded: 11.5 becomes 12 and 9.5 becomes
// 10.
QFont monospaced(double pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    return font;
}

// A small capsule behind a word: the kind of a rule's pattern, or its application.
class Badge : public ToneLabel {
public:
    Badge(const QString& text, const QFont& font, int horizontalPadding, QWidget* parent)
        : ToneLabel(text, font.pixelSize(), QFont::Normal, ToneLabel::Tone::secondary, parent) {
        setFont(font);
        setContentsMargins(horizontalPadding, 1, horizontalPadding, 1);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Look::primary(this);
        fill.setAlphaF(0.07);
        QPainterPath capsule;
        const QRectF box = QRectF(rect());
        // A radius of half the height makes both ends half circles: a box 16 high gets a radius of
        // 8.
        capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.fillPath(capsule, fill);
        // QLabel opens its own painter on this widget, and only one may be active at a time, so
        // this one ends first. The text then lies over the capsule.
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

CaptureRulesSection::CaptureRulesSection(CaptureRulesEditor& editor, DesktopEntries* applications, AppIconCache* icons,
                                         QWidget* parent)
    : QWidget(parent), editor(editor), applications(applications), icons(icons) {
    setObjectName(QStringLiteral("smartRules"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(L10n::t("Smart Rules"), this);
    outer->addWidget(section);

    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* intro = new ToneLabel(L10n::t("Automatically ignore matching copies or route them straight into a pinboard."), 11,
                                QFont::Normal, ToneLabel::Tone::secondary, body);
    intro->setWordWrap(true);
    intro->setContentsMargins(14, 11, 14, 8);
    stack->addWidget(intro);

    unreadable = new ToneLabel(QString(), 11, QFont::Normal, ToneLabel::Tone::red, body);
    unreadable->setObjectName(QStringLiteral("unreadableRules"));
    unreadable->setWordWrap(true);
    unreadable->setContentsMargins(14, 0, 14, 8);
    unreadable->hide();
    stack->addWidget(unreadable);

    rowsHolder = new QWidget(body);
    rowsLayout = new QVBoxLayout(rowsHolder);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    // Stays at index 0 of rowsLayout and is only shown or hidden; showRules counts on that and
    // clears from index 1.
    empty = new ToneLabel(L10n::t("No custom rules."), 11, QFont::Normal, ToneLabel::Tone::secondary, rowsHolder);
    empty->setContentsMargins(14, 8, 14, 8);
    rowsLayout->addWidget(empty);
    stack->addWidget(rowsHolder);

    composer = makeComposer();
    // The explicit hide keeps the form closed when its parent is shown, and makes isHidden the
    // record of whether it is open.
    composer->hide();
    stack->addWidget(composer);

    auto* bar = new QWidget(body);
    bar->setFixedHeight(34);
    auto* barLine = new QHBoxLayout(bar);
    barLine->setContentsMargins(14, 0, 14, 0);
    addRuleButton = new SymbolButton(QStringLiteral("plus"), L10n::t("Add Rule…"), 12, SymbolButton::Ink::accentDeep, bar);
    addRuleButton->setObjectName(QStringLiteral("addRule"));
    connect(addRuleButton, &SymbolButton::clicked, this, &CaptureRulesSection::toggleComposer);
    barLine->addWidget(addRuleButton);
    barLine->addStretch(1);
    stack->addWidget(bar);
    section->addRow(body);
    // Comes last because it fills the action list and reads or changes the composer, both notes
    // and the add button, all created above.
    load();
}

// Builds the form and sets the field pointers that the other methods use without a null check. The
// box starts without a parent; the constructor's layout takes it over.
QWidget* CaptureRulesSection::makeComposer() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("ruleComposer"));
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(8);

    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    name = new QLineEdit(box);
    name->setObjectName(QStringLiteral("ruleName"));
    name->setPlaceholderText(L10n::t("Rule Name"));
    first->addWidget(name, 1);
    action = new QComboBox(box);
    action->setObjectName(QStringLiteral("ruleAction"));
    action->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    first->addWidget(action);
    stack->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    pattern = new QLineEdit(box);
    pattern->setObjectName(QStringLiteral("rulePattern"));
    pattern->setFont(monospaced(12));
    second->addWidget(pattern, 1);
    regex = new QCheckBox(L10n::t("Regex"), box);
    regex->setObjectName(QStringLiteral("ruleRegex"));
    regex->setFont(Look::font(11.5));
    regex->setChecked(true);
    second->addWidget(regex);
    stack->addLayout(second);
    const auto placeholder = [this] {
        pattern->setPlaceholderText(regex->isChecked() ? QStringLiteral("^#[0-9A-Fa-f]{6}$")
                                                       : L10n::t("Keyword or pattern"));
    };
    // Called by hand once, because the box was ticked before the signal was connected. Later
    // toggles swap the hint between a sample expression and plain words.
    placeholder();
    connect(regex, &QCheckBox::toggled, this, placeholder);

    auto* third = new QHBoxLayout;
    third->setSpacing(8);
    auto* symbol = new QLabel(box);
    symbol->setPixmap(Symbols::pixmap(QStringLiteral("app.badge"), 14, Look::secondary(this), devicePixelRatioF()));
    third->addWidget(symbol);
    app = new QLineEdit(box);
    app->setObjectName(QStringLiteral("ruleApp"));
    app->setFont(monospaced(11.5));
    app->setPlaceholderText(QStringLiteral("org.mozilla.firefox (") + L10n::t("All") + QStringLiteral(")"));
    third->addWidget(app, 1);
    if (applications) {
        auto* pick = new SettingsButton(L10n::t("Add"), SettingsButton::Style::standard, box);
        pick->setObjectName(QStringLiteral("ruleChooseApp"));
        connect(pick, &SettingsButton::clicked, this, &CaptureRulesSection::chooseApplication);
        third->addWidget(pick);
    }
    clearApp = new SettingsButton(L10n::t("Clear"), SettingsButton::Style::standard, box);
    clearApp->setObjectName(QStringLiteral("ruleClearApp"));
    clearApp->hide();
    connect(clearApp, &SettingsButton::clicked, app, &QLineEdit::clear);
    // Follows the text however it changes: typing, the picker or a reset. A click on the clear
    // button therefore also hides that button.
    connect(app, &QLineEdit::textChanged, this, [this](const QString& text) { clearApp->setVisible(!text.isEmpty()); });
    third->addWidget(clearApp);
    stack->addLayout(third);

    error = new ToneLabel(QString(), 11, QFont::Normal, ToneLabel::Tone::red, box);
    error->setObjectName(QStringLiteral("ruleError"));
    error->hide();
    stack->addWidget(error);

    auto* last = new QHBoxLayout;
    last->addStretch(1);
    auto* cancel = new SettingsButton(L10n::t("Cancel"), SettingsButton::Style::standard, box);
    cancel->setObjectName(QStringLiteral("ruleCancel"));
    connect(cancel, &SettingsButton::clicked, this, &CaptureRulesSection::resetComposer);
    last->addWidget(cancel);
    auto* add = new SettingsButton(L10n::t("Add Rule"), SettingsButton::Style::prominent, box);
    add->setObjectName(QStringLiteral("ruleAdd"));
    connect(add, &SettingsButton::clicked, this, &CaptureRulesSection::addRule);
    last->addWidget(add);
    stack->addLayout(last);
    // Return in any field adds the rule, as the prominent button would.
    for (QLineEdit* field : {name, pattern, app})
        connect(field, &QLineEdit::returnPressed, this, &CaptureRulesSection::addRule);
    return box;
}

void CaptureRulesSection::load() {
    editor.load();
    fillActions();
    showRules();
}

void CaptureRulesSection::fillActions() {
    // The choice is remembered by its data, not its index, as the pinboards may have changed. On
    // the first fill the list is empty, the index is -1 and ignoring is chosen.
    const QString chosen = action->currentIndex() >= 0 ? action->currentData().toString() : ignoreValue;
    action->clear();
    action->addItem(L10n::t("Ignore Copy"), ignoreValue);
    // The separator takes index 1, so two pinboards land at 2 and 3. Without pinboards the list
    // has just the ignore entry.
    if (!editor.pinboards().isEmpty())
        action->insertSeparator(1);
    for (const Pinboard& board : editor.pinboards())
        action->addItem(L10n::t("Move to Pinboard") + QStringLiteral(": ") + board.name, board.uuid);
    // If the pinboard chosen before is gone, findData gives -1 and the choice falls back to index
    // 0, the ignore action.
    const int at = action->findData(chosen);
    action->setCurrentIndex(at >= 0 ? at : 0);
}

// Rebuilds the rows from the editor and sets the notes to match. Call it after rules are added or
// removed and after the form opens or closes. A flipped switch needs no rebuild, since it already
// shows its new state.
void CaptureRulesSection::showRules() {
    while (rowsLayout->count() > 1) {
        QLayoutItem* item = rowsLayout->takeAt(1);
        // Later: a row's own delete button may be what asked for this.
        item->widget()->hide();
        item->widget()->deleteLater();
        // takeAt hands over the layout item, which has to be deleted here; this does not delete
        // the widget it refers to.
        delete item;
    }
    for (const CaptureRulesEditor::Rule& rule : editor.rules()) {
        auto* row = new QWidget(rowsHolder);
        row->setObjectName(QStringLiteral("rule.") + rule.id.toString(QUuid::WithoutBraces));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 8, 14, 8);
        line->setSpacing(10);
        auto* toggle = new BrandSwitch(row);
        toggle->setObjectName(QStringLiteral("ruleEnabled"));
        // Set before the signal is connected, so filling the row does not send the stored value
        // back to the editor as a change.
        toggle->setChecked(rule.isEnabled);
        toggle->setAccessibleName(rule.name);
        // The handlers keep a copy of the id, because rule is a reference meant for this loop only
        // and they run long after it.
        const QUuid id = rule.id;
        connect(toggle, &BrandSwitch::toggled, this, [this, id](bool on) { editor.setEnabled(id, on); });
        line->addWidget(toggle);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* head = new QHBoxLayout;
        head->setSpacing(6);
        auto* title = new ToneLabel(rule.name, 12, QFont::DemiBold, ToneLabel::Tone::primary, row);
        title->setObjectName(QStringLiteral("ruleName"));
        head->addWidget(title);
        if (!UnicodeText::trimmed(rule.pattern).isEmpty()) {
            auto* kind = new Badge(rule.isRegex ? L10n::t("Regex") : L10n::t("Text"), monospaced(9.5, QFont::DemiBold), 5, row);
            kind->setObjectName(QStringLiteral("ruleKind"));
            head->addWidget(kind);
        }
        if (rule.appID && !rule.appID->isEmpty()) {
            auto* appBadge = new Badge(editor.appName(*rule.appID), Look::font(9.5, QFont::Medium), 6, row);
            appBadge->setObjectName(QStringLiteral("ruleApp"));
            head->addWidget(appBadge);
        }
        head->addStretch(1);
        texts->addLayout(head);
        // The pattern wins over the app ID: a rule with no pattern and the app org.mozilla.firefox
        // shows that ID, and a rule with neither gets no second line.
        const QString detail = !rule.pattern.isEmpty() ? rule.pattern : rule.appID.value_or(QString());
        if (!detail.isEmpty()) {
            // Toned from the window it shows in, so it follows a change of appearance.
            auto* second = new ToneLabel(QString(), 11, QFont::Normal, ToneLabel::Tone::secondary, row);
            second->setObjectName(QStringLiteral("ruleDetail"));
            second->setFont(monospaced(11));
            // One line: a long pattern is cut with an ellipsis rather than wrapped.
            second->setText(QFontMetrics(second->font()).elidedText(QString(detail).replace(u'\n', u' '),
                                                                    Qt::ElideRight, 360));
            texts->addWidget(second);
        }
        line->addLayout(texts, 1);

        auto* what = new ToneLabel(editor.actionDescription(rule), 11, QFont::Medium, ToneLabel::Tone::secondary, row);
        what->setObjectName(QStringLiteral("ruleActionText"));
        line->addWidget(what);
        auto* trash = new SymbolButton(QStringLiteral("trash"), QString(), 11, SymbolButton::Ink::secondary, row);
        trash->setObjectName(QStringLiteral("ruleDelete"));
        trash->setToolTip(L10n::t("Delete"));
        trash->setAccessibleName(L10n::t("Delete"));
        connect(trash, &SymbolButton::clicked, this, [this, id] {
            editor.remove(id);
            showRules();
        });
        line->addWidget(trash);
        rowsLayout->addWidget(row);
    }
    // isHidden reads the form's own flag; isVisible would also be false while the window is not
    // shown, as during construction. The note gives way to an open form.
    empty->setVisible(editor.rules().isEmpty() && composer->isHidden());

    // A locked editor is tested first, so its message takes the place of the counts. If nothing
    // applies, the text stays empty and the label is hidden.
    QString note;
    if (editor.isLocked())
        note = L10n::t("The stored rules could not be read. Correct or remove \"%1\" in settings.json to add rules here.")
                   .arg(Settings::Keys::captureRules.name());
    else if (editor.unreadableCount() == 1)
        note = L10n::t("1 stored rule could not be read. It is kept as it is and applies to nothing.");
    else if (editor.unreadableCount() > 1)
        note = L10n::t("%1 stored rules could not be read. They are kept as they are and apply to nothing.")
                   .arg(editor.unreadableCount());
    unreadable->setText(note);
    unreadable->setVisible(!note.isEmpty());
    // Nothing could be saved over the stored value: no way in that would only fail.
    addRuleButton->setVisible(!editor.isLocked());
}

// Opens or closes the form without clearing it, unlike resetComposer, so typed text is still there
// when it opens again. A chosen pinboard is kept too if it still exists.
void CaptureRulesSection::toggleComposer() {
    editor.reloadPinboards();
    fillActions();
    composer->setVisible(composer->isHidden());
    showRules();
    if (composer->isVisible())
        name->setFocus();
}

bool CaptureRulesSection::isComposerOpen() const {
    return !composer->isHidden();
}

// The editor answers with a message when it refuses the draft and with no value when it accepts.
// After a refusal the form stays open with its content, ready to correct; otherwise it is cleared
// and closed.
void CaptureRulesSection::addRule() {
    CaptureRulesEditor::Draft draft;
    draft.name = name->text();
    draft.pattern = pattern->text();
    draft.isRegex = regex->isChecked();
    draft.appID = app->text();
    const QString target = action->currentData().toString();
    if (!target.isEmpty() && target != ignoreValue)
        draft.pinboardUUID = target;
    if (const std::optional<QString> refused = editor.add(draft)) {
        setRuleError(*refused);
        return;
    }
    resetComposer();
}

// Serves both Cancel and a successful add. Through their signals, ticking the regex box again
// restores its hint and emptying app hides the clear button.
void CaptureRulesSection::resetComposer() {
    name->clear();
    pattern->clear();
    app->clear();
    regex->setChecked(true);
    action->setCurrentIndex(0);
    setRuleError(QString());
    // Must come before showRules, which looks at the form to decide about the empty note; the
    // other way round, the note would stay hidden when there are no rules.
    composer->hide();
    showRules();
}

void CaptureRulesSection::chooseApplication() {
    if (!applications)
        return;
    const std::optional<QStringList> chosen = Dialogs::chooseApplications(this, *applications, icons, false);
    if (!chosen || chosen->isEmpty())
        return;
    // Only the first pick is used, as the form holds one app ID. A cancelled dialog or an empty
    // list has already returned and left the fields alone.
    app->setText(chosen->first());
    if (UnicodeText::trimmed(name->text()).isEmpty())
        name->setText(editor.appName(chosen->first()));
}

QString CaptureRulesSection::ruleError() const {
    return error->isHidden() ? QString() : error->text();
}

QString CaptureRulesSection::unreadableNote() const {
    return unreadable->isHidden() ? QString() : unreadable->text();
}

bool CaptureRulesSection::showsEmptyNote() const {
    return !empty->isHidden();
}

// Sets text and visibility together, so an empty text both clears the message and gives back its
// space in the form.
void CaptureRulesSection::setRuleError(const QString& text) {
    error->setText(text);
    error->setVisible(!text.isEmpty());
}
