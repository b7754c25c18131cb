#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include <QString>
#include <functional>

class Diagnostics;
struct DiagnosticsFacts;

// Writes the diagnostics report to a file the person chose. The facts are gathered and the file written on
// a pool thread (the keychain and the store may take their time); the result comes back on the main
// thread. The file is replaced atomically and readable by its owner only, so a failed export leaves an
// earlier file as it was.
class DiagnosticsExport : public QObject {
    Q_OBJECT
public:
    DiagnosticsExport(std::function<DiagnosticsFacts()> gather, Diagnostics& log, QObject* parent = nullptr);
    void exportTo(const QString& path);
    bool isRunning() const { return running; }

Q_SIGNALS:
    // `error` is empty on success.
    void finished(bool ok, const QString& error);

private:
    std::function<DiagnosticsFacts()> gather;
    Diagnostics& log;
    bool running = false;
};
