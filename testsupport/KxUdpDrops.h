#pragma once

#include <QtGlobal>

// The kernel's count of datagrams dropped on the IPv4 UDP socket bound to a
// local port, from /proc/net/udp; -1 when no such socket is listed.
class KxUdpDrops
{
public:
    static qint64 ForPort(quint16 port);
    // Bytes the kernel holds in that socket's receive queue (the datagrams
    // waiting to be read, with their bookkeeping); -1 when no such socket is listed.
    static qint64 QueuedForPort(quint16 port);
    // net.core.rmem_max: the largest receive buffer a program may ask for; -1 when unknown.
    static qint64 ReceiveBufferLimit();
};
