#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for, decided before any window system is touched, so --help, --version and a
// mistake answer even without a display.
namespace CommandLine {

enum class Mode {
    run,      // the program itself, opening `files` as pinboard packages
    snapshot, // the developer snapshot mode
    action,   // one action of the running program (its own options are checked by ActionCommand)
    answer,   // nothing to start: print `standardOutput`/`standardError` and exit with `exitCode`
};

struct Decision {
    Mode mode = Mode::run;
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
    QStringList files;
};

// `arguments` without the program's own name; `version` is what --version prints after the name.
Decision decide(const QStringList& arguments, const QString& version);
// Every option, the snapshot and action ones included.
QString helpText();

} // namespace CommandLine
