/*
 * Encodes the unit's outgoing messages with QDataStream at the Qt 4.0 format. Body serialises a
 * keyed map, and Frame puts the head marker, the body length as qint32 and the tail marker in
 * front of it.
 */
#include "sim/CMSimWire.h"

#include "core/CMCommonDef.h"

#include <QDataStream>
#include <QIODevice>

QString CMSimWire::Stamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz"));
}

QByteArray CMSimWire::Body(const QVariantMap& map)
{
    QByteArray body;
    QDataStream stream(&body, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << map;
    return body;
}

QByteArray CMSimWire::Frame(const QVariantMap& map)
{
    const QByteArray body = Body(map);
    QByteArray frame;
    QDataStream stream(&frame, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    // The length precedes the body so a reader knows how many bytes follow the tail marker.
    stream << PROTOCOL_FRAME_HEAD << static_cast<qint32>(body.size()) << PROTOCOL_FRAME_TAIL;
    stream.writeRawData(body.constData(), body.size());
    return frame;
}
