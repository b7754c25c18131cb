/*
 * Builds the command groups over one shared context, forwards messages to that context and waits
 * for its side writes.
 */
#include "model/commands/ModelCommands.h"

#include "model/commands/CommandContext.h"

// Members are built in the order the header declares them: colors takes editing, and dragging
// takes pinboards and opening, so those must stay declared earlier.
ModelCommands::ModelCommands(std::unique_ptr<CommandContext> c)
    : context(std::move(c)), pasting(*context), pinboards(*context),
      deletion(*context, context->services.clearConfirmation, context->services.removeFromPasteStack),
      editing(*context, context->services.editor), transforms(*context), opening(*context, context->services.workspace),
      rotation(*context), colors(*context, context->services.colorSampler, editing),
      dragging(*context, pinboards, opening),
      uploads(*context, context->services.imageHost, context->services.showImageHostSettings) {}

// Defined here because deleting the context needs its complete type.
ModelCommands::~ModelCommands() = default;

void ModelCommands::presentDatabaseWriteFailure(const std::exception& error) {
    context->presentWriteFailure(error);
}

void ModelCommands::showStatus(const QString& message, const QString& symbol, StatusTint tint) {
    context->showStatus(message, symbol, tint);
}

void ModelCommands::drain() {
    context->sideWrites.waitForDone();
}
