#pragma once

#include "platform/PasteKeystroke.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QThread>
#include <chrono>

// The end-to-end target program (one text field) running as another application: the window it
// reports and the text its field holds, read from its output while the event loop turns.
class TargetProgram {
public:
    explicit TargetProgram(QString binary) : binary(std::move(binary)) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { read(); });
    }
    ~TargetProgram() { stop(); }
    TargetProgram(const TargetProgram&) = delete;
    TargetProgram& operator=(const TargetProgram&) = delete;

    // Starts it and waits until it reports its window.
    bool start() {
        process.start(binary, {});
        if (!process.waitForStarted(10'000))
            return false;
        QDeadlineTimer deadline(30'000);
        while (window == 0 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
        return window != 0;
    }
    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(10'000);
    }

    QProcess process;
    quint32 window = 0;
    QString text;
    std::chrono::steady_clock::time_point changedAt; // when `text` last changed

private:
    void read() {
        buffered += process.readAllStandardOutput();
        while (buffered.contains('\n')) {
            const qsizetype end = buffered.indexOf('\n');
            const QByteArray line = buffered.left(end);
            buffered.remove(0, end + 1);
            if (line.startsWith("WINDOW ")) {
                window = line.mid(7).toUInt();
            } else if (line.startsWith("TEXT ")) {
                text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
                changedAt = std::chrono::steady_clock::now();
            }
        }
    }

    QString binary;
    QByteArray buffered;
};

// Asks the window manager to activate `window` until it is the active one with the keyboard, pausing
// `pauseMs` between requests; false when that does not happen within 30 s. A window manager may name a
// window active a moment before keys reach it.
inline bool makeActive(PasteKeystroke& keys, quint32 window, int pauseMs = 100) {
    QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired()) {
        if (keys.activeWindow() == std::optional<PasteTarget>(PasteTarget{window}) &&
            keys.hasKeyboard(PasteTarget{window}))
            return true;
        keys.activate(PasteTarget{window});
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(pauseMs);
    }
    return false;
}
