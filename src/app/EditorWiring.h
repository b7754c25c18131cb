#pragma once

#include "ui/editor/ClipEditorController.h"

#include <functional>
#include <memory>

class AppModel;
class FloatingWindows;
class PanelController;
class Pasteboard;
class StatusPresenter;

// The clip editor and what it reaches: the model's editing commands, the clips' rich text, the
// pasteboard and the panel. Made before the model that opens it, so the model and panel are looked up
// when used.
class EditorWiring : public ClipEditorHost {
public:
    struct Parts {
        std::function<AppModel*()> model;
        std::function<PanelController*()> panel;
        StatusPresenter* status = nullptr;
        // What pastes into the editor read; none reads Qt's clipboard.
        Pasteboard* pasteboard = nullptr;
    };
    explicit EditorWiring(Parts parts);
    ~EditorWiring() override;

    ClipEditorController& controller() { return *editor; }

    std::optional<QByteArray> richTextData(const ClipItem& clip) override;
    EditOutcome applyEdit(const ClipItem& clip, const QString& text, const std::optional<QString>& title,
                          const std::optional<QByteArray>& richText) override;
    EditOutcome applyRename(const ClipItem& clip, const std::optional<QString>& title) override;
    std::optional<qint64> createTextItem(const QString& text, const std::optional<QString>& title,
                                         std::optional<qint64> pinboardID) override;
    void showPanel(std::optional<qint64> focus) override;
    void beep() override;
    QScreen* screen() override;
    Pasteboard* pasteboard() override { return parts.pasteboard; }

private:
    Parts parts;
    std::unique_ptr<FloatingWindows> windows;
    std::unique_ptr<ClipEditorController> editor;
};
