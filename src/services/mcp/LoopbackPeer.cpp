#include "services/mcp/LoopbackPeer.h"

#include <QFile>
#include <QList>
#include <unistd.h>

namespace LoopbackPeer {

namespace {
constexpr qint64 maxTableBytes = 64 << 20;

QByteArray endpoint(quint16 port) {
    // Addresses are written in the kernel's byte order: 127.0.0.1 reads 0100007F on every little-endian machine.
    return QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}
} // namespace

std::optional<uint> ownerOf(quint16 localPort, quint16 remotePort, const QByteArray& table) {
    const QByteArray local = endpoint(localPort);
    const QByteArray remote = endpoint(remotePort);
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // A closed connection's entry waiting out its time (06) no longer belongs to anyone and reads as root.
        if (fields.size() < 8 || fields.at(1) != local || fields.at(2) != remote || fields.at(3) == "06")
            continue;
        bool ok = false;
        const uint uid = fields.at(7).toUInt(&ok);
        if (ok)
            return uid;
    }
    return std::nullopt;
}

std::optional<uint> ownerOf(quint16 localPort, quint16 remotePort) {
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray table;
    while (table.size() < maxTableBytes) {
        const QByteArray chunk = file.read(65536);
        if (chunk.isEmpty())
            break;
        table += chunk;
    }
    return ownerOf(localPort, remotePort, table);
}

bool mayConnect(quint16 peerPort, quint16 serverPort) {
    const std::optional<uint> owner = ownerOf(peerPort, serverPort);
    return !owner || *owner == ::getuid();
}

} // namespace LoopbackPeer
