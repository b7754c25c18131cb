#pragma once

#include "core/net/SocketTable.h"

#include <QtGlobal>
#include <vector>

class QHostAddress;

// Who is at the other end of a loopback connection, from the kernel's socket tables: a key is taken only from a
// peer of this user.
namespace LoopbackPeer {

SocketTable::Endpoint endpoint(const QHostAddress& address, quint16 port);
// True only when the peer's socket, connected to `server`, is found in `table` and owned by `uid`.
bool mayConnect(const SocketTable::Endpoint& peer, const SocketTable::Endpoint& server, unsigned uid,
                const std::vector<SocketTable::Entry>& table);
// The same, against the running kernel's tables and this process's user.
bool mayConnect(const SocketTable::Endpoint& peer, const SocketTable::Endpoint& server);

} // namespace LoopbackPeer
