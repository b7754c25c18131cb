/*
 * Turns the arguments into a Decision that tells the caller what to do, without printing or
 * exiting itself. One table of options feeds the parser, the help text and the check that an
 * option fits the chosen mode. decide() parses first, answers help and version next, then picks
 * the mode and refuses options or files that do not belong to it. A refusal is an ordinary
 * Decision too, carrying its exit code and error text.
 */
#include "app/CommandLine.h"

#include "services/interchange/ActionsBus.h"

#include <QCommandLineParser>

namespace CommandLine {

namespace {

// The mode an option needs: `action` goes with --action, `snapshot` with either of the two
// snapshot options, and `everywhere` is never refused.
enum class Belongs { everywhere, snapshot, action };

// Pairs an option with its mode, so a new option cannot enter the table without saying where it is
// allowed.
struct Entry {
    QCommandLineOption option;
    Belongs belongs;
};

// With no value name the option takes no value. Descriptions are read as Latin-1, so keep them
// plain ASCII: a UTF-8 character of several bytes would come out garbled.
QCommandLineOption flag(const QStringList& names, const char* description) {
    return QCommandLineOption(names, QString::fromLatin1(description));
}

// The non-empty value name is what makes the parser expect a value; "--count" as the last argument
// then fails in parse().
QCommandLineOption valued(const QString& name, const char* description, const char* value) {
    return QCommandLineOption(name, QString::fromLatin1(description), QString::fromLatin1(value));
}

// Built on the first call and shared afterwards. The order here is the order of the help listing
// and of the misplaced-option check. Ranges and choices in the descriptions are text only:
// decide() looks at whether an option is present, so "--action get-recent-items --count 99" passes
// it.
const QList<Entry>& entries() {
    static const QList<Entry> list = {
        {flag({QStringLiteral("h"), QStringLiteral("help")}, "Print these options and exit."), Belongs::everywhere},
        {flag({QStringLiteral("v"), QStringLiteral("version")}, "Print the version and exit."), Belongs::everywhere},
        {valued(QStringLiteral("action"), "Run one action of the running program (started when needed); see below.",
                "name"),
         Belongs::action},
        {valued(QStringLiteral("count"), "get-recent-items: how many items, 1-50 (1).", "n"), Belongs::action},
        {valued(QStringLiteral("kind"), "get-recent-items: text, link, image, file or color.", "kind"),
         Belongs::action},
        {valued(QStringLiteral("text"), "search-history, add-text: the text (asked for in a window when left out).",
                "text"),
         Belongs::action},
        {valued(QStringLiteral("pinboard"), "The id of a pinboard.", "id"), Belongs::action},
        {valued(QStringLiteral("limit"), "search-history: at most this many items, 1-50 (10).", "n"),
         Belongs::action},
        {valued(QStringLiteral("item"), "The id of an item; start-paste-stack takes it more than once.", "id"),
         Belongs::action},
        {flag({QStringLiteral("plain-text")}, "copy-item: copy as plain text."), Belongs::action},
        {valued(QStringLiteral("capture"), "set-capture: pause, resume or toggle (toggle).", "action"),
         Belongs::action},
        {valued(QStringLiteral("matching"), "list-pinboards: only pinboards whose name holds this text.", "text"),
         Belongs::action},
        {flag({QStringLiteral("json")}, "Print an action's result as JSON, also with --from-launcher."),
         Belongs::action},
        {flag({QStringLiteral("from-launcher")},
              "Started by a launcher, where nobody reads the output: show the result and any failure instead."),
         Belongs::action},
        {valued(QStringLiteral("snapshot"), "Developer: render the panel with sample clips to a PNG file and exit.",
                "file.png"),
         Belongs::snapshot},
        {valued(QStringLiteral("snapshot-settings"), "Developer: render the settings window to a PNG file and exit.",
                "file.png"),
         Belongs::snapshot},
        {valued(QStringLiteral("position"), "Snapshot: bottom, top, left, right or window.", "position"),
         Belongs::snapshot},
        {valued(QStringLiteral("density"), "Snapshot: compact, regular or large.", "density"), Belongs::snapshot},
        {flag({QStringLiteral("dark")}, "Snapshot: the dark appearance."), Belongs::snapshot},
        {valued(QStringLiteral("search"), "Snapshot: the panel searching for this text.", "text"), Belongs::snapshot},
        {flag({QStringLiteral("suggest")}, "Snapshot: the search's suggestions shown."), Belongs::snapshot},
        {flag({QStringLiteral("color-card")}, "Snapshot: a colour card first."), Belongs::snapshot},
        {flag({QStringLiteral("all-kinds")}, "Snapshot: one card of every kind."), Belongs::snapshot},
        {flag({QStringLiteral("stack")}, "Snapshot: the paste stack's window instead of the panel."),
         Belongs::snapshot},
        {flag({QStringLiteral("editor")}, "Snapshot: the clip editor instead of the panel."), Belongs::snapshot},
        {valued(QStringLiteral("preview"), "Snapshot: the preview of a clip of this kind instead of the panel.",
                "kind"),
         Belongs::snapshot},
        {valued(QStringLiteral("pane"), "Settings snapshot: the pane shown.", "name"), Belongs::snapshot},
        {valued(QStringLiteral("height"), "Settings snapshot: the window's height.", "points"), Belongs::snapshot},
        {flag({QStringLiteral("filled")}, "Settings snapshot: the panes in use instead of as first opened."),
         Belongs::snapshot},
        {flag({QStringLiteral("cleanup")}, "Settings snapshot: a clean-up of uploaded images under way."),
         Belongs::snapshot},
        {valued(QStringLiteral("probe"),
                "Settings snapshot: Test Connection of image hosting pressed, and its answer: ok, failed or "
                "running (none yet).",
                "state"),
         Belongs::snapshot},
        {valued(QStringLiteral("sync-server"),
                "Settings snapshot: the Sync Server dialog instead, empty, filled, local (a socket folder), failed "
                "(a refused test), setup (a database without tables) or bad (wrong fields saved).",
                "state"),
         Belongs::snapshot},
        {valued(QStringLiteral("sync"),
                "Settings snapshot: the General pane's cloud sync off, on (synced minutes ago) or failed (the "
                "server refused the connection).",
                "state"),
         Belongs::snapshot},
        {flag({QStringLiteral("storage-failure")}, "Settings snapshot: the store's last write failed."),
         Belongs::snapshot},
        {flag({QStringLiteral("no-keychain")}, "Settings snapshot: as without a desktop keychain."),
         Belongs::snapshot},
        {flag({QStringLiteral("scrolled")}, "Settings snapshot: the window as on screen, its pane scrolled halfway."),
         Belongs::snapshot},
        {valued(QStringLiteral("locale"), "Snapshot: the interface language, by its table's code (de, ja, ...).",
                "code"),
         Belongs::snapshot},
    };
    return list;
}

// Used for both parsing and help, so the two cannot drift apart. Single-dash words count as long
// options: "-dark" equals "--dark", while "-hv" is one unknown name instead of -h and -v together.
void fill(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("Sorvanta keeps what you copy and pastes it back."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // addOption() refuses a name that is already registered, so each name may stand in the table
    // only once.
    for (const Entry& entry : entries())
        parser.addOption(entry.option);
    // This only describes the files in the help; it limits neither their number nor their suffix.
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Pinboard packages (.sorvantaboard) to import."),
                                 QStringLiteral("[files...]"));
}

// Builds a Decision that is complete in itself: text for the two output streams and the code to
// exit with.
Decision answer(int exitCode, const QString& out, const QString& error = {}) {
    Decision d;
    d.mode = Mode::answer;
    d.exitCode = exitCode;
    d.standardOutput = out;
    d.standardError = error;
    return d;
}

// Exit code 2 marks a usage error. The message and the whole help go to standard error, leaving
// standard output empty for scripts that read it.
Decision mistake(const QString& text) {
    return answer(2, {}, text + QLatin1Char('\n') + helpText());
}

} // namespace

// Fills a parser of its own and parses nothing, so it works at any time, also after decide() has
// failed to parse.
QString helpText() {
    QCommandLineParser parser;
    fill(parser);
    QString text = parser.helpText();
    // Without an application object the parser has no program name to show.
    text.replace(QStringLiteral("<executable_name>"), QStringLiteral("sorvanta"));
    return text + QLatin1Char('\n') + ActionCommand::usage();
}

// Expects the arguments without the program's own name.
Decision decide(const QStringList& arguments, const QString& version) {
    QCommandLineParser parser;
    fill(parser);
    // parse() skips its first element as the program name, so one is put in front; otherwise the
    // first real argument would be lost. Unlike process(), it reports an error by returning false
    // instead of ending the process.
    if (!parser.parse(QStringList{QStringLiteral("sorvanta")} + arguments))
        return mistake(parser.errorText());
    // Answered before the mode checks, so "--help --dark" prints the help although --dark alone is
    // refused. Help wins over version when both are given, but an unknown option has already
    // failed above.
    if (parser.isSet(QStringLiteral("help")))
        return answer(0, helpText());
    if (parser.isSet(QStringLiteral("version")))
        return answer(0, QStringLiteral("Sorvanta %1\n").arg(version));

    // --action is tested first and wins over a snapshot option, which the loop below then refuses
    // as misplaced. The two snapshot options may be given together. With none of the three, the
    // mode stays at its default.
    Decision d;
    if (parser.isSet(QStringLiteral("action")))
        d.mode = Mode::action;
    else if (parser.isSet(QStringLiteral("snapshot")) || parser.isSet(QStringLiteral("snapshot-settings")))
        d.mode = Mode::snapshot;
    // An option of one mode given without it would be silently ignored.
    for (const Entry& entry : entries()) {
        // For "--dark" alone the entry needs a snapshot and the mode is not one, so it is
        // misplaced and the answer is exit code 2.
        const bool misplaced = (entry.belongs == Belongs::action && d.mode != Mode::action) ||
                               (entry.belongs == Belongs::snapshot && d.mode != Mode::snapshot);
        // The first misplaced option in table order is reported, whatever its place on the command
        // line.
        if (misplaced && parser.isSet(entry.option)) {
            // The last name is the long one, as the table lists a short name first; the message
            // puts two dashes before it.
            const QString name = entry.option.names().constLast();
            return mistake(entry.belongs == Belongs::action
                               ? QStringLiteral("--%1 goes with --action.").arg(name)
                               : QStringLiteral("--%1 goes with --snapshot or --snapshot-settings.").arg(name));
        }
    }
    // Files are accepted only in a plain run. "--action copy-item notes" is refused, naming
    // "notes"; of several extra arguments only the first is named.
    if (d.mode != Mode::run && !parser.positionalArguments().isEmpty())
        return mistake(QStringLiteral("Unexpected argument \"%1\".").arg(parser.positionalArguments().constFirst()));
    // Empty when no files were given, and in every mode but a plain run. Whether the files exist
    // or are packages is not checked here.
    d.files = parser.positionalArguments();
    return d;
}

} // namespace CommandLine
