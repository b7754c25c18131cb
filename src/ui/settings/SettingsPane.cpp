/*
 * Answers each question about a pane from one constant table, searched by pane or by raw value; an
 * enum case needs a row here to be listed and named.
 */
#include "ui/settings/SettingsPane.h"

#include "core/L10n.h"

#include <array>

namespace {
struct Row {
    SettingsPane pane;
    const char* raw;
    const char* title;
    const char* symbol;
};

// `all()` returns this order, so moving a row moves the pane in the sidebar. `title` is the lookup
// text for `L10n::t`, not the final wording.
constexpr std::array<Row, 6> rows{{
    {SettingsPane::general, "general", "General", "gearshape"},
    {SettingsPane::shortcuts, "shortcuts", "Shortcuts", "keyboard"},
    {SettingsPane::privacy, "privacy", "Privacy", "hand.raised"},
    {SettingsPane::imageHost, "imageHost", "Image Hosting", "icloud.and.arrow.up"},
    {SettingsPane::aiTools, "aiTools", "AI Tools", "sparkles"},
    {SettingsPane::about, "about", "About", "info.circle"},
}};

// A pane without a row reads as the first one, general, so the reference is always valid.
const Row& row(SettingsPane pane) {
    for (const Row& r : rows) {
        if (r.pane == pane)
            return r;
    }
    return rows.front();
}
} // namespace

namespace SettingsPanes {
QList<SettingsPane> all() {
    QList<SettingsPane> out;
    for (const Row& r : rows)
        out << r.pane;
    return out;
}

QString rawValue(SettingsPane pane) {
    return QString::fromLatin1(row(pane).raw);
}

std::optional<SettingsPane> fromRawValue(const QString& raw) {
    for (const Row& r : rows) {
        if (raw == QLatin1String(r.raw))
            return r.pane;
    }
    return std::nullopt;
}

QString title(SettingsPane pane) {
    return L10n::t(QString::fromLatin1(row(pane).title));
}

QString symbol(SettingsPane pane) {
    return QString::fromLatin1(row(pane).symbol);
}
} // namespace SettingsPanes
