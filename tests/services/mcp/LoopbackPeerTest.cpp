/*
 * Checks that a TCP peer is let through only when the kernel's socket tables show it belongs to
 * the same user. The first test opens real loopback connections and looks their owner up in the
 * running system. The second passes hand-made table entries and a fixed user id to the same
 * decision, which covers cases that a live connection cannot easily produce.
 */
#include "services/mcp/LoopbackPeer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <unistd.h>

using SocketTable::Entry;

// The peer's socket is found in the running kernel's tables, in tcp for an IPv4 client and in tcp6 for an IPv6
// client that reached 127.0.0.1 through its IPv4-mapped address.
TEST(LoopbackPeer, OwnClientsAreFoundInEitherTable) {
    QTcpServer server;
    // Port 0 lets the kernel pick a free port, which the clients then read back from the server.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    struct Case {
        const char* name;
        QHostAddress target;
        // Only this table is read for the owner, so a match also proves which table lists the
        // client.
        std::string table;
    };
    const std::vector<Case> cases{
        {"IPv4", QHostAddress(QHostAddress::LocalHost), "/proc/net/tcp"},
        {"IPv4-mapped IPv6", QHostAddress(QStringLiteral("::ffff:127.0.0.1")), "/proc/net/tcp6"},
    };
    for (const Case& c : cases) {
        QTcpSocket client;
        client.connectToHost(c.target, server.serverPort());
        ASSERT_TRUE(client.waitForConnected(5000)) << c.name;
        ASSERT_TRUE(server.waitForNewConnection(5000)) << c.name;
        // The accepted socket is deleted at the end of each round, while the server that is its
        // parent still exists.
        std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
        // `peer` is the client's address as the server sees it. In the client's own table entry
        // that is the local end, which is why it goes first in the lookups.
        const SocketTable::Endpoint peer = LoopbackPeer::endpoint(accepted->peerAddress(), accepted->peerPort());
        const SocketTable::Endpoint local = LoopbackPeer::endpoint(accepted->localAddress(), accepted->localPort());
        EXPECT_EQ(SocketTable::connectionOwners(SocketTable::read({c.table}), peer, local),
                  std::vector<unsigned>{::getuid()})
            << c.name;
        // Given just the two endpoints, the call consults the system's tables itself.
        EXPECT_TRUE(LoopbackPeer::mayConnect(peer, local)) << c.name;
    }
}

// Only a peer that is found, and found to be ours, may go on to the key check.
TEST(LoopbackPeer, RefusesPeersNotProvenOurs) {
    const SocketTable::Endpoint peer{SocketTable::loopbackIPv4(), 50000};
    const SocketTable::Endpoint server{SocketTable::loopbackIPv4(), 47321};
    const Entry ours{peer, server, 1, 1000, true};
    Entry stranger = ours;
    stranger.uid = 1001;
    // The user id is left equal to ours, so a refusal cannot come from a mismatch; the entry must
    // be rejected because its owner is not known.
    Entry waiting = ours;
    waiting.state = SocketTable::stateTimeWait;
    waiting.uid = 1000;
    waiting.ownerKnown = false;
    // Same user, but local port 50001 instead of 50000: owning some other connection proves
    // nothing about this one.
    Entry elsewhere = ours;
    elsewhere.local.port = 50001;
    struct Case {
        const char* name;
        std::vector<Entry> table;
        bool allowed;
    };
    // The last row matches twice, and the foreign match outweighs our own.
    const std::vector<Case> cases{
        {"ours", {ours}, true},
        {"another user's", {stranger}, false},
        {"not in the tables", {elsewhere}, false},
        {"no tables", {}, false},
        {"only an entry waiting out its time", {waiting}, false},
        {"ours and another user's", {ours, stranger}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoopbackPeer::mayConnect(peer, server, 1000, c.table), c.allowed) << c.name;
}
