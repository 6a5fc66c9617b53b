/*
 * Reads kernel figures for UDP sockets from /proc. Both port lookups skip the header line, then
 * scan /proc/net/udp and return the first line whose local address ends with the port.
 */
#include "testsupport/KxUdpDrops.h"

#include <QFile>
#include <QList>

qint64 KxUdpDrops::ForPort(quint16 port)
{
    QFile file(QStringLiteral("/proc/net/udp"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    file.readLine();   // column names
    // The table prints ports as four uppercase hex digits after a colon: port 5000 becomes
    // ":1388".
    const QByteArray suffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    while (!file.atEnd()) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // Lines with fewer than 13 fields are skipped. Drops is the last column.
        if (fields.size() >= 13 && fields.at(1).endsWith(suffix)) {
            return fields.last().toLongLong();
        }
    }
    return -1;
}

qint64 KxUdpDrops::QueuedForPort(quint16 port)
{
    QFile file(QStringLiteral("/proc/net/udp"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    file.readLine();   // column names
    const QByteArray suffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() >= 13 && fields.at(1).endsWith(suffix)) {
            bool ok = false;
            // Field 4 is tx_queue:rx_queue in hex, so "00000000:00000A00" gives 2560. With no
            // colon, value(1) is empty, fails to parse, and gives -1.
            const qint64 queued = fields.at(4).split(':').value(1).toLongLong(&ok, 16);
            return ok ? queued : -1;
        }
    }
    return -1;
}

qint64 KxUdpDrops::ReceiveBufferLimit()
{
    QFile file(QStringLiteral("/proc/sys/net/core/rmem_max"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    bool ok = false;
    // Trimming removes the trailing newline so the number parses.
    const qint64 limit = file.readAll().trimmed().toLongLong(&ok);
    return ok ? limit : -1;
}
