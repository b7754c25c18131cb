/*
 * Finds the page for a pane, making and keeping a placeholder when none is registered.
 */
#include "ui/settings/SettingsPage.h"

#include "core/L10n.h"
#include "ui/shared/Look.h"

#include <QLabel>
#include <QVBoxLayout>

// The widget has no parent, so the caller must take ownership.
QWidget* PlaceholderPage::create() {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* note = new QLabel(L10n::t(QStringLiteral("This pane is not available yet.")), content);
    note->setObjectName(QStringLiteral("placeholderNote"));
    note->setFont(Look::font(13));
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    layout->addStretch(1);
    return content;
}

// A null page unregisters the pane. Replacing or erasing destroys the old page, so a reference to
// it from `page` must not be kept across this call.
void SettingsPages::add(SettingsPane pane, std::unique_ptr<SettingsPage> page) {
    if (page)
        registered[pane] = std::move(page);
    else
        registered.erase(pane);
}

SettingsPage& SettingsPages::page(SettingsPane pane) {
    if (auto it = registered.find(pane); it != registered.end())
        return *it->second;
    std::unique_ptr<SettingsPage>& placeholder = placeholders[pane];
    if (!placeholder)
        placeholder = std::make_unique<PlaceholderPage>(pane);
    return *placeholder;
}
