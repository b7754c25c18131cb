/*
 * Offers the application's actions as D-Bus slots and, in ActionCommand, turns a command line into
 * a call of such a slot. In the running program a slot converts its plain D-Bus arguments and
 * calls AppIntents through run(), which makes an error reply of an IntentFailure. On the calling
 * side parse() checks the words and builds a Request, forLauncher() may swap its method for one
 * that shows its result, and call() sends it and turns the reply into an Outcome. The two sides
 * meet in slot names and argument order, which parse() and its table repeat as strings, so a
 * changed slot needs the same change there.
 */
#include "services/interchange/ActionsBus.h"

#include "core/Diagnostics.h"
#include "services/interchange/AppIntents.h"
#include "services/interchange/DesktopNotifier.h"
#include "core/L10n.h"
#include "services/interchange/InterchangeJson.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <nlohmann/json.hpp>

namespace {

using InterchangeJson::utf8;
using Json = nlohmann::json;

Json entityJson(const ClipEntity& entity) {
    Json json = {{"id", utf8(entity.id)},
                 {"title", utf8(entity.title)},
                 {"text", utf8(entity.text)},
                 {"kind", utf8(ClipKindOptions::rawValue(entity.kind))},
                 {"copiedAt", utf8(InterchangeJson::isoDate(entity.copiedAt))}};
    // The optional fields are left out when they have no value, so a reader must test for the key,
    // not for null.
    if (entity.sourceApp)
        json["sourceApp"] = utf8(*entity.sourceApp);
    if (entity.pinboard)
        json["pinboard"] = utf8(*entity.pinboard);
    if (entity.file)
        json["file"] = utf8(*entity.file);
    return json;
}

// Invalid UTF-8 is replaced by U+FFFD; the default handler of dump() would throw instead, and
// run() catches nothing but IntentFailure. The indent of -1 keeps the result on one line.
QString text(const Json& json) {
    return QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString entitiesText(const QList<ClipEntity>& entities) {
    // Starting from an explicit array makes an empty list print as "[]"; a default Json would
    // print as "null".
    Json list = Json::array();
    for (const ClipEntity& entity : entities)
        list.push_back(entityJson(entity));
    return text(list);
}

// D-Bus has no null, so an empty text stands for a missing pinboard. It has to become nullopt
// here, or AppIntents would look it up as an id and fail.
std::optional<QString> given(const QString& value) {
    return value.isEmpty() ? std::nullopt : std::optional(value);
}

} // namespace

ActionsBus::ActionsBus(AppIntents& intents, QObject* parent) : QObject(parent), intents(intents) {}

bool ActionsBus::registerOn(const QString& name) {
    busName = name;
    // An empty name means the session bus. Any other name must belong to a connection this process
    // has already opened, because this constructor only looks it up and opens nothing.
    QDBusConnection bus = name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
    if (!bus.isConnected()) {
        Diagnostics::log(QStringLiteral("Actions are not offered: no session bus"));
        return false;
    }
    // The object goes first and the service name second: call() takes the presence of the name as
    // the sign that the program is ready, so the object must already answer by then.
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(serviceName)) {
        Diagnostics::log(QStringLiteral("Actions are not offered: ") + bus.lastError().message());
        return false;
    }
    return true;
}

// Every slot reaches AppIntents through here. On an IntentFailure the caller gets an error reply,
// after which Qt ignores the slot's return value; the default value (null text, false, nullopt) is
// there only to end the function. Outside a D-Bus call there is nobody to reply to, so a direct
// caller sees just that default. Other exceptions pass through.
template <class F> auto ActionsBus::run(F&& action) -> decltype(action()) {
    try {
        return action();
    } catch (const IntentFailure& failure) {
        if (calledFromDBus())
            sendErrorReply(failedError, failure.localizedDescription());
    }
    return decltype(action())();
}

namespace {

// No text: no kind asked for.
std::optional<ClipKindOption> kindOption(const QString& kind) {
    if (kind.isEmpty())
        return std::nullopt;
    const std::optional<ClipKindOption> option = ClipKindOptions::fromRawValue(kind);
    // The throw relies on the caller evaluating kindOption() inside the lambda given to run();
    // outside it the failure would leave the slot as an exception instead of an error reply.
    if (!option)
        throw IntentFailure(QStringLiteral("Unknown kind."));
    return option;
}

} // namespace

// The range of count is checked in getRecentClips(), so a program that calls the slot without
// going through parse() meets the same limits.
QString ActionsBus::GetRecentItems(int count, const QString& kind) {
    return run([&] { return entitiesText(intents.getRecentClips(count, kindOption(kind))); });
}

QString ActionsBus::SearchHistory(const QString& query, const QString& pinboard, int limit) {
    return run([&] { return entitiesText(intents.searchClips(query, given(pinboard), limit)); });
}

// The reply is a single JSON object for the stored clip, not a list as in the searches.
QString ActionsBus::AddText(const QString& value, const QString& pinboard) {
    return run([&] { return text(entityJson(intents.createTextClip(value, given(pinboard)))); });
}

QString ActionsBus::AddToPinboard(const QString& item, const QString& pinboard) {
    return run([&] { return text(entityJson(intents.addToPinboard(item, pinboard))); });
}

void ActionsBus::CopyItem(const QString& item, bool plainText) {
    run([&] { intents.copyClip(item, plainText); });
}

// The answer is whether capture is paused afterwards, not whether the action succeeded: "pause"
// normally gives true and "resume" false. An unknown word is an error reply.
bool ActionsBus::SetCapture(const QString& action) {
    return run([&] {
        const std::optional<CaptureAction> parsed =
            action.isEmpty() ? std::optional(CaptureAction::toggle) : CaptureActions::fromRawValue(action);
        if (!parsed)
            throw IntentFailure(QStringLiteral("Unknown action."));
        return intents.setCapture(*parsed);
    });
}

void ActionsBus::OpenPanel() {
    run([&] { intents.openPanel(); });
}

void ActionsBus::StartPasteStack(const QStringList& items) {
    run([&] { intents.startPasteStack(items); });
}

void ActionsBus::EndPasteStack() {
    run([&] { intents.endPasteStack(); });
}

void ActionsBus::ShowRecentItems(int count, const QString& kind) {
    // The optional keeps two cases apart: nullopt means that run() has already sent the error,
    // while an empty list is a valid result and is shown as an empty clipboard.
    const std::optional<QList<ClipEntity>> entities = run(
        [&]() -> std::optional<QList<ClipEntity>> { return intents.getRecentClips(count, kindOption(kind)); });
    if (!entities)
        return;
    // The panel on the newest item, if it is still there then.
    const std::optional<QString> newestID =
        entities->isEmpty() ? std::nullopt : std::optional(entities->constFirst().id);
    // This may run long after the slot has returned, when the person reacts to the notification.
    // It therefore copies the id and a pointer to the intents and refers to no local variable; the
    // intents must outlive it. If the clip has gone by then, openPanelOn() throws and the panel
    // opens without a chosen item.
    auto openPanel = [actions = &intents, newestID] {
        try {
            if (newestID) {
                actions->openPanelOn(*newestID);
                return;
            }
        } catch (const IntentFailure&) {
        }
        actions->openPanel();
    };
    // Where nothing shows notifications, the result would go unseen: the panel shows it instead.
    if (!notifier) {
        openPanel();
        return;
    }
    if (!newestID) {
        notifier->show(L10n::t(QStringLiteral("Clipboard is Empty")), QString(), {}, openPanel);
        return;
    }
    // Only the first entity is shown, however many count asked for.
    const ClipEntity& newest = entities->constFirst();
    constexpr qsizetype shownCharacters = 300;
    // A text of 300 UTF-16 units is shown whole; one of 301 loses its last unit and gets an
    // ellipsis.
    QString body = newest.text.left(shownCharacters);
    if (newest.text.size() > shownCharacters)
        body += QChar(0x2026);
    notifier->show(newest.title, body, openPanel, openPanel);
}

void ActionsBus::SearchInPanel(const QString& text) {
    run([&] { intents.openPanelSearching(text); });
}

QString ActionsBus::SuggestedItems() {
    return run([&] { return entitiesText(intents.suggestedClips()); });
}

QString ActionsBus::Pinboards(const QString& matching) {
    // An empty text lists all pinboards. Each one carries its id beside its name, since the id is
    // what the other actions take.
    return run([&] {
        Json list = Json::array();
        for (const PinboardEntity& board : intents.pinboards(matching))
            list.push_back({{"id", utf8(board.id)}, {"name", utf8(board.name)}});
        return text(list);
    });
}

namespace ActionCommand {

namespace {

// With takesValue the word after the option is consumed as its value; without it the option is a
// flag whose presence alone counts.
struct Option {
    QString name;
    bool takesValue;
};

// Links the name typed on the command line to the slot that is called over D-Bus.
struct Action {
    const char* name;
    const char* method;
    QList<Option> options; // in the method's argument order
};

// The table only says which words parse() accepts. An action with options also needs a branch in
// parse() that puts them into the request's arguments, or they are read and then dropped. The list
// is built once and lives on, so pointers into it stay valid.
const QList<Action>& actions() {
    using O = Option;
    static const QList<Action> list = {
        {"get-recent-items", "GetRecentItems", {O{"--count", true}, O{"--kind", true}}},
        {"search-history", "SearchHistory", {O{"--text", true}, O{"--pinboard", true}, O{"--limit", true}}},
        {"add-text", "AddText", {O{"--text", true}, O{"--pinboard", true}}},
        {"add-to-pinboard", "AddToPinboard", {O{"--item", true}, O{"--pinboard", true}}},
        {"copy-item", "CopyItem", {O{"--item", true}, O{"--plain-text", false}}},
        {"set-capture", "SetCapture", {O{"--capture", true}}},
        {"open-panel", "OpenPanel", {}},
        {"start-paste-stack", "StartPasteStack", {O{"--item", true}}},
        {"end-paste-stack", "EndPasteStack", {}},
        {"suggested-items", "SuggestedItems", {}},
        {"list-pinboards", "Pinboards", {O{"--matching", true}}},
    };
    return list;
}

// The whole text must be a decimal number that fits an int: "12" gives 12, while "12x" and a
// number too large for int give nullopt.
std::optional<int> wholeNumber(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

// The ranges and defaults are plain text here, so a change to the constants in AppIntents has to
// be repeated by hand.
QString usage() {
    return QStringLiteral(
        "Usage: sorvanta --action NAME [options]\n"
        "  get-recent-items [--count 1-50 (1)] [--kind text|link|image|file|color]\n"
        "  search-history [--text TEXT] [--pinboard ID] [--limit 1-50 (10)]\n"
        "  add-text [--text TEXT] [--pinboard ID]\n"
        "  add-to-pinboard --item ID --pinboard ID\n"
        "  copy-item --item ID [--plain-text]\n"
        "  set-capture [--capture pause|resume|toggle (toggle)]\n"
        "  open-panel\n"
        "  start-paste-stack [--item ID]...\n"
        "  end-paste-stack\n"
        "  suggested-items\n"
        "  list-pinboards [--matching TEXT]\n"
        "Items and pinboards are named by their id (see suggested-items, search-history, list-pinboards).\n"
        "Without --text, search-history and add-text ask for the text in a window.\n"
        "Results are printed as JSON, failures to standard error. With --from-launcher (a desktop entry's actions)\n"
        "they are shown instead: get-recent-items shows the newest item in a desktop notification, or in the panel\n"
        "where no notification service runs; search-history opens the panel searching; a failure comes as a\n"
        "notification, else in a message window. --json prints the result also then.\n");
}

// Expects the arguments without the program's own name, since each word left after removing
// "--action NAME" must be a known option or its value. The first mistake found ends the parse with
// its message. Ids and the kind are not checked here; the running program judges them.
std::variant<Request, QString> parse(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--action"));
    if (at < 0 || at + 1 >= arguments.size())
        return QStringLiteral("--action needs the name of an action.");
    const QString name = arguments.at(at + 1);
    const Action* action = nullptr;
    for (const Action& candidate : actions()) {
        if (name == QLatin1String(candidate.name))
            action = &candidate;
    }
    if (!action)
        return QStringLiteral("Unknown action \"%1\".").arg(name);

    QHash<QString, QStringList> values;
    QSet<QString> flags;
    QStringList rest = arguments;
    // Takes out "--action" and its name, so that they may stand before, between or after the other
    // options.
    rest.remove(at, 2);
    bool json = false;
    bool fromLauncher = false;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QString& word = rest.at(i);
        if (word == QLatin1String("--json")) {
            json = true;
            continue;
        }
        if (word == QLatin1String("--from-launcher")) {
            fromLauncher = true;
            continue;
        }
        const auto option = std::find_if(action->options.cbegin(), action->options.cend(),
                                         [&](const Option& o) { return o.name == word; });
        if (option == action->options.cend())
            return QStringLiteral("\"%1\" is not an option of %2.").arg(word, name);
        if (!option->takesValue) {
            flags.insert(word);
            continue;
        }
        if (i + 1 >= rest.size())
            return QStringLiteral("%1 needs a value.").arg(word);
        // The next word is taken as it is, even if it looks like an option: "--text --json"
        // searches for the text "--json". Values are collected in order, because --item may be
        // repeated for a paste stack.
        values[word].append(rest.at(++i));
    }
    // For an option that takes a single value the last one given wins: "--count 3 --count 5" gives
    // 5.
    const auto one = [&](const char* option) -> QString {
        const QStringList list = values.value(QLatin1String(option));
        return list.isEmpty() ? QString() : list.last();
    };
    // A missing or empty value gives the fallback. The limits are inclusive, so with the range of
    // 1 to 50 both ends pass and 0 or 51 is refused before any call is made.
    const auto number = [&](const char* option, int fallback) -> std::variant<int, QString> {
        const QString value = one(option);
        if (value.isEmpty())
            return fallback;
        const std::optional<int> parsed = wholeNumber(value);
        if (!parsed || *parsed < AppIntents::minCount || *parsed > AppIntents::maxCount)
            return QStringLiteral("%1 must be a whole number from 1 to 50.").arg(QLatin1String(option));
        return *parsed;
    };
    // Checks only that the option was given; whether its id exists is for the running program to
    // say.
    const auto required = [&](const char* option) -> std::optional<QString> {
        if (!values.contains(QLatin1String(option)))
            return QStringLiteral("%1 needs %2.").arg(name, QLatin1String(option));
        return std::nullopt;
    };

    Request request{QString::fromLatin1(action->method), {}};
    request.json = json;
    request.fromLauncher = fromLauncher;
    // Each branch lays the arguments out in the order and types of its slot, because D-Bus matches
    // a call by its signature. A method without a branch is sent with no arguments.
    const QString method = request.method;
    if (method == QLatin1String("GetRecentItems")) {
        const auto count = number("--count", AppIntents::defaultRecentCount);
        if (const QString* error = std::get_if<QString>(&count))
            return *error;
        request.arguments = {std::get<int>(count), one("--kind")};
    } else if (method == QLatin1String("SearchHistory")) {
        // An empty --text still counts as given. Without the option the list starts at the
        // pinboard, and the caller must put the text in front before sending.
        request.asksForText = !values.contains(QStringLiteral("--text"));
        const auto limit = number("--limit", AppIntents::defaultSearchLimit);
        if (const QString* error = std::get_if<QString>(&limit))
            return *error;
        request.arguments = {one("--pinboard"), std::get<int>(limit)};
        if (!request.asksForText)
            request.arguments.prepend(one("--text"));
    } else if (method == QLatin1String("AddText")) {
        request.asksForText = !values.contains(QStringLiteral("--text"));
        request.arguments = {one("--pinboard")};
        if (!request.asksForText)
            request.arguments.prepend(one("--text"));
    } else if (method == QLatin1String("AddToPinboard")) {
        if (auto error = required("--item"))
            return *error;
        if (auto error = required("--pinboard"))
            return *error;
        request.arguments = {one("--item"), one("--pinboard")};
    } else if (method == QLatin1String("CopyItem")) {
        if (auto error = required("--item"))
            return *error;
        request.arguments = {one("--item"), flags.contains(QStringLiteral("--plain-text"))};
    } else if (method == QLatin1String("SetCapture")) {
        const QString value = one("--capture");
        if (!value.isEmpty() && !CaptureActions::fromRawValue(value))
            return QStringLiteral("--capture must be pause, resume or toggle.");
        // The default is sent as a word, so the slot receives the same "toggle" as when it was
        // typed.
        request.arguments = {value.isEmpty() ? QStringLiteral("toggle") : value};
    } else if (method == QLatin1String("StartPasteStack")) {
        // One argument that is itself a list of texts, not one argument for each item. No --item
        // gives an empty list.
        request.arguments = {values.value(QStringLiteral("--item"))};
    } else if (method == QLatin1String("Pinboards")) {
        request.arguments = {one("--matching")};
    }
    return request;
}

bool showsResult(const Request& request) {
    return request.fromLauncher && !request.json;
}

// Must run after a text that was asked for has been put first: until then the first argument of a
// search is the pinboard, and it would be searched for as text.
Request forLauncher(Request request) {
    if (request.method == QLatin1String("GetRecentItems")) {
        request.method = QStringLiteral("ShowRecentItems");
    } else if (request.method == QLatin1String("SearchHistory")) {
        request.method = QStringLiteral("SearchInPanel");
        request.arguments = {request.arguments.value(0)}; // the text; the panel shows all it finds
    }
    return request;
}

// Blocks the calling thread, first while a started program comes up and then for up to 30 seconds
// for the reply. Each failure gives exit code 1 and a text to show.
Outcome call(const Request& request, const QString& program, int startTimeoutMs) {
    const auto failed = [](const QString& why) { return Outcome{1, QString(), why}; };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return failed(L10n::t(QStringLiteral("Sorvanta cannot be reached: there is no session bus.")));
    QDBusConnectionInterface* names = bus.interface();
    if (!names->isServiceRegistered(ActionsBus::serviceName)) {
        if (!QProcess::startDetached(program, {}))
            return failed(L10n::t(QStringLiteral("Sorvanta could not be started.")));
        const QDeadlineTimer deadline(startTimeoutMs);
        // Starting a process says nothing about its readiness, so the name is polled every 100 ms:
        // a limit of 15000 ms allows about 150 looks.
        while (!names->isServiceRegistered(ActionsBus::serviceName)) {
            if (deadline.hasExpired())
                return failed(L10n::t(QStringLiteral("Sorvanta did not start in time.")));
            QThread::msleep(100);
        }
    }
    QDBusMessage message = QDBusMessage::createMethodCall(ActionsBus::serviceName, ActionsBus::objectPath,
                                                         ActionsBus::interfaceName, request.method);
    message.setArguments(request.arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, 30'000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The program's own failures are said in the person's language; the bus's are not.
        if (reply.errorName() == ActionsBus::failedError)
            return failed(reply.errorMessage());
        return failed(L10n::t(QStringLiteral("Sorvanta did not answer.")) + QLatin1Char(' ') + reply.errorMessage());
    }
    Outcome outcome;
    // A slot that returns nothing sends a reply without arguments, which leaves the result empty
    // and the exit code 0.
    if (!reply.arguments().isEmpty()) {
        const QVariant value = reply.arguments().constFirst();
        outcome.result = value.typeId() == QMetaType::Bool
                             ? (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                             : value.toString();
    }
    return outcome;
}

} // namespace ActionCommand
