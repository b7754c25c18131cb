#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <cstdio>

// Starts an Xvfb of the bench's own on a display it picks and returns that display (":N"); empty, with a
// line saying the bench is skipped, when Xvfb is missing or does not start.
inline QString startPrivateXServer(QProcess& xvfb, const char* bench, const char* screen = "1024x768x24") {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        std::printf("%s: no Xvfb; skipped\n", bench);
        return {};
    }
    xvfb.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 %1 2>/dev/null")
                                   .arg(QString::fromLatin1(screen))});
    if (!xvfb.waitForReadyRead(15'000)) {
        std::printf("%s: Xvfb did not start; skipped\n", bench);
        return {};
    }
    return QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
}

// The environment for the program under test: its folders under `home`, a private runtime folder, the bench's X
// server, and no session bus or Wayland display of the person running the bench.
inline QProcessEnvironment privateEnvironment(const QString& home, const QString& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QDir().mkpath(home + QStringLiteral("/runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return env;
}
