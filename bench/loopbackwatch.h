// Whether processes reach anything outside the machine: their sockets (/proc/PID/fd) looked
// up in the TCP and UDP tables of their own network namespace (/proc/PID/net/...), as
// `ss -tunp` would show them. A socket connected to an address outside loopback, or
// listening on one, is reported by what it is and where to.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QString>
#include <QtEndian>

#include <set>
#include <vector>

namespace loopbackwatch {

// A /proc/net address ("0100007F:1F90", or 32 hex digits for IPv6, each 32-bit word in the
// machine's byte order) as an address and port.
inline std::pair<QHostAddress, quint16> parseEndpoint(const QByteArray &text)
{
    const qsizetype colon = text.indexOf(':');
    const QByteArray hex = text.left(colon);
    const quint16 port = quint16(text.mid(colon + 1).toUInt(nullptr, 16));
    if (hex.size() == 8)
        return {QHostAddress(qFromBigEndian(qToLittleEndian(hex.toUInt(nullptr, 16)))), port};
    Q_IPV6ADDR bytes{};
    for (int word = 0; word < 4; ++word) {
        const quint32 value = hex.mid(word * 8, 8).toUInt(nullptr, 16);
        for (int i = 0; i < 4; ++i) // little-endian words on this machine
            bytes[word * 4 + i] = quint8(value >> (8 * i));
    }
    QHostAddress address(bytes);
    bool v4 = false;
    const quint32 mapped = address.toIPv4Address(&v4);
    return {v4 ? QHostAddress(mapped) : address, port};
}

inline bool isLocal(const QHostAddress &address)
{
    return address.isLoopback() || address.isNull() || address == QHostAddress::AnyIPv4
           || address == QHostAddress::AnyIPv6;
}

inline std::set<QByteArray> socketInodes(int pid)
{
    std::set<QByteArray> inodes;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds = QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        const QString target = QFileInfo(folder + u'/' + fd).symLinkTarget();
        // symLinkTarget() makes "socket:[123]" an absolute path; the name is what counts.
        const QString name = target.mid(target.lastIndexOf(u'/') + 1);
        if (name.startsWith(QLatin1String("socket:[")))
            inodes.insert(name.mid(8, name.size() - 9).toLatin1());
    }
    return inodes;
}

// "tcp 192.0.2.1:443 (connected)" for each socket of these processes that connects to or
// listens on an address outside loopback.
inline std::set<QString> outsideLoopback(const std::vector<int> &pids)
{
    std::set<QString> found;
    for (int pid : pids) {
        const std::set<QByteArray> inodes = socketInodes(pid);
        if (inodes.empty())
            continue;
        for (const char *table : {"tcp", "tcp6", "udp", "udp6"}) {
            QFile file(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> lines = file.readAll().split('\n');
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QList<QByteArray> fields = lines[i].simplified().split(' ');
                if (fields.size() < 10 || !inodes.count(fields[9]))
                    continue;
                const auto [local, localPort] = parseEndpoint(fields[1]);
                const auto [remote, remotePort] = parseEndpoint(fields[2]);
                const QString kind = QString::fromLatin1(table).remove(u'6');
                if (!isLocal(remote)) {
                    found.insert(QStringLiteral("%1 to %2 port %3").arg(kind, remote.toString())
                                     .arg(remotePort));
                } else if (remotePort == 0 && !local.isLoopback()) {
                    found.insert(QStringLiteral("%1 listening on %2 port %3")
                                     .arg(kind, local.toString()).arg(localPort));
                }
            }
        }
    }
    return found;
}

} // namespace loopbackwatch
