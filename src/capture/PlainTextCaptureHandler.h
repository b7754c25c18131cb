#pragma once

#include "capture/ClipboardMonitor.h"

class Database;

// A minimal capture handler: stores the plain text of a copy as a text clip, after the capture
// rules and the secret test. Classification into kinds (files, images, rich text, links) replaces
// it; it exists so that capture works end to end meanwhile.
class PlainTextCaptureHandler : public CaptureHandler {
public:
    static constexpr qsizetype maxTextBytes = 4'000'000;

    explicit PlainTextCaptureHandler(Database& database);

    void capture(ClipboardMonitor& monitor, const ClipboardSnapshot& snapshot, const CaptureSession& session,
                 std::function<void()> done) override;

private:
    Database& database;
};
