#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

// The unit's side of the wire, written with Qt's own data stream (version 7)
// rather than the viewer's codec, so the viewer's reader always meets bytes
// that Qt produced.
class CMSimWire
{
public:
    // Time stamp text "yyyy/MM/dd hh:mm:ss.zzz".
    static QString Stamp(const QDateTime& time);
    // One serialised keyed map: a datagram, or the body of a frame.
    static QByteArray Body(const QVariantMap& map);
    // "KX-M9", the body size, "kx-m9", then the body.
    static QByteArray Frame(const QVariantMap& map);
};
