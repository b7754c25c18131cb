#include "services/mcp/LoopbackPeer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <unistd.h>

// Rows as the kernel writes them: the peer's end 127.0.0.1:50000 (C350) talking to the server on 47321 (B8D9).
TEST(LoopbackPeer, FindsTheOwnerOfThePeerSocket) {
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:B8D9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
        "   1: 0100007F:B8D9 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0\n"
        "   2: 0100007F:C350 0100007F:B8D9 01 00000000:00000000 00:00000000 00000000  1001        0 3 1 0\n"
        "   3: 0100007F:C351 0100007F:B8D9 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n";
    EXPECT_EQ(LoopbackPeer::ownerOf(50000, 47321, table), 1001u);
    EXPECT_EQ(LoopbackPeer::ownerOf(47321, 50000, table), 1000u);
    EXPECT_EQ(LoopbackPeer::ownerOf(50001, 47321, table), std::nullopt); // waiting out its time: nobody's
    EXPECT_EQ(LoopbackPeer::ownerOf(50002, 47321, table), std::nullopt);
    EXPECT_EQ(LoopbackPeer::ownerOf(50000, 47321, QByteArray()), std::nullopt);
}

// A connection of this very process is found in the running kernel's table as ours.
TEST(LoopbackPeer, OwnConnectionsAreOurs) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    EXPECT_EQ(LoopbackPeer::ownerOf(client.localPort(), server.serverPort()), ::getuid());
    EXPECT_TRUE(LoopbackPeer::mayConnect(client.localPort(), server.serverPort()));
}
