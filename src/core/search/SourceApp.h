#pragma once

#include <QString>

// One source application of the history with the number of its clips.
struct SourceApp {
    QString bundleID;
    QString name;
    int count = 0;
    bool operator==(const SourceApp&) const = default;
};
