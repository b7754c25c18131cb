// The AI tool server over real loopback HTTP with a large history: search_clips for a rare word, one request per
// connection as clients send them, and a steady 200 requests per second from one client.
//
//   mcp_bench [--clips N] [--seconds S]      (default: 100000 clips, 10 s of steady load)
#include "support/BenchOptions.h"
#include "support/ClipGenerator.h"

#include "core/store/Database.h"
#include "services/mcp/MCPHTTPServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sent as the bearer token by post() and compared in the server's key callback in main(), so both
// sides share this one constant.
const std::string key = "sv_bench";
const char* const rareWord = "quixotrella";

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nearest rank on a sorted copy, leaving the caller's order alone. With 300 values and p = 0.95,
// 0.95 x 299 + 0.5 is 284.55, so index 284 is taken. The list must not be empty, because size() -
// 1 would wrap around.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// One request on its own connection, as the bridge and HTTP clients send them; the answer's status, or 0.
int post(quint16 port, const std::string& body, std::string* answer = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection returns 0, which callers count as a failure because they compare with
    // 200.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    // Content-Length is the body's size in bytes, which std::string::size() gives directly for
    // UTF-8 text.
    const std::string request =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + key +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    char buffer[65536];
    // Reads until the server closes the connection or an error occurs; the response's own length
    // is not parsed. A measured request therefore runs from connecting to the server's close.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        received.append(buffer, size_t(n));
    ::close(fd);
    if (answer)
        *answer = received;
    // "HTTP/1.1 " is nine characters, so the status starts at offset 9 and atoi stops at the space
    // after it. A shorter or empty answer gives 0.
    return received.size() > 12 ? std::atoi(received.c_str() + 9) : 0;
}

// Both parts are inserted unescaped: arguments must already be a JSON value, such as {"limit":10},
// and name must need no escaping.
std::string toolCall(const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" +
           arguments + "}}";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int clips = intOption(argc, argv, "--clips", 100000);
    const int seconds = intOption(argc, argv, "--seconds", 10);

    QTemporaryDir folder;
    const QString root = folder.path() + "/store";
    {
        // The rows go in over a plain SQLite connection, which is closed before Database opens the
        // same folder. A short count ends the run, as the figures would then describe a smaller
        // history.
        const auto start = Clock::now();
        sqlite3* fill = ClipGenerator::createStoreConnection(root);
        if (!fill || ClipGenerator::fillThroughSql(fill, clips) != clips)
            return 1;
        sqlite3_close_v2(fill);
        std::printf("filled %d clips in %.1f s\n", clips, millisecondsSince(start) / 1000);
    }
    Database store(root);
    if (!store.isReady())
        return 1;
    // The rare word in one clip in the middle of the history.
    ClipItem rare;
    rare.text = QStringLiteral("note about the %1 meeting").arg(rareWord);
    rare.fingerprint = Fingerprint::text(rare.text);
    rare.uuid = Database::newUUIDString();
    // For 100000 clips this is 1,850,000 seconds after the generator's start time. The 37.0 keeps
    // the product in floating point, so a large --clips value cannot overflow int.
    rare.createdAt = Date::fromSeconds(ClipGenerator::defaultStartSeconds + 37.0 * clips / 2);
    rare.sourceBundleID = QStringLiteral("org.example.Notes");
    rare.sourceAppName = QStringLiteral("Notes");
    store.insertClip(rare, false, false);

    MCPHTTPServer server(
        store, QStringLiteral("bench"),
        [](const QString& presented) -> std::optional<MCPHTTPServer::Context> {
            // Returning nullopt means the presented key has no context; the bench's own key gets a
            // default policy.
            if (presented.toStdString() != key)
                return std::nullopt;
            return MCPHTTPServer::Context{QStringLiteral("bench"), MCPPolicy{}, {}};
        },
        [] {});
    // Atomic because main only sleeps while it waits and runs no event loop, so the value may be
    // set from another thread.
    std::atomic<quint16> port = 0;
    // Port 0 lets the system pick a free port, which the state callback reports. The loop below
    // allows it 500 x 10 ms, or 5 seconds.
    server.start(0, [&](const MCPHTTPServer::State& state) { port = state.port; });
    for (int i = 0; i < 500 && port.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (port.load() == 0)
        return 1;

    const std::string search = toolCall("search_clips", std::string(R"({"query":")") + rareWord + R"("})");
    std::string answer;
    // Status 200 alone is not enough, since a JSON-RPC error can also arrive with it. The clip's
    // UUID must be in the answer, or the timings below would measure a search that finds nothing.
    if (post(port, search, &answer) != 200 || answer.find(rare.uuid.toStdString()) == std::string::npos) {
        std::fprintf(stderr, "search_clips did not find the rare word: %s\n", answer.substr(0, 300).c_str());
        return 1;
    }

    std::vector<double> times;
    // Requests run one after another, and any failure ends the run, so each sample is a completed
    // search.
    for (int i = 0; i < 300; ++i) {
        const auto start = Clock::now();
        if (post(port, search) != 200)
            return 1;
        times.push_back(millisecondsSince(start));
    }
    std::printf("search_clips \"%s\" over HTTP, %zu requests: p50 %.2f ms, p95 %.2f ms, max %.2f ms (limit p50 10 ms)\n",
                rareWord, times.size(), percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0));

    // Steady load: one client, a request every 5 ms by the clock (a late request is sent at once, not skipped),
    // alternating the rare-word search, the newest ten items and a ping.
    const std::vector<std::string> mix{search, toolCall("recent_clips", R"({"limit":10})"),
                                       R"({"jsonrpc":"2.0","id":2,"method":"ping"})"};
    std::vector<double> latencies;
    const auto begin = Clock::now();
    const auto interval = std::chrono::microseconds(5000);
    const int total = 200 * seconds;
    int failures = 0;
    for (int i = 0; i < total; ++i) {
        // Due times are counted from begin, so one slow answer does not shift the later ones:
        // request 400 is due at 2 s whatever came before. The latency clock starts after this
        // wait, so lateness shows in the total time and rate instead.
        std::this_thread::sleep_until(begin + i * interval);
        const auto start = Clock::now();
        // A failed request is counted and the load continues; its duration still enters the
        // latencies.
        if (post(port, mix[size_t(i) % mix.size()]) != 200)
            ++failures;
        latencies.push_back(millisecondsSince(start));
    }
    const double elapsed = millisecondsSince(begin) / 1000;
    std::printf("steady load: %d requests in %.2f s (%.0f per second), p50 %.2f ms, p99 %.2f ms, max %.2f ms, "
                "%d failed (limit p99 50 ms)\n",
                total, elapsed, total / elapsed, percentile(latencies, 0.5), percentile(latencies, 0.99),
                percentile(latencies, 1.0), failures);
    // Only failed requests change the exit status; the latency limits are printed for the reader
    // to compare.
    return failures == 0 ? 0 : 1;
}
