// Whether the tray icon shows: only a stored "hide" with a key that really opens the panel hides it. A key
// the desktop refused counts as none, or the icon would go while nothing opens the panel.
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/StatusMenu.h"
#include "model/settings/ActivationShortcut.h"
#include "platform/HotKeyManager.h"
#include "platform/fake/FakeHotKeyRegistrar.h"
#include "support/TestApplication.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

enum class Key { assigned, refused, none };

TEST(ActivationShortcut, TrayIconHidesOnlyWhileAWorkingKeyOpensThePanel) {
    makeTestApplication<QCoreApplication>("model_tests");
    const std::optional<bool> stored[] = {true, false, std::nullopt};
    for (Key key : {Key::assigned, Key::refused, Key::none}) {
        for (std::optional<bool> showInTray : stored) {
            SCOPED_TRACE(testing::Message() << "key " << int(key) << ", stored "
                                            << (showInTray ? (*showInTray ? "true" : "false") : "absent"));
            UserDefaults defaults;
            if (showInTray)
                defaults.set(Settings::Keys::showInMenuBar, *showInTray);
            FakeHotKeyRegistrar registrar;
            const ShortcutSpec shortcut = *HotKeyManager::defaultTable().at(ShortcutID::activation);
            if (key == Key::refused)
                registrar.taken.insert({shortcut.keyCode, shortcut.modifiers});
            HotKeyManager hotKeys(defaults, &registrar);
            hotKeys.start();
            if (key == Key::none)
                hotKeys.setSpec(std::nullopt, ShortcutID::activation);

            const bool works = ActivationShortcut::works(hotKeys);
            EXPECT_EQ(works, key == Key::assigned);
            const bool hidden = showInTray == false && key == Key::assigned;
            EXPECT_EQ(StatusMenu::isItemShown(defaults.boolValue(Settings::Keys::showInMenuBar), works), !hidden);
        }
    }
}

} // namespace
