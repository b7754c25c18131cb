#include "dev/SampleSettingsSources.h"

#include "core/Settings.h"
#include "core/UserDefaults.h"

SampleAIToolsSource::SampleAIToolsSource(bool filled, Date now) {
    if (!filled)
        return;
    state = {Status::Kind::running, QStringLiteral("http://127.0.0.1:7331/mcp"), QString()};
    list = {{QStringLiteral("A1"), QStringLiteral("Claude Code"), now.addingSeconds(-240)},
            {QStringLiteral("B2"), QStringLiteral("Cursor"), now.addingSeconds(-3 * 86400)},
            {QStringLiteral("C3"), QStringLiteral("Other App"), std::nullopt}};
    const QStringList tools{QStringLiteral("search_clips"), QStringLiteral("get_clip"), QStringLiteral("list_pinboards"),
                            QStringLiteral("add_text_clip")};
    for (int i = 0; i < 20; ++i)
        log.append({QString::number(i), now.addingSeconds(-60.0 * i * i - 30), i % 3 ? QStringLiteral("Claude Code")
                                                                                    : QStringLiteral("Cursor"),
                    tools[i % tools.size()], i != 2});
}

QList<Pinboard> SampleAIToolsSource::pinboards() {
    return {{1, QStringLiteral("Work"), 0, 0, QStringLiteral("1F0C")}, {2, QStringLiteral("Snippets"), 1, 2, QStringLiteral("2A7E")},
            {3, QStringLiteral("Reading"), 2, 5, QStringLiteral("3B11")}};
}

void SampleAIToolsSource::fill(UserDefaults& defaults) {
    defaults.set(Settings::Keys::mcpEnabled.name(), true);
    defaults.set(Settings::Keys::mcpLimitPinboards.name(), true);
    defaults.set(Settings::Keys::mcpPinboards.name(), QStringList{QStringLiteral("1F0C"), QStringLiteral("3B11")});
}
