/*
 * Hands the clip editor's requests on to the model, the panel and the status presenter. The model
 * and panel are asked for again in each call, so the editor may exist before either does. Without
 * a model, nothing is written and the caller gets a failure or an empty result.
 */
#include "app/EditorWiring.h"

#include "model/AppModel.h"
#include "model/commands/ModelCommands.h"
#include "platform/FloatingWindows.h"
#include "platform/x11/X11Platform.h"
#include "ui/panel/PanelController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

// The editor is given this host and the bare windows pointer, so both must be ready first. Members
// are built in declaration order and destroyed in reverse, so windows also outlives the editor.
EditorWiring::EditorWiring(Parts p)
    : parts(std::move(p)), windows(X11Platform::makeFloatingWindows()),
      editor(std::make_unique<ClipEditorController>(*this, windows.get())) {}

// Defined here, where FloatingWindows is a complete type; the header only declares it.
EditorWiring::~EditorWiring() = default;

std::optional<QByteArray> EditorWiring::richTextData(const ClipItem& clip) {
    AppModel* model = parts.model();
    if (!model)
        return std::nullopt;
    return model->content().richTextData(clip);
}

EditOutcome EditorWiring::applyEdit(const ClipItem& clip, const QString& text, const std::optional<QString>& title,
                                    const std::optional<QByteArray>& richText) {
    AppModel* model = parts.model();
    // Reported as a failed write, so that the edit is not taken for saved.
    if (!model)
        return EditOutcome::writeFailed;
    return model->commands().editing.applyEdit(clip, text, title, richText);
}

EditOutcome EditorWiring::applyRename(const ClipItem& clip, const std::optional<QString>& title) {
    AppModel* model = parts.model();
    if (!model)
        return EditOutcome::writeFailed;
    return model->commands().editing.applyRename(clip, title);
}

std::optional<qint64> EditorWiring::createTextItem(const QString& text, const std::optional<QString>& title,
                                                   std::optional<qint64> pinboardID) {
    AppModel* model = parts.model();
    if (!model)
        return std::nullopt;
    return model->commands().editing.createTextItem(text, title, pinboardID);
}

void EditorWiring::showPanel(std::optional<qint64> focus) {
    // Set before the panel shows, so the focus request is already waiting. An empty focus clears
    // an earlier one.
    if (AppModel* model = parts.model())
        model->pendingFocusID = focus;
    if (PanelController* panel = parts.panel())
        panel->show();
}

void EditorWiring::beep() {
    if (parts.status)
        parts.status->beep();
}

QScreen* EditorWiring::screen() {
    if (PanelController* panel = parts.panel()) {
        if (QScreen* screen = panel->currentScreen())
            return screen;
    }
    // With no panel, or a panel without a screen, the screen under the pointer is used; this is
    // null if the pointer is on none.
    return QGuiApplication::screenAt(QCursor::pos());
}
