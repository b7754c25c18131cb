// sorvanta-mcp: lets AI clients that speak the Model Context Protocol over standard input and output reach
// Sorvanta's loopback MCP endpoint. One JSON-RPC message per input line goes out as one HTTP POST to
// http://127.0.0.1:<port>/mcp with the client key as bearer token; each reply comes back as one output line.
// C++ standard library and POSIX only; of the application it shares only the reader of the kernel's socket tables.

#include "core/net/SocketTable.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int defaultPort = 47321;
constexpr int requestTimeoutSeconds = 60;
constexpr int idleTimeoutSeconds = 30;
constexpr int bridgeErrorCode = -32000;
// Bounds on what one message may hold in memory: the application refuses bodies past 4 MiB anyway.
constexpr size_t maxLineBytes = 8u << 20;
constexpr size_t maxReplyBytes = 64u << 20;
constexpr int maxNesting = 512;

const char* const logPrefix = "sorvanta-mcp: ";

// ---- JSON: just what the bridge needs to find an id and to write a reply on one line ----

struct Json {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool flag = false;
    std::string text; // a number's own spelling, or a string's value (UTF-8)
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
};

// The standard UTF-8 decoding; each invalid sequence becomes U+FFFD.
std::string validUTF8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        size_t good = length == 0 ? 0 : 1;
        for (size_t k = 1; k < length && good == k; ++k) {
            if (i + k < n && s[i + k] >= (k == 1 ? low : 0x80) && s[i + k] <= (k == 1 ? high : 0xBF))
                ++good;
        }
        if (length != 0 && good == length) {
            out.append(in, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            i += good == 0 ? 1 : good;
        }
    }
    return out;
}

class JsonReader {
public:
    explicit JsonReader(const std::string& text) : s(text) {}

    // A whole text holding one value, white space around it allowed.
    std::optional<Json> document() {
        Json value;
        skipSpace();
        if (!readValue(value, 0))
            return std::nullopt;
        skipSpace();
        if (at != s.size())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    bool take(char c) {
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool literal(const char* word) {
        const size_t length = std::strlen(word);
        if (s.compare(at, length, word) != 0)
            return false;
        at += length;
        return true;
    }

    bool readValue(Json& value, int depth) {
        if (depth > maxNesting || at >= s.size())
            return false;
        const char c = s[at];
        if (c == '{')
            return readObject(value, depth);
        if (c == '[')
            return readArray(value, depth);
        if (c == '"') {
            value.kind = Json::Kind::string;
            return readString(value.text);
        }
        if (literal("true")) {
            value.kind = Json::Kind::boolean;
            value.flag = true;
            return true;
        }
        if (literal("false")) {
            value.kind = Json::Kind::boolean;
            return true;
        }
        if (literal("null"))
            return true;
        return readNumber(value);
    }

    bool readObject(Json& value, int depth) {
        value.kind = Json::Kind::object;
        ++at;
        skipSpace();
        if (take('}'))
            return true;
        for (;;) {
            skipSpace();
            std::string name;
            if (at >= s.size() || s[at] != '"' || !readString(name))
                return false;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            Json member;
            if (!readValue(member, depth + 1))
                return false;
            value.members.emplace_back(std::move(name), std::move(member));
            skipSpace();
            if (take('}'))
                return true;
            if (!take(','))
                return false;
        }
    }

    bool readArray(Json& value, int depth) {
        value.kind = Json::Kind::array;
        ++at;
        skipSpace();
        if (take(']'))
            return true;
        for (;;) {
            skipSpace();
            Json item;
            if (!readValue(item, depth + 1))
                return false;
            value.items.push_back(std::move(item));
            skipSpace();
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
    }

    bool readNumber(Json& value) {
        const size_t start = at;
        take('-');
        if (take('0')) {
        } else if (at < s.size() && s[at] >= '1' && s[at] <= '9') {
            while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))
                ++at;
        } else {
            return false;
        }
        if (take('.')) {
            const size_t digits = at;
            while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))
                ++at;
            if (at == digits)
                return false;
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            if (!take('+'))
                take('-');
            const size_t digits = at;
            while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))
                ++at;
            if (at == digits)
                return false;
        }
        value.kind = Json::Kind::number;
        value.text = s.substr(start, at - start);
        return true;
    }

    bool readHex4(unsigned& code) {
        if (at + 4 > s.size())
            return false;
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[at++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= unsigned(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    static void appendUTF8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    bool readString(std::string& out) {
        ++at; // the opening quotation mark
        const size_t start = at;
        for (;;) {
            if (at >= s.size())
                return false;
            const unsigned char c = static_cast<unsigned char>(s[at]);
            if (c == '"') {
                ++at;
                break;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out += char(c);
                ++at;
                continue;
            }
            ++at;
            if (at >= s.size())
                return false;
            const char e = s[at++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code = 0;
                if (!readHex4(code))
                    return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low = 0;
                    if (!take('\\') || !take('u') || !readHex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return false;
                }
                appendUTF8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        // Raw bytes must be UTF-8 already.
        return validUTF8(s.substr(start, at - 1 - start)) == s.substr(start, at - 1 - start);
    }

    const std::string& s;
    size_t at = 0;
};

void writeString(const std::string& value, std::string& out) {
    out += '"';
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += ch; // "/" and everything past ASCII as it is
            }
        }
    }
    out += '"';
}

// Compact: no white space, no line breaks.
void write(const Json& value, std::string& out) {
    switch (value.kind) {
    case Json::Kind::null: out += "null"; break;
    case Json::Kind::boolean: out += value.flag ? "true" : "false"; break;
    case Json::Kind::number: out += value.text; break;
    case Json::Kind::string: writeString(value.text, out); break;
    case Json::Kind::array:
        out += '[';
        for (size_t i = 0; i < value.items.size(); ++i) {
            if (i > 0)
                out += ',';
            write(value.items[i], out);
        }
        out += ']';
        break;
    case Json::Kind::object:
        out += '{';
        for (size_t i = 0; i < value.members.size(); ++i) {
            if (i > 0)
                out += ',';
            writeString(value.members[i].first, out);
            out += ':';
            write(value.members[i].second, out);
        }
        out += '}';
        break;
    }
}

bool isContainer(const std::optional<Json>& value) {
    return value && (value->kind == Json::Kind::array || value->kind == Json::Kind::object);
}

// ---- Output ----

void log(const std::string& message) {
    const std::string line = logPrefix + message + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// One line with its line feed, in one piece; false when standard output is gone.
bool writeLine(const std::string& json) {
    const std::string line = json + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
        return false;
    return std::fflush(stdout) == 0;
}

Json errorObject(const Json& id, int code, const std::string& message) {
    Json text;
    text.kind = Json::Kind::string;
    text.text = message;
    Json number;
    number.kind = Json::Kind::number;
    number.text = std::to_string(code);
    Json error;
    error.kind = Json::Kind::object;
    error.members = {{"code", number}, {"message", text}};
    Json version;
    version.kind = Json::Kind::string;
    version.text = "2.0";
    Json reply;
    reply.kind = Json::Kind::object;
    reply.members = {{"jsonrpc", version}, {"id", id}, {"error", error}};
    return reply;
}

// A failure of the bridge itself: an error reply when the request has an id, else a line on standard error.
bool fail(const std::optional<Json>& id, const std::string& message) {
    if (!id || id->kind == Json::Kind::null) {
        log(message);
        return true;
    }
    std::string out;
    write(errorObject(*id, bridgeErrorCode, message), out);
    return writeLine(out);
}

// ---- Environment ----

bool isSpaceSeparatorAt(const std::string& s, size_t at, size_t& length) {
    static const char* const separators[] = {"\t",           " ",            "\xC2\xA0",     "\xE1\x9A\x80",
                                             "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
                                             "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
                                             "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF",
                                             "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (const char* separator : separators) {
        length = std::strlen(separator);
        if (s.compare(at, length, separator) == 0)
            return true;
    }
    return false;
}

// Blanks and tabs: the Unicode space separators and the horizontal tab.
std::string trimmedBlanks(const std::string& s) {
    size_t start = 0;
    size_t length = 0;
    while (start < s.size() && isSpaceSeparatorAt(s, start, length))
        start += length;
    size_t end = s.size();
    for (bool trimmed = true; trimmed && end > start;) {
        trimmed = false;
        for (size_t back = 1; back <= 3 && back <= end - start; ++back) {
            if (isSpaceSeparatorAt(s, end - back, length) && length == back) {
                end -= back;
                trimmed = true;
                break;
            }
        }
    }
    return s.substr(start, end - start);
}

// A decimal integer with an optional sign; nothing when it is not one or does not fit 64 bits.
std::optional<long long> decimal(const std::string& text) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    if (at == text.size())
        return std::nullopt;
    unsigned long long value = 0;
    const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return std::nullopt;
        const unsigned digit = unsigned(text[at] - '0');
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? (value == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(value))
                    : static_cast<long long>(value);
}

// ---- The server's owner ----

// The key goes only to a server of this user: whenever Sorvanta is not listening, another user may listen on the
// port, on 127.0.0.1 or on every address of IPv4 or IPv6. Each check answers why the key may not go, or nothing.

// Before connecting: every listener that could take a connection to 127.0.0.1:port must be this user's. None
// found is left to the connection (and to the check after it), which fails when nothing listens.
std::optional<std::string> foreignListener(int port) {
    const std::vector<unsigned> owners = SocketTable::listenerOwners(
        SocketTable::read(), {SocketTable::loopbackIPv4(), static_cast<std::uint16_t>(port)});
    if (owners.empty() || SocketTable::onlyOwnedBy(owners, ::getuid()))
        return std::nullopt;
    return "the program listening on port " + std::to_string(port) + " belongs to another user; the key was not sent.";
}

// After connecting: the server's end of this very connection must be found and be this user's, so a listener
// that appeared after the first check gets nothing either. That end may be listed a moment late when the kernel
// answered with a SYN cookie and kept no half-open entry.
std::optional<std::string> foreignServer(int fd, int port) {
    sockaddr_in own{};
    socklen_t size = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0)
        return "this connection's own address could not be read; the key was not sent.";
    const SocketTable::Endpoint server{SocketTable::loopbackIPv4(), static_cast<std::uint16_t>(port)};
    const SocketTable::Endpoint client{SocketTable::mapped(ntohl(own.sin_addr.s_addr)), ntohs(own.sin_port)};
    std::vector<unsigned> owners;
    for (int attempt = 0; attempt < 5 && owners.empty(); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        owners = SocketTable::connectionOwners(SocketTable::read(), server, client);
    }
    if (owners.empty())
        return "the owner of the program on port " + std::to_string(port) +
               " could not be found in the kernel's socket tables; the key was not sent.";
    if (!SocketTable::onlyOwnedBy(owners, ::getuid()))
        return "the program listening on port " + std::to_string(port) +
               " belongs to another user; the key was not sent.";
    return std::nullopt;
}

// ---- HTTP ----

struct HTTPReply {
    int status = 0;
    std::string body;
};

using SteadyClock = std::chrono::steady_clock;

int millisecondsLeft(SteadyClock::time_point deadline) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count());
}

// Waits until the socket is ready for `events`, within both time-outs; false on time-out or error.
bool await(int fd, short events, SteadyClock::time_point deadline) {
    const int remaining = millisecondsLeft(deadline);
    if (remaining <= 0)
        return false;
    pollfd p{fd, events, 0};
    int result;
    do
        result = ::poll(&p, 1, std::min(remaining, idleTimeoutSeconds * 1000));
    while (result < 0 && errno == EINTR);
    return result > 0 && (p.revents & (events | POLLHUP)) != 0;
}

std::optional<HTTPReply> parseReply(const std::string& raw) {
    const size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || raw.compare(0, 7, "HTTP/1.") != 0 || raw.size() < 12 || raw[8] != ' ')
        return std::nullopt;
    HTTPReply reply;
    for (size_t k = 9; k < 12; ++k) {
        if (raw[k] < '0' || raw[k] > '9')
            return std::nullopt;
        reply.status = reply.status * 10 + (raw[k] - '0');
    }
    std::string body = raw.substr(headEnd + 4);
    // The server closes every connection; a declared length that came short means the answer was cut.
    std::string head = raw.substr(0, headEnd);
    for (char& c : head)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t field = head.find("\r\ncontent-length:");
    if (field != std::string::npos) {
        const std::optional<long long> length = decimal(trimmedBlanks(
            head.substr(field + 17, head.find("\r\n", field + 17) == std::string::npos
                                        ? std::string::npos
                                        : head.find("\r\n", field + 17) - field - 17)));
        if (!length || *length < 0 || size_t(*length) > body.size())
            return std::nullopt;
        body.resize(size_t(*length));
    }
    reply.body = std::move(body);
    return reply;
}

// Nothing when the server could not be reached or answered nothing readable; `refusal` says why when the
// request was not sent because the server is not this user's.
std::optional<HTTPReply> forward(const std::string& body, int port, const std::string& token, std::string& refusal) {
    if (std::optional<std::string> why = foreignListener(port)) {
        refusal = std::move(*why);
        return std::nullopt;
    }
    const auto deadline = SteadyClock::now() + std::chrono::seconds(requestTimeoutSeconds);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS || !await(fd, POLLOUT, deadline))
            return std::nullopt;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return std::nullopt;
    }
    if (std::optional<std::string> why = foreignServer(fd, port)) {
        refusal = std::move(*why);
        return std::nullopt;
    }
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                                "Authorization: Bearer " +
                                token + "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!await(fd, POLLOUT, deadline))
                return std::nullopt;
        } else {
            // The server may answer and close before reading everything (a refused key, a body too large).
            break;
        }
    }
    std::string raw;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            raw.append(buffer, size_t(n));
            if (raw.size() > maxReplyBytes)
                return std::nullopt;
        } else if (n == 0) {
            break;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!await(fd, POLLIN, deadline))
                return std::nullopt;
        } else {
            if (raw.empty())
                return std::nullopt;
            break;
        }
    }
    return parseReply(raw);
}

// One input line, bounded: false at the end of input. A line past the bound is read to its end and comes back
// marked too long.
bool readLine(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    for (int c; (c = std::getchar()) != EOF;) {
        any = true;
        if (c == '\n')
            return true;
        if (line.size() < maxLineBytes)
            line += char(c);
        else
            tooLong = true;
    }
    return any;
}

} // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const char* tokenVariable = std::getenv("SORVANTA_MCP_TOKEN");
    std::string token = tokenVariable ? tokenVariable : "";
    const char* portVariable = std::getenv("SORVANTA_MCP_PORT");

    int port = defaultPort;
    if (portVariable && *portVariable) {
        const std::optional<long long> parsed = decimal(portVariable);
        if (parsed && *parsed >= 1 && *parsed <= 65535) {
            port = int(*parsed);
        } else {
            const std::string message =
                std::string(logPrefix) + "invalid SORVANTA_MCP_PORT '" + portVariable + "'; using 47321\n";
            [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
        }
    }
    if (token.empty())
        log("SORVANTA_MCP_TOKEN is not set. Copy a configuration from Sorvanta → Settings → AI Tools.");
    // A line break in the key would write header fields of its own.
    for (const char c : token) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            log("SORVANTA_MCP_TOKEN holds control characters and is not sent.");
            token.clear();
            break;
        }
    }

    const std::string unreachable = "Sorvanta isn't reachable on port " + std::to_string(port) +
                                    ". Open Sorvanta and turn on Settings → AI Tools → Allow AI Tools.";
    std::string raw;
    bool tooLong = false;
    while (readLine(raw, tooLong)) {
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const std::string line = trimmedBlanks(validUTF8(raw));
        if (line.empty() && !tooLong)
            continue;
        std::optional<Json> message;
        if (!tooLong)
            message = JsonReader(line).document();
        if (!message || message->kind != Json::Kind::object) {
            std::string out;
            write(errorObject(Json{}, -32700, "Parse error"), out);
            if (!writeLine(out))
                break;
            continue;
        }
        std::optional<Json> id;
        for (const auto& [name, value] : message->members) {
            if (name == "id")
                id = value;
        }

        std::string refusal;
        const std::optional<HTTPReply> reply = forward(line, port, token, refusal);
        if (!refusal.empty()) {
            // Said on standard error every time, whatever the client makes of its error reply.
            log(refusal);
            refusal[0] = char(std::toupper(static_cast<unsigned char>(refusal[0])));
            if (id && id->kind != Json::Kind::null && !fail(id, refusal))
                break;
        } else if (!reply) {
            if (!fail(id, unreachable))
                break;
        } else if (reply->status == 401) {
            fail(id, "Sorvanta rejected the key. Copy a new configuration from Sorvanta → Settings → AI Tools.");
        } else if (reply->status == 202) {
            // an accepted notification: nothing to say
        } else if (reply->status == 200) {
            const std::optional<Json> parsed = JsonReader(reply->body).document();
            if (!isContainer(parsed)) {
                fail(id, "Sorvanta sent an unreadable reply.");
            } else {
                std::string out;
                write(*parsed, out);
                writeLine(out);
            }
        } else {
            fail(id, "Sorvanta answered with HTTP " + std::to_string(reply->status) + ".");
        }
    }
    return 0;
}
