#pragma once

#include <QStringList>

// The developer snapshot mode: renders the panel (or another window the options name) with sample
// data into a PNG at twice its size, and returns. It works in a temporary folder of its own: no store
// or setting of the user is opened. Needs the application object; puts no window on screen.
namespace SnapshotRenderer {
// Handles "--snapshot" and "--snapshot-settings"; the exit status (0 whatever was written).
int run(const QStringList& arguments);
} // namespace SnapshotRenderer
