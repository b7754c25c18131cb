#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <variant>

class AppIntents;
class DesktopNotifier;

// The application's actions on the session bus. Results are JSON texts (a clip: id, title, text, kind, copiedAt,
// and sourceApp, pinboard and file when present); a failure is a D-Bus error whose message is the action's
// failure text. The session bus admits only this user's programs.
class ActionsBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.sorvanta.Sorvanta.Actions")
public:
    static inline const QString serviceName = QStringLiteral("com.sorvanta.Sorvanta");
    static inline const QString objectPath = QStringLiteral("/com/sorvanta/Sorvanta");
    static inline const QString interfaceName = QStringLiteral("com.sorvanta.Sorvanta.Actions");
    static inline const QString failedError = QStringLiteral("com.sorvanta.Sorvanta.Error.Failed");

    explicit ActionsBus(AppIntents& intents, QObject* parent = nullptr);
    // Where the launcher's actions show their results; without one, or where no notification server answers,
    // the panel shows them.
    void setNotifier(DesktopNotifier* value) { notifier = value; }
    // Registers the object and takes the service name; false (and a log line) when the bus refuses.
    bool registerOn(const QString& busName = {});

public Q_SLOTS:
    // Empty texts stand for "no value" (no kind, no pinboard).
    Q_SCRIPTABLE QString GetRecentItems(int count, const QString& kind);
    Q_SCRIPTABLE QString SearchHistory(const QString& text, const QString& pinboard, int limit);
    Q_SCRIPTABLE QString AddText(const QString& text, const QString& pinboard);
    Q_SCRIPTABLE QString AddToPinboard(const QString& item, const QString& pinboard);
    Q_SCRIPTABLE void CopyItem(const QString& item, bool plainText);
    Q_SCRIPTABLE bool SetCapture(const QString& action);
    Q_SCRIPTABLE void OpenPanel();
    Q_SCRIPTABLE void StartPasteStack(const QStringList& items);
    Q_SCRIPTABLE void EndPasteStack();
    // The launcher's forms of GetRecentItems and SearchHistory, for a caller with nowhere to print: the newest
    // item in a desktop notification whose click opens the panel on it (the panel on it at once where no
    // notification server answers), and the panel searching.
    Q_SCRIPTABLE void ShowRecentItems(int count, const QString& kind);
    Q_SCRIPTABLE void SearchInPanel(const QString& text);
    // Lookups for what the actions take.
    Q_SCRIPTABLE QString SuggestedItems();
    Q_SCRIPTABLE QString Pinboards(const QString& matching);

private:
    template <class F> auto run(F&& action) -> decltype(action());
    AppIntents& intents;
    DesktopNotifier* notifier = nullptr;
    QString busName;
};

// `sorvanta --action NAME [options]`: one action of the running program, started first when needed.
namespace ActionCommand {

struct Request {
    QString method;         // a method of ActionsBus
    QVariantList arguments; // in its order and D-Bus types
    // Search and add without --text (a desktop action): the caller asks the person and puts the text first.
    bool asksForText = false;
    // --json: the result printed, also for a launcher.
    bool json = false;
    // --from-launcher: a desktop entry's action, whose output nobody reads; results and failures are shown.
    bool fromLauncher = false;
};

// What the running program answered.
struct Outcome {
    int exitCode = 0;
    QString result;  // the action's result as text; empty when it returns nothing
    QString failure; // why the action did not run, in the person's language; empty when it ran
};

// The usage text printed for --help and after a mistake.
QString usage();
// The request the arguments name, or a message saying what is wrong with them.
std::variant<Request, QString> parse(const QStringList& arguments);
// Whether the request's result is shown to the person rather than printed: from a launcher, without --json.
bool showsResult(const Request& request);
// The request as a launcher runs it, with nowhere to print: recent items become a notification and a search
// opens the panel; the others stay as they are.
Request forLauncher(Request request);
// Sends the request; starts `program` when nothing owns the service yet and waits up to `startTimeoutMs` for it.
Outcome call(const Request& request, const QString& program, int startTimeoutMs = 15'000);

} // namespace ActionCommand
