/*
 * Each binder builds a `read` closure that copies the stored value into its control, runs it once,
 * then hands it to `Settings::observe` to run on changes. The control's own signal carries the
 * user's choice the other way. The closures hold `defaults` and `key` by reference, so both must
 * outlive the control.
 */
#include "ui/settings/SettingsBindings.h"

#include "core/L10n.h"
#include "core/UserDefaults.h"
#include "ui/shared/Controls.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <memory>

namespace SettingsBindings {

void bindToggle(SettingsToggle* toggle, UserDefaults& defaults, const Settings::Key<bool>& key,
                std::function<void(bool)> afterWrite) {
    const auto read = [toggle, &defaults, &key] { toggle->setOn(Settings::boolValue(defaults, key)); };
    read();
    Settings::observe(defaults, key, toggle, read);
    QObject::connect(toggle, &SettingsToggle::flipped, toggle, [&defaults, &key, afterWrite](bool on) {
        defaults.set(key, on);
        // Comes after the write, so a callback that reads the key finds the new value. Calling an
        // empty `std::function` would throw, hence the test.
        if (afterWrite)
            afterWrite(on);
    });
}

void bindTextPicker(QComboBox* picker, UserDefaults& defaults, const Settings::Key<QString>& key,
                    const QList<std::pair<const char*, const char*>>& options, std::function<void()> changed) {
    for (const auto& [label, raw] : options)
        picker->addItem(L10n::t(label), QString::fromLatin1(raw));
    // Shared because the observer's captures are const, yet it must update the remembered value
    // between calls.
    auto seen = std::make_shared<std::optional<QString>>(Settings::stored(defaults, key));
    const auto read = [picker, &defaults, &key] {
        const QSignalBlocker quiet(picker);
        const std::optional<QString> stored = Settings::stored(defaults, key);
        picker->setCurrentIndex(stored ? picker->findData(*stored) : -1);
    };
    read();
    Settings::observe(defaults, key, picker, [read, seen, changed, &defaults, &key] {
        read();
        const std::optional<QString> now = Settings::stored(defaults, key);
        if (now == *seen)
            return;
        *seen = now;
        if (changed)
            changed();
    });
    QObject::connect(picker, &QComboBox::activated, picker, [picker, &defaults, &key](int index) {
        const QString chosen = picker->itemData(index).toString();
        // `activated` also fires when the current entry is picked again; this test spares that
        // write.
        if (Settings::stored(defaults, key) != chosen)
            defaults.set(key, chosen);
    });
}

void bindNumberPicker(QComboBox* picker, UserDefaults& defaults, const Settings::Key<qint64>& key,
                      std::function<QList<qint64>(qint64)> choices, std::function<QString(qint64)> label) {
    const auto read = [picker, &defaults, &key, choices, label] {
        const QSignalBlocker quiet(picker);
        const qint64 value = Settings::integerValue(defaults, key);
        // The choices depend on the value, so the list is rebuilt each time: if 45 yields 30, 45,
        // 60, index 1 is selected.
        picker->clear();
        for (qint64 choice : choices(value))
            picker->addItem(label(choice), choice);
        picker->setCurrentIndex(picker->findData(value));
    };
    read();
    Settings::observe(defaults, key, picker, read);
    QObject::connect(picker, &QComboBox::activated, picker, [picker, &defaults, &key](int index) {
        const qint64 chosen = picker->itemData(index).toLongLong();
        // Compared with `stored`, not `integerValue`: picking the fallback already on show while
        // `stored` is empty still writes it.
        if (Settings::stored(defaults, key) != chosen)
            defaults.set(key, chosen);
    });
}

} // namespace SettingsBindings
