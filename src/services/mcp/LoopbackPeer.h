#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// Who is at the other end of a loopback connection. TCP on 127.0.0.1 carries no peer credentials, but the kernel's
// socket table names the user that owns each socket, so a key is never handed to, or taken from, another user.
namespace LoopbackPeer {

// The user id owning the IPv4 socket bound to 127.0.0.1:localPort and connected to 127.0.0.1:remotePort, in the
// text of /proc/net/tcp; nothing when the table has no such socket.
std::optional<uint> ownerOf(quint16 localPort, quint16 remotePort, const QByteArray& table);
// The same, read from the running kernel.
std::optional<uint> ownerOf(quint16 localPort, quint16 remotePort);
// False only for a peer proven to belong to another user.
bool mayConnect(quint16 peerPort, quint16 serverPort);

} // namespace LoopbackPeer
