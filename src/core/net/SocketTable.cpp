/*
 * Turns the text of the socket tables into entries and finds the users behind a given connection
 * or listener. read takes files row by row and parse takes text already in memory; both hand each
 * row to parseRow, which cuts it into columns and rejects it whole when a needed column does not
 * read. connectionOwners and listenerOwners then pick user ids out of the entries, and onlyOwnedBy
 * judges that list. Nothing is kept between calls, so an answer is as old as the entries passed
 * in.
 */
#include "core/net/SocketTable.h"

#include <cstring>
#include <fstream>

namespace SocketTable {

namespace {

// Past this a table is no table of this machine's loopback use; what was read so far still counts.
constexpr std::size_t maxTableBytes = 64u << 20;

// Runs of blanks, tabs and carriage returns count as one separator, so no field comes out empty
// and the column numbers in parseRow hold however the row is padded. The views point into row,
// which must outlive them.
std::vector<std::string_view> fields(std::string_view row) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < row.size()) {
        while (at < row.size() && (row[at] == ' ' || row[at] == '\t' || row[at] == '\r'))
            ++at;
        const std::size_t start = at;
        while (at < row.size() && row[at] != ' ' && row[at] != '\t' && row[at] != '\r')
            ++at;
        if (at > start)
            out.push_back(row.substr(start, at - start));
    }
    return out;
}

std::optional<std::uint32_t> hex(std::string_view digits) {
    // Eight digits fill 32 bits exactly, so the shift below never pushes a digit out; "1F90" gives
    // 8080.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value << 4 | std::uint32_t(digit);
    }
    return value;
}

// "0100007F:B8D9" or 32 hex digits and a port. The kernel prints each 32-bit word of the address as it lies
// in memory, read as a number of this machine's byte order; copying the number back into memory gives the
// address's bytes in network order, whatever that byte order is.
std::optional<Endpoint> endpoint(std::string_view text) {
    const std::size_t colon = text.find(':');
    // Exactly four digits keep the port within the 16 bits it is cast to.
    if (colon == std::string_view::npos || text.size() - colon - 1 != 4)
        return std::nullopt;
    const std::string_view address = text.substr(0, colon);
    const std::optional<std::uint32_t> port = hex(text.substr(colon + 1));
    if (!port || (address.size() != 8 && address.size() != 32))
        return std::nullopt;
    Endpoint out;
    out.port = std::uint16_t(*port);
    const std::size_t words = address.size() / 8;
    // An IPv4 address is one word and goes into the last four bytes, behind the FF FF of the
    // mapped form. On a little-endian machine "0100007F" lands in memory as 7F 00 00 01, that is
    // 127.0.0.1.
    std::uint8_t* bytes = words == 1 ? out.address.data() + 12 : out.address.data();
    if (words == 1)
        out.address[10] = out.address[11] = 0xFF;
    for (std::size_t k = 0; k < words; ++k) {
        const std::optional<std::uint32_t> word = hex(address.substr(k * 8, 8));
        if (!word)
            return std::nullopt;
        std::memcpy(bytes + k * 4, &*word, 4);
    }
    return out;
}

std::optional<unsigned> decimal(std::string_view digits) {
    // Ten digits cannot overflow the 64-bit sum; the check after the loop then refuses what 32
    // bits cannot hold, such as 4294967296.
    if (digits.empty() || digits.size() > 10)
        return std::nullopt;
    unsigned long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return unsigned(value);
}

bool isWildcard(const Address& address) {
    return address == Address{} || address == mapped(0);
}

} // namespace

Address mapped(std::uint32_t ipv4) {
    Address out{};
    out[10] = out[11] = 0xFF;
    for (int k = 0; k < 4; ++k)
        out[12 + k] = std::uint8_t(ipv4 >> (24 - 8 * k));
    return out;
}

Address loopbackIPv4() {
    return mapped(0x7F000001);
}

std::optional<Entry> parseRow(std::string_view row) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    const std::vector<std::string_view> f = fields(row);
    // A socket's row starts with its number and a colon; the heading's "sl" has none and is
    // dropped here. The uid in f[7] is the last column needed.
    if (f.size() < 8 || f[0].empty() || f[0].back() != ':')
        return std::nullopt;
    const std::optional<Endpoint> local = endpoint(f[1]);
    const std::optional<Endpoint> remote = endpoint(f[2]);
    const std::optional<std::uint32_t> state = f[3].size() == 2 ? hex(f[3]) : std::nullopt;
    const std::size_t timerColon = f[5].find(':');
    const std::optional<std::uint32_t> timer = timerColon == 2 ? hex(f[5].substr(0, 2)) : std::nullopt;
    const std::optional<unsigned> uid = decimal(f[7]);
    if (!local || !remote || !state || !timer || !uid)
        return std::nullopt;
    Entry entry;
    entry.local = *local;
    entry.remote = *remote;
    entry.state = int(*state);
    entry.uid = *uid;
    // Time-wait entries, and a closed connection's last half waiting for its peer (listed with the
    // time-wait timer, 3), keep no owner.
    entry.ownerKnown = entry.state != stateTimeWait && *timer != 3;
    return entry;
}

std::vector<Entry> parse(std::string_view text) {
    std::vector<Entry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last row without a newline still counts; at then moves past the end and stops the
        // loop.
        if (end == std::string_view::npos)
            end = text.size();
        if (std::optional<Entry> entry = parseRow(text.substr(at, end - at)))
            entries.push_back(*entry);
        at = end + 1;
    }
    return entries;
}

std::vector<Entry> read(const std::vector<std::string>& paths) {
    std::vector<Entry> entries;
    for (const std::string& path : paths) {
        std::ifstream file(path);
        std::string row;
        std::size_t bytes = 0;
        while (bytes < maxTableBytes && std::getline(file, row)) {
            // The newline that getline removed is counted too. The limit is tested before a row is
            // read, so the row that crosses it is still parsed.
            bytes += row.size() + 1;
            if (std::optional<Entry> entry = parseRow(row))
                entries.push_back(*entry);
        }
    }
    return entries;
}

std::vector<unsigned> connectionOwners(const std::vector<Entry>& entries, const Endpoint& local,
                                       const Endpoint& remote) {
    std::vector<unsigned> owners;
    for (const Entry& entry : entries) {
        // An entry without a known owner is passed over, or its listed user 0 would be taken for
        // the real one.
        if (entry.ownerKnown && entry.state != stateListen && entry.local == local && entry.remote == remote)
            owners.push_back(entry.uid);
    }
    return owners;
}

std::vector<unsigned> listenerOwners(const std::vector<Entry>& entries, const Endpoint& local) {
    std::vector<unsigned> owners;
    for (const Entry& entry : entries) {
        if (entry.state == stateListen && entry.local.port == local.port &&
            (entry.local.address == local.address || isWildcard(entry.local.address)))
            owners.push_back(entry.uid);
    }
    return owners;
}

bool onlyOwnedBy(const std::vector<unsigned>& owners, unsigned uid) {
    if (owners.empty())
        return false;
    for (const unsigned owner : owners) {
        if (owner != uid)
            return false;
    }
    return true;
}

} // namespace SocketTable
