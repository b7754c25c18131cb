/*
 * Checks how command line arguments are turned into a mode, an exit code, files and output, first
 * by calling the decision directly and then by starting the built program. Two further tests keep
 * lists in step: the options quoted in the snapshot renderer's source must be accepted, and the
 * help text must name the options listed here. Only the last test starts a process; the others
 * need no application object.
 */
#include "app/CommandLine.h"
#include "support/SourceTree.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using Mode = CommandLine::Mode;

// Splits on spaces and drops empty parts, so an empty line gives no arguments at all, not one
// empty argument. An argument that itself holds a space cannot be written this way.
QStringList words(const char* line) {
    return QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

TEST(CommandLine, DecidesBeforeAnythingStarts) {
    struct Case {
        const char* line;
        Mode mode;
        int exitCode;
        QStringList files;
    };
    // Exit code 2 marks a refused line. Help and version share the answer mode with refusals but
    // end with 0, so mode and code are both compared.
    const std::vector<Case> cases = {
        {"", Mode::run, 0, {}},
        {"/tmp/team.sorvantaboard", Mode::run, 0, {QStringLiteral("/tmp/team.sorvantaboard")}},
        {"a.sorvantaboard -- -odd.sorvantaboard", Mode::run, 0,
         {QStringLiteral("a.sorvantaboard"), QStringLiteral("-odd.sorvantaboard")}},
        {"--help", Mode::answer, 0, {}},
        {"-h", Mode::answer, 0, {}},
        {"--version", Mode::answer, 0, {}},
        {"--action open-panel --help", Mode::answer, 0, {}},
        {"--frobnicate", Mode::answer, 2, {}},
        {"-x", Mode::answer, 2, {}},
        {"--snapshot", Mode::answer, 2, {}},
        {"--dark", Mode::answer, 2, {}},
        {"--count 3", Mode::answer, 2, {}},
        {"--snapshot out.png a.sorvantaboard", Mode::answer, 2, {}},
        {"--snapshot out.png --position left --density large --dark", Mode::snapshot, 0, {}},
        {"--snapshot-settings out.png --pane general --height 500", Mode::snapshot, 0, {}},
        // The path is taken as it stands, dashes and all.
        {"--snapshot --dark", Mode::snapshot, 0, {}},
        {"--action get-recent-items --count 3 --kind link --json", Mode::action, 0, {}},
        {"--action start-paste-stack --item a --item b", Mode::action, 0, {}},
        {"--action get-recent-items --from-launcher", Mode::action, 0, {}},
        {"--from-launcher", Mode::answer, 2, {}},
    };
    for (const Case& c : cases) {
        const CommandLine::Decision d = CommandLine::decide(words(c.line), QStringLiteral("9.8.7"));
        EXPECT_EQ(d.mode, c.mode) << c.line;
        EXPECT_EQ(d.exitCode, c.exitCode) << c.line;
        EXPECT_EQ(d.files, c.files) << c.line;
        // A refusal keeps standard output empty, so a script reading it gets nothing, and puts the
        // usage on standard error.
        if (c.exitCode == 2) {
            EXPECT_TRUE(d.standardOutput.isEmpty()) << c.line;
            EXPECT_TRUE(d.standardError.contains(QStringLiteral("Usage: sorvanta"))) << c.line;
        }
    }
}

// Every option the snapshot renderer reads is one the command line takes in snapshot mode.
TEST(CommandLine, TakesEveryOptionTheSnapshotRendererReads) {
    // The source is read as text, so an option newly added to the renderer is tested without
    // anyone listing it here.
    QFile source(SourceTree::path(QStringLiteral("src/dev/SnapshotRenderer.cpp")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(source.readAll());
    QStringList read;
    // Takes quoted literals of two dashes, a lowercase letter and then lowercase letters or
    // dashes: "--dark" in quotes gives --dark. A name with a digit or a capital would be passed
    // over.
    for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("\"(--[a-z][a-z-]*)\"")).globalMatch(text))
        read << m.captured(1);
    read.removeDuplicates();
    // Without this floor, a pattern that matched nothing would leave the loop empty and the test
    // would pass.
    ASSERT_GE(read.size(), 10) << "the renderer's options were found";
    for (const QString& option : std::as_const(read)) {
        const QStringList line{QStringLiteral("--snapshot-settings"), QStringLiteral("out.png"), option};
        // An option takes a value if the source passes it to path( in exactly this spelling. It
        // then gets "x" to fill the place, since a missing value could turn the line into a
        // refusal.
        const bool valued = text.contains(QStringLiteral("path(QStringLiteral(\"%1\")").arg(option));
        const CommandLine::Decision d =
            CommandLine::decide(valued ? line + QStringList{QStringLiteral("x")} : line, QStringLiteral("1"));
        EXPECT_EQ(d.mode, CommandLine::Mode::snapshot) << option.toStdString() << ": " << d.standardError.toStdString();
    }
}

TEST(CommandLine, HelpNamesEveryOption) {
    const QString help = CommandLine::helpText();
    // The check is for plain substrings. "--snapshot" alone would also be found inside
    // "--snapshot-settings", so it is listed with its file argument.
    for (const char* option : {"--help", "--version", "--action", "--json", "--from-launcher", "--snapshot <file.png>",
                               "--snapshot-settings", "--position", "--density", "--dark", "--search", "--suggest",
                               "--color-card", "--all-kinds", "--stack", "--editor", "--preview", "--pane", "--height",
                               "get-recent-items", "[files...]"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

// The program itself, with no display at all and a window system that cannot load: an answer that touched it
// would abort.
TEST(CommandLine, TheProgramAnswersWithoutADisplay) {
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* outputHas;
        const char* errorHas;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--help")}, 0, "--snapshot-settings", ""},
        {{QStringLiteral("--version")}, 0, "Sorvanta ", ""},
        {{QStringLiteral("--no-such-option")}, 2, "", "no-such-option"},
        {{QStringLiteral("--snapshot")}, 2, "", "Missing value"},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Replaces whatever the environment holds: an inherited platform that needs no display would
    // let a window system load unnoticed.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    for (const Case& c : cases) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(SORVANTA_BIN), c.arguments);
        // Also false when the program could not be started. The test stops here, as the exit code
        // and output would mean nothing.
        ASSERT_TRUE(p.waitForFinished(30'000)) << c.arguments.join(u' ').toStdString();
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString error = QString::fromLocal8Bit(p.readAllStandardError());
        const std::string name = c.arguments.join(u' ').toStdString();
        // Checked beside the exit code, because the code of a crashed process is not meaningful.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << name;
        EXPECT_EQ(p.exitCode(), c.exitCode) << name << "\n" << error.toStdString();
        // An empty expected text is found in any output, so these two lines prove something only
        // for the stream that has a text.
        EXPECT_TRUE(out.contains(QLatin1String(c.outputHas))) << name << "\n" << out.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.errorHas))) << name << "\n" << error.toStdString();
        // The stream that should stay silent is checked here: standard error after an answer,
        // standard output after a refusal.
        if (c.exitCode == 0)
            EXPECT_TRUE(error.isEmpty()) << name << "\n" << error.toStdString();
        else
            EXPECT_TRUE(out.isEmpty()) << name;
    }
}
