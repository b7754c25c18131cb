/*
 * Checks how rows of the kernel's TCP socket tables are read and how the user behind a socket is
 * found. Single rows go through parseRow first; then two whole tables are written to a temporary
 * folder, loaded by read into one list, and queried with connectionOwners and listenerOwners.
 * onlyOwnedBy gives the verdict on such a list of owners. IPv4 addresses are held as IPv4-mapped
 * IPv6 ones, so one expected endpoint serves rows of either table.
 */
#include "core/net/SocketTable.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace SocketTable;

namespace {

// Rows as a little-endian kernel writes them: 127.0.0.1 reads 0100007F, and each of the four words of an IPv6
// address is turned the same way, so ::ffff:127.0.0.1 reads 0000000000000000FFFF00000100007F and ::1 reads
// 00000000000000000000000001000000. Ports: 47321 B8D9, 50000 C350, 50001 C351, 47400 B928 and on.
const char* const heading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const char* const any6 = "00000000000000000000000000000000";
const char* const loopback6 = "00000000000000000000000001000000";
const char* const mapped6 = "0000000000000000FFFF00000100007F";

// The timer is only the two digits before its colon, and the user is the eighth field. Slot 7 and
// inode 4242 are the same in each row, so rows differ just in the five arguments.
std::string row(const std::string& local, const std::string& remote, const char* state, const char* timer,
                unsigned uid) {
    return "   7: " + local + " " + remote + " " + state + " 00000000:00000000 " + timer + ":00000000 00000000 " +
           std::to_string(uid) + "        0 4242 1 0000000000000000 100 0 0 10 0\n";
}

Endpoint at(const Address& address, std::uint16_t port) {
    return {address, port};
}

// Fills the address from its end and leaves the bytes in front zero: ipv6({1}) ends in a single 1,
// which is ::1. The tail must not be longer than the address, or the copy would start before the
// array.
Address ipv6(std::initializer_list<std::uint8_t> tail) {
    Address out{};
    std::copy(tail.begin(), tail.end(), out.end() - tail.size());
    return out;
}

} // namespace

TEST(SocketTable, RowsOfBothTables) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Entry> entry;
    };
    // mapped takes the number in reading order, 7F000001, while the rows hold the same bytes
    // reversed.
    const Address loopback = mapped(0x7F000001);
    // Ports are plain hexadecimal and not turned like addresses: C350 is 12 * 4096 + 3 * 256 + 80
    // = 50000. The last member of an Entry tells whether the uid column still names the owner. It
    // is false for the two rows with timer 03, whose uid 0 does not mean root, but true for the
    // listener that does belong to uid 0.
    const std::vector<Case> cases{
        {"IPv4 connection", row("0100007F:C350", "0100007F:B8D9", "01", "00", 1000),
         Entry{at(loopback, 50000), at(loopback, 47321), 1, 1000, true}},
        {"IPv4 wildcard listener", row("00000000:B929", "00000000:0000", "0A", "00", 0),
         Entry{at(mapped(0), 47401), at(mapped(0), 0), stateListen, 0, true}},
        {"IPv6 socket on IPv4-mapped addresses",
         row(std::string(mapped6) + ":C351", std::string(mapped6) + ":B8D9", "01", "02", 1001),
         Entry{at(loopback, 50001), at(loopback, 47321), 1, 1001, true}},
        {"IPv6 wildcard listener", row(std::string(any6) + ":B928", std::string(any6) + ":0000", "0A", "00", 1002),
         Entry{at(Address{}, 47400), at(Address{}, 0), stateListen, 1002, true}},
        {"IPv6 loopback", row(std::string(loopback6) + ":B92B", std::string(any6) + ":0000", "0A", "00", 7),
         Entry{at(ipv6({1}), 47403), at(Address{}, 0), stateListen, 7, true}},
        {"half-open connection keeps its listener's owner", row("0100007F:B8D9", "0100007F:C352", "03", "01", 1000),
         Entry{at(loopback, 47321), at(loopback, 50002), 3, 1000, true}},
        {"time-wait: owner no longer kept", row("0100007F:C353", "0100007F:B8D9", "06", "03", 0),
         Entry{at(loopback, 50003), at(loopback, 47321), stateTimeWait, 0, false}},
        {"closed end waiting for its peer: owner no longer kept", row("0100007F:C354", "0100007F:B8D9", "05", "03", 0),
         Entry{at(loopback, 50004), at(loopback, 47321), 5, 0, false}},
        {"heading", heading, std::nullopt},
        {"empty", "", std::nullopt},
        {"cut short", "   0: 0100007F:C350 0100007F:B8D9 01 00000000:00000000 00:00000000 00000000\n", std::nullopt},
        {"address of another length", row("100007F:C350", "0100007F:B8D9", "01", "00", 1), std::nullopt},
        {"port of five digits", row("0100007F:0C350", "0100007F:B8D9", "01", "00", 1), std::nullopt},
        {"address not hexadecimal", row("0100007G:C350", "0100007F:B8D9", "01", "00", 1), std::nullopt},
        {"user not a number", "   0: 0100007F:C350 0100007F:B8D9 01 00000000:00000000 00:00000000 00000000 -1 0 1\n",
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseRow(c.text), c.entry) << c.name;
}

// Owners of connections and listeners over both tables at once, a missing table among them.
TEST(SocketTable, OwnersAcrossBothTables) {
    // The listener on 47321 and the server end of the connection share a local endpoint, so a
    // listener search by endpoint alone, without the state, would count user 1000 twice.
    const std::string tcp = std::string(heading) +                                    //
                            row("0100007F:B8D9", "00000000:0000", "0A", "00", 1000) + // ours on 47321
                            row("0100007F:C350", "0100007F:B8D9", "01", "00", 1000) + // a client of ours
                            row("0100007F:B8D9", "0100007F:C350", "01", "00", 1000) + // its server end
                            row("0100007F:C353", "0100007F:B8D9", "06", "03", 0) +    // gone, waiting
                            row("00000000:B929", "00000000:0000", "0A", "00", 1002) + // 0.0.0.0:47401
                            row("0200007F:B92C", "00000000:0000", "0A", "00", 1004) + // 127.0.0.2:47404
                            row("0100007F:B92D", "00000000:0000", "0A", "00", 1000);  // 127.0.0.1:47405
    // Port 47405 (B92D) has a listener here and another in the IPv4 table, so one query has to
    // draw owners from both.
    const std::string tcp6 =
        std::string(heading) +                                                                  //
        row(std::string(mapped6) + ":C351", std::string(mapped6) + ":B8D9", "01", "00", 1001) + // stranger
        row(std::string(any6) + ":B928", std::string(any6) + ":0000", "0A", "00", 1001) +       // [::]:47400
        row(std::string(mapped6) + ":B92A", std::string(any6) + ":0000", "0A", "00", 1003) +    // mapped
        row(std::string(loopback6) + ":B92B", std::string(any6) + ":0000", "0A", "00", 1005) +  // [::1]:47403
        row(std::string(any6) + ":B92D", std::string(any6) + ":0000", "0A", "00", 1001);        // [::]:47405
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The file is closed, and so flushed, when the lambda returns, before read opens it. EXPECT is
    // used because ASSERT needs a function returning void, and this one returns the path.
    const auto write = [&](const char* name, const std::string& text) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
        return folder.filePath(name).toStdString();
    };
    const std::vector<Entry> entries =
        read({write("tcp", tcp), folder.filePath("missing").toStdString(), write("tcp6", tcp6)});
    // Seven rows from the first table and five from the second: the headings add none, and the
    // missing file between them does not stop the reading.
    EXPECT_EQ(entries.size(), 12u);
    EXPECT_TRUE(read({folder.filePath("missing").toStdString()}).empty());

    const Address loopback = mapped(0x7F000001);
    struct Case {
        const char* name;
        std::vector<unsigned> owners;
        std::vector<unsigned> expected;
    };
    // The vectors are compared element by element, so {1000, 1001} also fixes the order, the IPv4
    // table's owner first. The time-wait row does match the endpoints asked for, yet the answer is
    // an empty list and not uid 0, because its owner is unknown.
    const std::vector<Case> cases{
        {"client over IPv4", connectionOwners(entries, at(loopback, 50000), at(loopback, 47321)), {1000}},
        {"server end of that connection", connectionOwners(entries, at(loopback, 47321), at(loopback, 50000)), {1000}},
        {"client over IPv4-mapped IPv6", connectionOwners(entries, at(loopback, 50001), at(loopback, 47321)), {1001}},
        {"a connection waiting out its time is nobody's",
         connectionOwners(entries, at(loopback, 50003), at(loopback, 47321)),
         {}},
        {"no such connection", connectionOwners(entries, at(loopback, 50009), at(loopback, 47321)), {}},
        {"listener on 127.0.0.1", listenerOwners(entries, at(loopback, 47321)), {1000}},
        {"listener on [::]", listenerOwners(entries, at(loopback, 47400)), {1001}},
        {"listener on 0.0.0.0", listenerOwners(entries, at(loopback, 47401)), {1002}},
        {"listener on [::ffff:127.0.0.1]", listenerOwners(entries, at(loopback, 47402)), {1003}},
        {"[::1] does not take 127.0.0.1", listenerOwners(entries, at(loopback, 47403)), {}},
        {"127.0.0.2 does not take 127.0.0.1", listenerOwners(entries, at(loopback, 47404)), {}},
        {"two listeners, each counted", listenerOwners(entries, at(loopback, 47405)), {1000, 1001}},
        {"nothing listens", listenerOwners(entries, at(loopback, 47999)), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.owners, c.expected) << c.name;
}

// An empty list must fail, since finding no owner proves nothing about who holds the socket. One
// other uid among matching ones is enough to refuse, and uid 0 gets no exception.
TEST(SocketTable, OnlyFoundOwnersOfOneUserPass) {
    EXPECT_TRUE(onlyOwnedBy({1000}, 1000));
    EXPECT_TRUE(onlyOwnedBy({1000, 1000}, 1000));
    EXPECT_FALSE(onlyOwnedBy({}, 1000));
    EXPECT_FALSE(onlyOwnedBy({1000, 1001}, 1000));
    EXPECT_FALSE(onlyOwnedBy({0}, 1000));
}
