#pragma once

#include "core/ClipTypes.h"

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <optional>
#include <utility>

class CommandContext;

// Turning a stored image a quarter turn: decoded, turned and written off the main thread, then the
// clip points at the new file; undoable.
class RotationCommands {
public:
    explicit RotationCommands(CommandContext& context);

    // A clip already turning is left alone until that rotation has ended.
    void rotateImage(const ClipItem& clip, bool clockwise);
    // The picture turned (clockwise as seen on screen) as 8-bit sRGB with alpha, and its PNG.
    static std::optional<std::pair<QImage, QByteArray>> rotatedPNG(const QImage& image, bool clockwise);

    // Clips whose rotation has not come back yet.
    QSet<qint64> rotatingClipIDs;

    // What the part off the main thread found or did.
    struct Outcome;

private:
    void apply(const Outcome& outcome);
    void reloadPreviewIfShowing(qint64 id, const std::optional<ClipItem>& fresh);

    CommandContext& context;
};
