#pragma once

// Pieces of the randomized walk that know nothing of its actions: the dice, the hang probe, the loopback page
// server and small process helpers.
#include "support/XcbHelpers.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstdlib>
#include <poll.h>
#include <xcb/xcb.h>

namespace Walk {

// The randomness of one step, made from the seed and the step's number alone: what a step draws does not hang on
// how many draws the steps before it made, so two runs of one seed stay in step even where the program's state
// (which window is up, how many controls it shows) made them choose differently in between.
class Dice {
public:
    Dice(quint64 seed, quint64 step) : state(seed ^ (step + 1) * 0xD1B54A32D192ED03ull) { next(); }
    quint64 next() {
        quint64 z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 0 ? 0 : int(next() % quint64(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T> const T& pick(const QList<T>& list) { return list.at(below(int(list.size()))); }
    // An index into `weights`, each as likely as its weight.
    int weighted(const QList<int>& weights) {
        int total = 0;
        for (int w : weights)
            total += w;
        int roll = below(total);
        for (int i = 0; i < weights.size(); ++i) {
            if (roll < weights[i])
                return i;
            roll -= weights[i];
        }
        return 0;
    }

private:
    quint64 state;
};

// Turns the event loop (the page server answers from it) for about `ms`.
inline void pause(int ms) {
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (timer.elapsed() < ms)
            QThread::msleep(std::min<qint64>(10, ms - timer.elapsed()));
    } while (timer.elapsed() < ms);
}

// Runs a program to its end, killed after `timeoutMs`; its standard output, trimmed. `ok` tells whether it ended
// by itself with status 0.
inline QString run(const QString& program, const QStringList& args, bool* ok = nullptr, int timeoutMs = 10'000) {
    QProcess p;
    p.start(program, args);
    bool done = p.waitForStarted(timeoutMs) && p.waitForFinished(timeoutMs);
    if (!done) {
        p.kill();
        p.waitForFinished(2000);
    }
    if (ok)
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline bool xdotool(const QStringList& args) {
    bool ok = false;
    run(QStringLiteral("xdotool"), args, &ok);
    return ok;
}

inline QString xdotoolOutput(const QStringList& args) {
    return run(QStringLiteral("xdotool"), args);
}

// Asks a window of the program whether its event loop turns. The window manager's ping (_NET_WM_PING) cannot
// serve: Qt answers it to the root window with the redirect mask, which only the window manager receives. A
// drag's first steps can: to an XdndPosition Qt answers XdndStatus to the drag's source window, this connection's
// own. The drag offers a type nothing of the program takes and leaves at once, so no widget acts on it.
class Prober {
public:
    enum class Result { answered, silent, noWindow };

    Prober() {
        connection = connectToDisplay(screen);
        if (!connection)
            return;
        source = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, source, screen->root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        aware = intern(connection, "XdndAware");
        enter = intern(connection, "XdndEnter");
        position = intern(connection, "XdndPosition");
        status = intern(connection, "XdndStatus");
        leave = intern(connection, "XdndLeave");
        copyAction = intern(connection, "XdndActionCopy");
        probeType = intern(connection, "application/x-sorvanta-walk-probe");
        xcb_flush(connection);
    }
    ~Prober() {
        if (connection)
            xcb_disconnect(connection);
    }
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

    bool isValid() const { return connection && !xcb_connection_has_error(connection); }

    // Whether the window takes drops (Qt marks every window it makes so).
    bool takesDrops(xcb_window_t window) {
        if (!isValid())
            return false;
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, aware, XCB_ATOM_ANY, 0, 1), nullptr);
        const bool found = r && r->type != XCB_NONE && xcb_get_property_value_length(r) > 0;
        std::free(r);
        return found;
    }

    // Probes the window and waits up to `waitMs` for its answer.
    Result probe(xcb_window_t window, int waitMs) {
        if (!isValid())
            return Result::noWindow;
        drain();
        if (!send(window, enter, 5u << 24, probeType, 0, 0) ||
            !send(window, position, 0, 0, XCB_CURRENT_TIME, copyAction))
            return Result::noWindow;
        Result result = Result::silent;
        QElapsedTimer timer;
        timer.start();
        while (result == Result::silent && timer.elapsed() < waitMs) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(connection)) {
                if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                    reinterpret_cast<const xcb_client_message_event_t*>(e)->type == status)
                    result = Result::answered;
                std::free(e);
            }
            if (xcb_connection_has_error(connection))
                return Result::noWindow;
            if (result == Result::silent) {
                pollfd p{xcb_get_file_descriptor(connection), POLLIN, 0};
                poll(&p, 1, 50);
            }
        }
        send(window, leave, 0, 0, 0, 0);
        return result;
    }

private:
    bool send(xcb_window_t window, xcb_atom_t type, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        event.data.data32[0] = source;
        event.data.data32[1] = d1;
        event.data.data32[2] = d2;
        event.data.data32[3] = d3;
        event.data.data32[4] = d4;
        xcb_generic_error_t* error =
            xcb_request_check(connection, xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                                 reinterpret_cast<const char*>(&event)));
        std::free(error);
        return error == nullptr;
    }
    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(connection))
            std::free(e);
    }

    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t source = 0;
    xcb_atom_t aware = 0, enter = 0, position = 0, status = 0, leave = 0, copyAction = 0, probeType = 0;
};

// The pages every copied link points at, on the loopback: a title, a heading, links to the next page and to a
// mail address, a small picture. Served from the walk's event loop.
class PageServer : public QObject {
public:
    PageServer() {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            }
        });
    }
    bool isListening() const { return server.isListening(); }
    QString url(int page) const {
        return QStringLiteral("http://127.0.0.1:%1/page/%2").arg(server.serverPort()).arg(page);
    }
    int requests = 0;

private:
    void answer(QTcpSocket* socket) {
        QByteArray& buffer = pending[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QByteArray path = buffer.left(buffer.indexOf('\n')).split(' ').value(1);
        pending.remove(socket);
        ++requests;
        QByteArray type = "text/html; charset=utf-8";
        QByteArray body;
        if (path.endsWith(".png")) {
            type = "image/png";
            QImage picture(8, 8, QImage::Format_RGB32);
            picture.fill(QColor(220, 40, 40));
            QBuffer out(&body);
            out.open(QIODevice::WriteOnly);
            picture.save(&out, "PNG");
        } else {
            const int page = path.mid(path.lastIndexOf('/') + 1).toInt();
            body = "<!doctype html><html><head><title>Walk page " + QByteArray::number(page) +
                   "</title><meta property=\"og:title\" content=\"Walk page\"><link rel=\"icon\" href=\"/icon.png\">"
                   "</head><body><h1>Walk page " +
                   QByteArray::number(page) + "</h1><p><a href=\"/page/" + QByteArray::number(page + 1) +
                   "\">next</a> <a href=\"mailto:walk@example.invalid\">mail</a></p><img src=\"/picture.png\" "
                   "width=\"40\" height=\"40\"></body></html>";
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> pending;
};

} // namespace Walk
