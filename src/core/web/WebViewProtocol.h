#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// The preview and the page helper talk in lines over the helper's standard input and output: a verb, a
// view number and at most two arguments, each argument percent-encoded so a line holds no blank or break.
//   to the helper:   open ID URL · close ID · quit
//   from the helper: ready · window ID X11-WINDOW · loading ID 0|1 · title ID TEXT · external ID URL ·
//                    memory BYTES (said just before the helper ends itself)
namespace WebViewProtocol {

// A longer line is a broken peer: the reader gives up on it.
constexpr qsizetype maxLine = 16 * 1024;

struct Message {
    QByteArray verb;
    qint64 view = 0;
    QList<QByteArray> arguments; // decoded
    bool operator==(const Message&) const = default;
};

QByteArray line(const QByteArray& verb, qint64 view = 0, const QList<QByteArray>& arguments = {});
// Absent for an empty or malformed line.
std::optional<Message> parse(const QByteArray& line);

// Collects bytes as they come and hands out whole lines; a line over maxLine makes it fail for good.
class LineReader {
public:
    void feed(const QByteArray& bytes);
    // The next whole line without its break; absent when none is complete yet.
    std::optional<QByteArray> next();
    bool failed() const { return broken; }

private:
    QByteArray pending;
    bool broken = false;
};

} // namespace WebViewProtocol

// Which navigations a page in the preview may make. A web address is http or https (any case).
namespace NavigationPolicy {

enum class Decision {
    allow,
    cancel,
    openInBrowser, // cancelled here, handed to the default browser
};

// What a navigation is to the person's clicks (ClickGate::take).
enum class Click {
    none,     // no click waits: the page moves by itself
    onTarget, // the person's click on this very link
    waiting,  // a press or a click waits, and this is not its link: it came of the click (a script on the press or
              // the click, a link rewritten as it was pressed), or a script went elsewhere just then
};

bool isWebAddress(const QUrl& url);
// A click never changes the page: the person's click on a web address goes to the browser, anything else that
// comes while a click waits goes nowhere. Other navigations (the view's own load, redirects, forms, reloads,
// history, scripts) may go to a web address or to "about:" (exactly that spelling); everything else is cancelled.
Decision decide(const QUrl& url, Click click);
// A new window asked for: never made; a user's click on a web address goes to the browser.
Decision decideNewWindow(const QUrl& url, bool clickedByUser);

// Tells a link the person clicked from a navigation the page makes by itself. The web engine calls a script's
// `location` change "link clicked" too, so its word is not enough: a button released in the page makes a click,
// and the click lets through one navigation to the link that was under the pointer at the release or is now (the
// engine may name the link under the pointer only after the button went up). From the press until that
// navigation or the next press, any other navigation is the click's doing, since a script may rewrite the link
// as it is pressed: it is held.
class ClickGate {
public:
    // The link under the pointer, as the engine reports it; empty when the pointer left every link.
    void hovered(const QUrl& link);
    void pressed();
    void released();
    // What a navigation the engine calls a click is; an onTarget uses the click up.
    Click take(const QUrl& target);
    // Whether a press or a click waits: a navigation of any other kind then is the click's doing too.
    bool waiting() const { return pressing || clickedOn.has_value(); }

private:
    QUrl underPointer;
    std::optional<QUrl> clickedOn;
    bool pressing = false;
};

} // namespace NavigationPolicy
