#pragma once

#include <QProcess>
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
    xvfb.start(QStringLiteral("sh"),
               {QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 %1 2>/dev/null")
                                          .arg(QString::fromLatin1(screen))});
    if (!xvfb.waitForReadyRead(15'000)) {
        std::printf("%s: Xvfb did not start; skipped\n", bench);
        return {};
    }
    return QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
}
