#include "app/Program.h"

#include "app/AppStartup.h"
#include "app/CommandLine.h"
#include "app/ShellAlerts.h"
#include "core/CrashLog.h"
#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "dev/SnapshotRenderer.h"
#include "services/interchange/ActionsBus.h"
#include "ui/tray/StatusItem.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <cstdio>
#include <memory>
#include <variant>

namespace {
// Texts come in the language chosen in the settings, from the first one on.
void useChosenLanguage() {
    L10n::shared().attach(&UserDefaults::standard(), &NotificationCenter::defaultCenter());
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The result goes to standard output whatever that is (a terminal, a pipe, a file). From a launcher nobody
// reads it: the running program shows the result, and a failure is shown here.
int runAction(int argc, char** argv, const QStringList& arguments) {
    auto parsed = ActionCommand::parse(arguments);
    if (const QString* mistake = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "%s\n%s", qPrintable(*mistake), qPrintable(ActionCommand::usage()));
        return 2;
    }
    ActionCommand::Request request = std::get<ActionCommand::Request>(parsed);
    const bool shown = ActionCommand::showsResult(request);
    if (request.asksForText && !hasDisplay()) {
        std::fprintf(stderr, "--text is needed without a display.\n%s", qPrintable(ActionCommand::usage()));
        return 2;
    }
    // Windows need the full application: the text asked for, and a failure shown where no notification server runs.
    std::unique_ptr<QCoreApplication> app;
    if (request.asksForText || (shown && hasDisplay()))
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    useChosenLanguage();
    if (request.asksForText) {
        const bool adding = request.method == QLatin1String("AddText");
        bool accepted = false;
        const QString text =
            adding ? QInputDialog::getMultiLineText(nullptr, L10n::t(QStringLiteral("Add Text to Sorvanta")),
                                                    L10n::t(QStringLiteral("Text")), QString(), &accepted)
                   : QInputDialog::getText(nullptr, L10n::t(QStringLiteral("Search Clipboard History")),
                                           L10n::t(QStringLiteral("Search Text")), QLineEdit::Normal, QString(),
                                           &accepted);
        if (!accepted)
            return 1;
        request.arguments.prepend(text);
    }
    const ActionCommand::Outcome outcome = ActionCommand::call(
        shown ? ActionCommand::forLauncher(request) : request, QCoreApplication::applicationFilePath());
    if (!outcome.result.isEmpty())
        std::fprintf(stdout, "%s\n", outcome.result.toUtf8().constData());
    if (!outcome.failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", outcome.failure.toUtf8().constData());
        if (shown)
            ShellAlerts::presentActionFailure(outcome.failure);
    }
    return outcome.exitCode;
}
} // namespace

namespace Program {

int run(int argc, char** argv, const std::function<void(QApplication&)>& started) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine::Decision decision = CommandLine::decide(arguments, QStringLiteral(SORVANTA_VERSION));
    if (decision.mode == CommandLine::Mode::answer) {
        std::fputs(decision.standardOutput.toLocal8Bit().constData(), stdout);
        std::fputs(decision.standardError.toLocal8Bit().constData(), stderr);
        return decision.exitCode;
    }
    // `--action` runs one action of the running program (starting it when needed) and ends; it needs no display.
    if (decision.mode == CommandLine::Mode::action)
        return runAction(argc, argv, arguments);
    // The snapshot mode takes the process over before anything of the launch: no store, no services.
    const bool snapshot = decision.mode == CommandLine::Mode::snapshot;
    if (snapshot) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        AppStartup::preparePlatform();
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvanta"));
    QApplication::setApplicationVersion(QStringLiteral(SORVANTA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QStringLiteral("sorvanta"));
    QApplication::setWindowIcon(StatusItem::applicationIcon());
    useChosenLanguage();
    if (snapshot)
        return SnapshotRenderer::run(arguments);

    CrashLog::install(Diagnostics::shared().logPath());
    if (started)
        started(app);
    AppStartup startup;
    if (auto exitCode = startup.launch(decision.files)) {
        return *exitCode;
    }
    int code = app.exec();
    startup.shutdown();
    return code;
}

} // namespace Program
