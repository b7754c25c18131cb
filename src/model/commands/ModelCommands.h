#pragma once

#include "model/ModelNeighbours.h"
#include "model/commands/ColorCommands.h"
#include "model/commands/DeletionCommands.h"
#include "model/commands/DragCommands.h"
#include "model/commands/EditingCommands.h"
#include "model/commands/ImageUploadCommands.h"
#include "model/commands/OpeningCommands.h"
#include "model/commands/PasteCommands.h"
#include "model/commands/PinboardCommands.h"
#include "model/commands/RotationCommands.h"
#include "model/commands/TransformCommands.h"

#include <exception>
#include <memory>

// The clip commands the panel, its menus and its keys run, grouped by what they act on. The model
// makes them with what each needs and hands them out through AppModel::commands().
class ModelCommands {
public:
    explicit ModelCommands(std::unique_ptr<CommandContext> context);
    ~ModelCommands();

    // Shows the save-failure message for a failed write, recorded with the store first.
    void presentDatabaseWriteFailure(const std::exception& error);
    // A transient message about a command's outcome.
    void showStatus(const QString& message, const QString& symbol, StatusTint tint);
    // Waits for the store writes still running (the model goes after them).
    void drain();

private:
    std::unique_ptr<CommandContext> context; // first: every group below holds it

public:
    PasteCommands pasting;
    PinboardCommands pinboards;
    DeletionCommands deletion;
    EditingCommands editing;
    TransformCommands transforms;
    OpeningCommands opening;
    RotationCommands rotation;
    ColorCommands colors;
    DragCommands dragging;
    ImageUploadCommands uploads;
};
