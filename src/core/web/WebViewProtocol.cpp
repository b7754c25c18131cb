/*
 * Writes and reads the line messages, and rules on page navigations. Received bytes go through
 * LineReader::feed(), then next() until it gives none, and each line to parse(), which undoes
 * line(). For navigations, ClickGate follows hover, press and release, take() sorts a target into
 * a Click, and decide() turns that into a Decision.
 */
#include "core/web/WebViewProtocol.h"

namespace WebViewProtocol {

// The verb goes out unencoded, so it must hold no blank or break. line("title", 3, {"a b"}) gives
// "title 3 a%20b" and a break.
QByteArray line(const QByteArray& verb, qint64 view, const QList<QByteArray>& arguments) {
    QByteArray out = verb;
    out += ' ';
    out += QByteArray::number(view);
    for (const QByteArray& argument : arguments) {
        // A lone "%" cannot be mistaken for data, because encoding turns a real percent sign into
        // "%25".
        out += ' ';
        // An empty argument still takes its place.
        out += argument.isEmpty() ? QByteArray("%") : argument.toPercentEncoding();
    }
    out += '\n';
    return out;
}

std::optional<Message> parse(const QByteArray& text) {
    if (text.isEmpty() || text.size() > maxLine)
        return std::nullopt;
    const QList<QByteArray> parts = text.split(' ');
    Message m;
    m.verb = parts.first();
    if (m.verb.isEmpty())
        return std::nullopt;
    // A verb alone is valid and leaves view at 0.
    if (parts.size() >= 2) {
        bool ok = false;
        m.view = parts.at(1).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    for (qsizetype i = 2; i < parts.size(); ++i)
        m.arguments.append(parts.at(i) == "%" ? QByteArray() : QByteArray::fromPercentEncoding(parts.at(i)));
    return m;
}

void LineReader::feed(const QByteArray& bytes) {
    if (broken)
        return;
    pending += bytes;
    // Without a break in reach the peer is not speaking this protocol.
    const qsizetype end = pending.indexOf('\n');
    // A line of exactly maxLine bytes still passes.
    if ((end < 0 && pending.size() > maxLine) || end > maxLine) {
        broken = true;
        pending.clear();
    }
}

std::optional<QByteArray> LineReader::next() {
    if (broken)
        return std::nullopt;
    const qsizetype end = pending.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    // feed() measured only the line at the front of pending; those behind it are measured here
    // when their turn comes.
    if (end > maxLine) {
        broken = true;
        pending.clear();
        return std::nullopt;
    }
    QByteArray out = pending.left(end);
    pending.remove(0, end + 1);
    return out;
}

} // namespace WebViewProtocol

namespace NavigationPolicy {

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

Decision decide(const QUrl& url, Click click) {
    if (click == Click::onTarget)
        return isWebAddress(url) ? Decision::openInBrowser : Decision::cancel;
    if (click == Click::waiting)
        return Decision::cancel;
    // Only Click::none gets this far.
    if (isWebAddress(url))
        return Decision::allow;
    return url.isValid() && url.scheme() == QLatin1String("about") ? Decision::allow : Decision::cancel;
}

Decision decideNewWindow(const QUrl& url, bool clickedByUser) {
    return clickedByUser && isWebAddress(url) ? Decision::openInBrowser : Decision::cancel;
}

namespace {
// The engine spells the hovered link and the navigation's address from the same source; ".." and "." are
// resolved alike either way.
QByteArray spelling(const QUrl& url) {
    // Full encoding makes "é" and "%C3%A9" compare equal, and "/a/../b" becomes "/b".
    return url.adjusted(QUrl::NormalizePathSegments).toEncoded(QUrl::FullyEncoded);
}
} // namespace

void ClickGate::hovered(const QUrl& link) {
    underPointer = link;
}

void ClickGate::pressed() {
    pressing = true;
    clickedOn.reset();
}

void ClickGate::released() {
    pressing = false;
    // Released off every link, this holds an empty address but still has a value, so the click
    // waits.
    clickedOn = underPointer;
}

Click ClickGate::take(const QUrl& target) {
    if (pressing)
        return Click::waiting;
    if (!clickedOn)
        return Click::none;
    const QByteArray wanted = spelling(target);
    const bool onIt = target.isValid() && ((!clickedOn->isEmpty() && spelling(*clickedOn) == wanted) ||
                                           (!underPointer.isEmpty() && spelling(underPointer) == wanted));
    // The click is kept, so its own link can still match later.
    if (!onIt)
        return Click::waiting;
    clickedOn.reset();
    return Click::onTarget;
}

} // namespace NavigationPolicy
