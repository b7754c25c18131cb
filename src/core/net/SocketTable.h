#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The kernel's tables of TCP sockets, /proc/net/tcp and /proc/net/tcp6. TCP on loopback carries no peer
// credentials, but these tables name the user owning each socket, so a key is never handed to, or taken from,
// another user. A socket may sit in either table: an IPv6 socket talking to 127.0.0.1 appears in tcp6 with
// IPv4-mapped addresses, so both tables are read and every address is kept in its IPv6 form.
namespace SocketTable {

using Address = std::array<std::uint8_t, 16>;

// An IPv4 address (0x7F000001 for 127.0.0.1) in its IPv4-mapped form, ::ffff:a.b.c.d.
Address mapped(std::uint32_t ipv4);
Address loopbackIPv4();

struct Endpoint {
    Address address{};
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// The kernel's numbers for the states used here.
constexpr int stateTimeWait = 0x06;
constexpr int stateListen = 0x0A;

struct Entry {
    Endpoint local;
    Endpoint remote;
    int state = 0;
    unsigned uid = 0;
    // False for a connection the kernel keeps only to let it wait out its time: it lists such entries with
    // user 0 whoever owned them.
    bool ownerKnown = true;
    bool operator==(const Entry&) const = default;
};

// One row of either table as the kernel writes it; nothing for the heading or anything else.
std::optional<Entry> parseRow(std::string_view row);
// Every row of a table's text.
std::vector<Entry> parse(std::string_view text);

inline const std::vector<std::string> kernelTables{"/proc/net/tcp", "/proc/net/tcp6"};
// The rows of the given tables; a table that cannot be read adds none (tcp6 is absent when IPv6 is off).
std::vector<Entry> read(const std::vector<std::string>& paths = kernelTables);

// The users owning a socket whose own end is `local` and whose other end is `remote`.
std::vector<unsigned> connectionOwners(const std::vector<Entry>& entries, const Endpoint& local,
                                       const Endpoint& remote);
// The users owning a listener that takes connections to `local`: one bound to that address, or to every
// address (0.0.0.0, or :: which takes IPv4 as well unless it was told not to).
std::vector<unsigned> listenerOwners(const std::vector<Entry>& entries, const Endpoint& local);
// True only when there are owners and every one is `uid`: an owner that cannot be found is no proof.
bool onlyOwnedBy(const std::vector<unsigned>& owners, unsigned uid);

} // namespace SocketTable
