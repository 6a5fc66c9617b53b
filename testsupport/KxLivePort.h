#pragma once

#include <QHostAddress>
#include <QString>

// The UDP port that live datagrams to a test's unit go to, fixed by the
// unit's own loopback address 127.0.0.x: 23000 + x. Tests run in a network
// namespace of their own where the system allows one
// (testsupport/with-private-net.sh); elsewhere no two tests share a unit
// address, so none share the port, and it lies below the range the system
// hands out for port 0. The viewer binds it on every address.
inline quint16 KxLivePort(const QString& unitAddress)
{
    return quint16(23000 + (QHostAddress(unitAddress).toIPv4Address() & 0xFF));
}
