#pragma once

#include "platform/Autostart.h"

// A login entry in the XDG autostart folder ($XDG_CONFIG_HOME/autostart), which desktop sessions read
// at login: one desktop file named after our desktop-file id that starts the program at `programPath`.
class XdgAutostart : public Autostart {
public:
    // An empty folder means $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    explicit XdgAutostart(QString programPath, QString autostartFolder = QString());

    bool isEnabled() const override;
    std::optional<QString> setEnabled(bool enabled) override;

    QString entryPath() const;
    // The Exec value that starts `program`: quoted and escaped as desktop entries require; absent when
    // the path cannot be written in one (a line break or another control character).
    static std::optional<QString> execValue(const QString& program);

private:
    QString program;
    QString folder;
};
