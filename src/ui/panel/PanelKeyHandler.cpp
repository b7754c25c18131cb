/*
 * Turns key presses into actions on the model, the panel and the injected commands. A press is
 * translated from Qt, judged by PanelKeyTable::decide against a fresh snapshot from state(), and
 * carried out by perform. What the table leaves is compared with the main menu's shortcuts, of
 * which Quit and Close are acted on. The result tells the caller whether the key was used.
 */
#include "ui/panel/PanelKeyHandler.h"

#include "core/UserDefaults.h"
#include "model/AppModel.h"
#include "model/commands/ModelCommands.h"
#include "ui/shared/MainMenu.h"

#include <QKeyEvent>

// The model, defaults and panel are held by reference and must outlive the handler. `position` is
// called for each snapshot without a check, so it must not be empty.
PanelKeyHandler::PanelKeyHandler(AppModel& model, UserDefaults& defaults, PanelControl& panel,
                                 std::function<PanelPosition()> position)
    : model(model), defaults(defaults), panel(panel), position(std::move(position)) {}

// Built anew for each key, so a decision sees what the previous key changed, and the modifier
// choices are asked for again instead of being kept here.
PanelKeyState PanelKeyHandler::state() const {
    PanelKeyState s;
    s.searchFieldFocused = model.searchFieldFocused();
    s.renamingPinboard = model.renamingPinboardID().has_value();
    s.isSearching = model.isSearching();
    s.previewOpen = model.previewingClipID().has_value();
    s.selectedCount = static_cast<int>(model.selectedIDs().size());
    s.clipCount = static_cast<int>(model.clips().size());
    s.position = position();
    s.windowGridColumns = model.windowGridColumns();
    s.quickPaste = ModifierChoices::quickPaste(defaults);
    s.plainText = ModifierChoices::plainText(defaults);
    return s;
}

bool PanelKeyHandler::handle(QKeyEvent* event) {
    if (handle(PanelKeyEvent::fromQt(*event)))
        return true;
    // The panel is no window the menu attaches to, so its keys are looked up here.
    const QKeySequence pressed(event->keyCombination());
    // A matching entry with another command does not end the search; if neither Quit nor Close
    // matches, the key is reported as unused.
    for (const MainMenu::Entry& entry : MainMenu::entries()) {
        if (entry.shortcut != pressed)
            continue;
        if (entry.command == MainMenu::Command::quit) {
            if (others.quit)
                others.quit();
            return true;
        }
        if (entry.command == MainMenu::Command::close) {
            panel.hide(true);
            return true;
        }
    }
    return false;
}

bool PanelKeyHandler::handle(const PanelKeyEvent& event) {
    const PanelKeyCommand command = PanelKeyTable::decide(event, state());
    // Consumed means the table named a command, not that it had an effect: renaming with no
    // focused clip does nothing, yet the key does not go on to the menu.
    if (!command.consumed())
        return false;
    perform(command);
    return true;
}

// The meaning of number and flag depends on the kind: for quickPaste they are the digit 1 to 9 and
// plain text, for moveSelection the signed step and whether Shift was held.
void PanelKeyHandler::perform(const PanelKeyCommand& c) {
    using Kind = PanelKeyCommand::Kind;
    auto run = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    switch (c.kind) {
    case Kind::none:
        break;
    case Kind::quickPaste:
        model.commands().pasting.quickPaste(c.number, c.flag);
        break;
    case Kind::selectAll:
        model.selectAll();
        break;
    case Kind::focusSearchField:
        model.focusSearchField();
        break;
    case Kind::jumpToHistory:
        model.jumpToHistory();
        break;
    case Kind::undoLast:
        model.undoLast();
        break;
    case Kind::copySelection: {
        const QList<ClipItem> clips = model.hydratedSelection();
        if (!clips.isEmpty() && others.copy)
            others.copy(clips, c.flag);
        break;
    }
    case Kind::editSelected:
        model.commands().editing.editSelected();
        break;
    case Kind::renameSelected:
        if (const std::optional<ClipItem> target = model.focusedClip())
            model.commands().editing.openEditor(ClipEditorMode::rename(*target));
        break;
    case Kind::openFocused:
        if (const std::optional<ClipItem> clip = model.focusedClip())
            model.commands().opening.open(*clip, std::nullopt);
        break;
    case Kind::pasteSelection:
        model.commands().pasting.paste(model.selectedClips(), c.flag);
        break;
    case Kind::openSettings:
        // Hidden first and without giving the keyboard back, so the window used before does not
        // take it while the settings open.
        panel.hide(false);
        run(others.openSettings);
        break;
    case Kind::newClip:
        model.commands().editing.openEditor(ClipEditorMode::newItem(model.activePinboardID()));
        break;
    case Kind::clearHistory:
        model.commands().deletion.clearHistory(true);
        break;
    case Kind::deleteSelected:
        model.commands().deletion.deleteSelected();
        break;
    case Kind::moveSelection:
        model.moveSelection(c.number, c.flag);
        break;
    case Kind::cancelRename:
        // state() derives renamingPinboard from this ID, so clearing it lets the next Escape reach
        // the next level.
        model.setRenamingPinboardID(std::nullopt);
        break;
    case Kind::endSearch:
        model.endSearch();
        break;
    case Kind::hidePanel:
        panel.hide(true);
        break;
    case Kind::closePreview:
        // Without a callback the ID is cleared here; if it stayed set, the table would go on
        // answering Escape with closePreview and not get to hiding the panel.
        if (others.closePreview)
            others.closePreview();
        else
            model.setPreviewingClipID(std::nullopt);
        break;
    case Kind::switchPinboard:
        model.switchPinboard(c.number);
        break;
    case Kind::showPreview:
        run(others.showPreview);
        break;
    case Kind::beginSearch:
        // The characters that triggered the search are passed along, so the first key typed is not
        // lost.
        model.beginSearch(c.text);
        break;
    }
}
