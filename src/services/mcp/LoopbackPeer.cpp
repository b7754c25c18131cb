/*
 * Turns the two ends of a loopback connection into socket table endpoints and lets the peer
 * through only when the table names the given user as its owner.
 */
#include "services/mcp/LoopbackPeer.h"

#include <QHostAddress>
#include <cstring>
#include <unistd.h>

namespace LoopbackPeer {

SocketTable::Endpoint endpoint(const QHostAddress& address, quint16 port) {
    SocketTable::Endpoint out;
    out.port = port;
    bool isIPv4 = false;
    // Succeeds for an IPv4-mapped IPv6 address too, so both spellings of one peer give the same
    // endpoint.
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4) {
        out.address = SocketTable::mapped(ipv4);
    } else {
        const Q_IPV6ADDR ipv6 = address.toIPv6Address();
        std::memcpy(out.address.data(), ipv6.c, out.address.size());
    }
    return out;
}

bool mayConnect(const SocketTable::Endpoint& peer, const SocketTable::Endpoint& server, unsigned uid,
                const std::vector<SocketTable::Entry>& table) {
    return SocketTable::onlyOwnedBy(SocketTable::connectionOwners(table, peer, server), uid);
}

bool mayConnect(const SocketTable::Endpoint& peer, const SocketTable::Endpoint& server) {
    return mayConnect(peer, server, ::getuid(), SocketTable::read());
}

} // namespace LoopbackPeer
