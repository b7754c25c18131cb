/*
 * Shows a recorder row for each global shortcut, two modifier pickers and a reset button, and
 * carries the user's input to the hot key manager or the settings store. A recorded combination
 * goes through recorded to the manager, which may refuse it, and the row is then set from the
 * outcome. A picked modifier goes through pick, where choose works out both values before anything
 * is written. In the other direction, change signals lead to readSpecs and readPickers, which set
 * the widgets from the manager and the store.
 */
#include "ui/settings/panes/ShortcutsPane.h"

#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "platform/HotKeyManager.h"
#include "platform/ModifierChoice.h"
#include "ui/shared/Controls.h"
#include "ui/shared/ShortcutRecorder.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ModifierPickers {

// With quick paste on command and plain text on shift, picking shift for quick paste gives shift
// and command: the other picker receives the value just given up. Picking a modifier that neither
// uses changes one side only.
Pair choose(Picker picker, const QString& value, const Pair& stored) {
    Pair next = stored;
    const bool quick = picker == Picker::quickPaste;
    // Both references point into next, so the same lines serve either picker and the stored pair
    // stays untouched.
    QString& mine = quick ? next.quickPaste : next.plainText;
    QString& other = quick ? next.plainText : next.quickPaste;
    // Copied before mine is overwritten; the swap below needs it.
    const QString old = mine;
    mine = value;
    if (other == value) {
        // If old equals value, both stored values were already the same, as a hand edit can leave
        // them, and there is nothing to swap. The combo box reports a choice even when it is the
        // entry already shown, so this happens. The other side then gets a fixed value: with both
        // on shift, picking shift for quick paste moves plain text to command.
        if (old != value)
            other = old;
        else if (quick)
            other = value == QStringLiteral("shift") ? QStringLiteral("command") : QStringLiteral("shift");
        else
            other = value == QStringLiteral("command") ? QStringLiteral("shift") : QStringLiteral("command");
    }
    return next;
}

} // namespace ModifierPickers

namespace {

constexpr int controlWidth = 230;

// The title is the text handed to L10n::t when the rows are built, so the table itself holds
// nothing translated.
struct RowText {
    ShortcutID id;
    const char* title;
};
// The order here is the order on screen; a shortcut without an entry gets no row.
constexpr RowText rowTexts[] = {
    {ShortcutID::activation, "Show Clipboard"},
    {ShortcutID::previousPinboard, "Show Previous Favorite"},
    {ShortcutID::nextPinboard, "Show Next Favorite"},
    {ShortcutID::pauseCapture, "Pause or Resume Capture"},
    {ShortcutID::pasteStack, "Start or End Paste Stack"},
    {ShortcutID::clearHistory, "Clear History"},
};

// Each entry carries the raw value as its data. pick stores that value and readPickers searches
// for it, so the displayed text can be translated freely.
QComboBox* makePicker(QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (ModifierChoice choice : ModifierChoices::all())
        box->addItem(ModifierChoices::display(choice), ModifierChoices::rawValue(choice));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

} // namespace

// The parts are dereferenced before the body runs. The manager and the store are kept as
// references, so both must outlive the pane.
ShortcutsPane::ShortcutsPane(Parts parts, QWidget* parent)
    : QWidget(parent), hotKeys(*parts.hotKeys), defaults(*parts.defaults) {
    ShortcutRecorderCoordinator& recorders = *parts.recorders;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* keys = new SettingsSection(L10n::t("Keyboard Shortcuts"), this);
    bool first = true;
    for (const RowText& text : rowTexts) {
        if (!first)
            keys->addDivider();
        first = false;
        auto* recorder = new ShortcutRecorder(recorders);
        recorder->setObjectName(QStringLiteral("recorder.") + ShortcutIDs::caseName(text.id));
        // Set before the change callback is attached, so filling the row cannot be reported as a
        // new recording.
        recorder->setSpec(hotKeys.currentSpec(text.id));
        const ShortcutID id = text.id;
        recorder->setOnChange([this, id](const std::optional<ShortcutSpec>& spec) { recorded(id, spec); });
        // Holds the row and its error line together. A hidden widget takes no room in a layout, so
        // the row grows only when there is an error.
        auto* holder = new QWidget;
        auto* stack = new QVBoxLayout(holder);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        stack->addWidget(new SettingsRow(L10n::t(text.title), QString(), controlWidth, recorder));
        auto* conflict = new ToneLabel(QString(), 10.5, QFont::Normal, ToneLabel::Tone::red);
        conflict->setContentsMargins(14, 0, 0, 6);
        conflict->setWordWrap(true);
        conflict->hide();
        stack->addWidget(conflict);
        keys->addRow(holder);
        rows[id] = {recorder, conflict};
    }
    column->addWidget(keys);

    auto* modifiers = new SettingsSection(QString(), this);
    auto* quickControl = new QWidget;
    auto* quickLine = new QHBoxLayout(quickControl);
    quickLine->setContentsMargins(0, 0, 0, 0);
    quickLine->setSpacing(6);
    quickPastePicker = makePicker(quickControl);
    quickPastePicker->setObjectName(QStringLiteral("quickPastePicker"));
    quickLine->addStretch(1);
    quickLine->addWidget(quickPastePicker);
    quickLine->addWidget(new ToneLabel(QStringLiteral("+ 1…9"), 11, QFont::Normal, ToneLabel::Tone::secondary));
    modifiers->addRow(new SettingsRow(L10n::t("Quick Paste"), QString(), controlWidth, quickControl));
    modifiers->addDivider();
    plainTextPicker = makePicker(nullptr);
    plainTextPicker->setObjectName(QStringLiteral("plainTextPicker"));
    modifiers->addRow(new SettingsRow(L10n::t("Plain Text Mode"), QString(), controlWidth, plainTextPicker));
    column->addWidget(modifiers);

    // One line for the whole pane, for refused input; the line under each row is for registration
    // errors.
    error = new ToneLabel(QString(), 11, QFont::Normal, ToneLabel::Tone::red, this);
    error->setObjectName(QStringLiteral("shortcutError"));
    error->setContentsMargins(0, 0, 0, 12);
    error->setWordWrap(true);
    error->hide();
    column->addWidget(error);

    auto* resetLine = new QHBoxLayout;
    auto* reset = new SettingsButton(L10n::t("Reset Shortcuts to Defaults"), SettingsButton::Style::standard, this);
    reset->setObjectName(QStringLiteral("resetShortcuts"));
    connect(reset, &SettingsButton::clicked, this, &ShortcutsPane::resetShortcuts);
    resetLine->addWidget(reset);
    resetLine->addStretch(1);
    column->addLayout(resetLine);

    auto* footnote = new ToneLabel(L10n::t("Shortcuts work in every app. A combination already used by the desktop or "
                                      "another app can't be registered."),
                                   10.5, QFont::Normal, ToneLabel::Tone::secondary, this);
    footnote->setWordWrap(true);
    footnote->setContentsMargins(0, 6, 0, 0);
    column->addWidget(footnote);
    column->addStretch(1);

    readPickers();
    // Only the user's choices go through the swap rule; reads of the settings set the index without it.
    connect(quickPastePicker, &QComboBox::activated, this, [this](int index) {
        pick(ModifierPickers::Picker::quickPaste, quickPastePicker->itemData(index).toString());
    });
    connect(plainTextPicker, &QComboBox::activated, this, [this](int index) {
        pick(ModifierPickers::Picker::plainText, plainTextPicker->itemData(index).toString());
    });
    Settings::observe(defaults, {Settings::Keys::quickPasteModifier, Settings::Keys::plainTextModifier}, this,
                      [this] { readPickers(); });
    // The rows show the manager's table whatever changed it: a hand edit of the settings file too.
    connect(&hotKeys, &HotKeyManager::specsChanged, this, [this] { readSpecs(); });
    // A registration can have failed before the pane was opened, so the errors are read once
    // without waiting for a signal.
    readConflicts();
}

// The manager returns a text when it refuses and nothing when it accepts.
void ShortcutsPane::recorded(ShortcutID id, const std::optional<ShortcutSpec>& spec) {
    if (const std::optional<QString> refusal = hotKeys.setSpec(spec, id)) {
        setError(*refusal);
        // Puts the row back to the combination still in force, so it does not go on showing the
        // refused one.
        rows[id].recorder->setSpec(hotKeys.currentSpec(id));
    } else {
        rows[id].recorder->setSpec(spec);
        // An accepted change also clears a refusal left by another row.
        setError(QString());
        // Without a global shortcut the tray item is the way back to the panel, so it must show.
        if (id == ShortcutID::activation && !spec)
            defaults.set(Settings::Keys::showInMenuBar, true);
    }
    // Read after both outcomes, since the attempt may have changed the registration errors.
    readConflicts();
}

// The manager is reset first, because readSpecs copies its table into the rows. Registration
// errors are refreshed there too.
void ShortcutsPane::resetShortcuts() {
    hotKeys.resetToDefaults();
    readSpecs();
    setError(QString());
}

// Leaves the refusal line alone; only recorded and resetShortcuts change it.
void ShortcutsPane::readSpecs() {
    for (auto& [id, row] : rows)
        row.recorder->setSpec(hotKeys.currentSpec(id));
    readConflicts();
}

void ShortcutsPane::pick(ModifierPickers::Picker picker, const QString& value) {
    // Both values are read before the first write, since choose needs the pair as it stood.
    const ModifierPickers::Pair stored{Settings::textValue(defaults, Settings::Keys::quickPasteModifier),
                                       Settings::textValue(defaults, Settings::Keys::plainTextModifier)};
    const ModifierPickers::Pair next = ModifierPickers::choose(picker, value, stored);
    if (picker == ModifierPickers::Picker::quickPaste) {
        defaults.set(Settings::Keys::quickPasteModifier, next.quickPaste);
        // The other key is written only when the swap changed it, so a modifier the user never set
        // is not stored merely because its neighbour was picked.
        if (next.plainText != stored.plainText)
            defaults.set(Settings::Keys::plainTextModifier, next.plainText);
    } else {
        defaults.set(Settings::Keys::plainTextModifier, next.plainText);
        if (next.quickPaste != stored.quickPaste)
            defaults.set(Settings::Keys::quickPasteModifier, next.quickPaste);
    }
    // Between two writes the store can hold the same modifier twice, and the observer may show
    // that. This last read sets both boxes from the finished pair.
    readPickers();
}

// An id without a row and a row without a shortcut both give no value. find is used because
// operator[] would add an empty row.
std::optional<ShortcutSpec> ShortcutsPane::shownSpec(ShortcutID id) const {
    auto it = rows.find(id);
    return it == rows.end() ? std::nullopt : it->second.recorder->spec();
}

// Asks whether the label itself was hidden, so the text is also reported while the pane is not on
// screen.
QString ShortcutsPane::errorText() const {
    return error->isHidden() ? QString() : error->text();
}

QString ShortcutsPane::conflictText(ShortcutID id) const {
    auto it = rows.find(id);
    return it == rows.end() || it->second.conflict->isHidden() ? QString() : it->second.conflict->text();
}

ShortcutRecorder* ShortcutsPane::recorder(ShortcutID id) const {
    auto it = rows.find(id);
    return it == rows.end() ? nullptr : it->second.recorder;
}

QComboBox* ShortcutsPane::picker(ModifierPickers::Picker which) const {
    return which == ModifierPickers::Picker::quickPaste ? quickPastePicker : plainTextPicker;
}

void ShortcutsPane::setError(const QString& text) {
    error->setText(text);
    error->setVisible(!text.isEmpty());
}

// Goes through the rows, not the errors, so a row whose error is gone is cleared and hidden again.
void ShortcutsPane::readConflicts() {
    const HotKeyManager::Errors& errors = hotKeys.registrationErrors();
    for (auto& [id, row] : rows) {
        auto found = errors.find(id);
        const QString text = found == errors.end() ? QString() : found->second;
        row.conflict->setText(text);
        row.conflict->setVisible(!text.isEmpty());
    }
}

void ShortcutsPane::readPickers() {
    // A stored text that is no modifier's (or not a text at all) selects nothing; the fallback is in force.
    const auto show = [this](QComboBox* box, const Settings::Key<QString>& key) {
        // A missing key shows the fallback, while a key that is there but holds no text gives no
        // value. Without the contains test the two cases would look alike.
        const std::optional<QString> stored = defaults.contains(key) ? Settings::stored(defaults, key)
                                                                     : std::optional(Settings::fallback(key));
        // findData gives -1 for an unknown text, so this case and a missing value both leave the
        // box without a selection.
        box->setCurrentIndex(stored ? box->findData(*stored) : -1);
    };
    show(quickPastePicker, Settings::Keys::quickPasteModifier);
    show(plainTextPicker, Settings::Keys::plainTextModifier);
}
