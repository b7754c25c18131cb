#pragma once

#include "core/store/Database.h"
#include "model/AppModel.h"

#include <QThreadPool>
#include <exception>

// What every clip command shares: the model whose state it changes, the store it writes, the clip
// content reader, the model's neighbours, and a pool for store writes that nothing waits for. The
// model makes one for its commands; only the commands' own sources include this.
class CommandContext {
public:
    // Changes reach the sync engine this long after the command.
    static constexpr double syncDelaySeconds = 5;

    CommandContext(AppModel& model, Database& store, const ClipContent& content, const AppModel::Services& services);
    // Waits for the side writes still running.
    ~CommandContext();
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;

    AppModel& model;
    Database& store;
    const ClipContent& content;
    // Read at each use: start-up hands the panel over after the model is made.
    const AppModel::Services& services;
    // Store writes and file clean-up that nothing waits for; drained before the model goes, so none
    // outlives the store it was handed.
    QThreadPool sideWrites;

    void scheduleSync(double delaySeconds = syncDelaySeconds) const;
    // Asks text recognition for a pass now (new or turned images).
    void requestTextRecognition() const;
    // Records the failure with the store, logs it and shows the save-failure message.
    void presentWriteFailure(const std::exception& error) const;
    // The save-failure message for a failure the store has already recorded, with SQLite's own words
    // in the log rather than a vaguer one.
    void announceRecordedWriteFailure() const;
    void showStatus(const QString& message, const QString& symbol, StatusTint tint) const;
    void beep() const;
    void hidePanel() const;
    // The per-user folder of exported images.
    QString exportedImagesRoot() const;
};
