/*
 * Builds the diagnostics report and writes it on a pool thread, then posts the result to the main
 * thread. The task owns copies of the gathering function and the path but refers to the log, which
 * must outlive it.
 */
#include "model/settings/DiagnosticsExport.h"

#include "core/Diagnostics.h"
#include "core/Paths.h"
#include "model/settings/AboutInfo.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstdio>
#include <cstring>

DiagnosticsExport::DiagnosticsExport(std::function<DiagnosticsFacts()> gather, Diagnostics& log, QObject* parent)
    : QObject(parent), gather(std::move(gather)), log(log) {}

void DiagnosticsExport::exportTo(const QString& path) {
    running = true;
    QPointer<DiagnosticsExport> self(this);
    (void)QtConcurrent::run([self, gather = gather, &log = log, path] {
        const QString report = log.report(AboutDiagnostics::environment(gather()));
        // Cleared so that a failure reports no error number left by an earlier call. If the write
        // fails without setting one, the text is that of EIO.
        errno = 0;
        const bool ok = Paths::writeFileAtomically(path, report.toUtf8());
        const QString error = ok ? QString() : QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
        if (!ok) {
            std::fprintf(stderr, "Sorvanta diagnostics export failed: %s\n", qPrintable(error));
            log.write(QStringLiteral("Diagnostics export failed: ") + error);
        }
        QMetaObject::invokeMethod(
            qApp, // the main thread, whatever became of the exporter
            [self, ok, error] {
                // Tested on the main thread, where the exporter lives, so it cannot vanish between
                // the test and its use.
                if (!self)
                    return;
                self->running = false;
                Q_EMIT self->finished(ok, error);
            },
            Qt::QueuedConnection);
    });
}
