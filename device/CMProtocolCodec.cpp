#include "device/CMProtocolCodec.h"

#include "core/CMCommonDef.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringList>
#include <QtEndian>

namespace {

// Bounded reader over one body. Every read checks the bytes that remain.
class BodyReader
{
public:
    BodyReader(const char* data, qint64 size) : m_p(reinterpret_cast<const uchar*>(data)), m_Left(size) {}

    qint64 Left() const { return m_Left; }
    QString Error() const { return m_Error; }

    bool Fail(const QString& error)
    {
        if (m_Error.isEmpty()) {
            m_Error = error;
        }
        return false;
    }

    bool ReadU32(quint32& value)
    {
        if (m_Left < 4) {
            return Fail(QStringLiteral("truncated integer"));
        }
        value = qFromBigEndian<quint32>(m_p);
        Skip(4);
        return true;
    }

    bool ReadText(QString& text)
    {
        quint32 bytes = 0;
        if (!ReadU32(bytes)) {
            return false;
        }
        if (bytes == 0xFFFFFFFFu) {
            text = QString();
            return true;
        }
        if (bytes & 1u) {
            return Fail(QStringLiteral("odd text length %1").arg(bytes));
        }
        if (bytes > m_Left) {
            return Fail(QStringLiteral("text length %1 beyond the data").arg(bytes));
        }
        const int units = static_cast<int>(bytes / 2);
        if (units == 0) {
            text = QString(QLatin1String(""));
            return true;
        }
        text = QString(units, Qt::Uninitialized);
        ushort* out = reinterpret_cast<ushort*>(text.data());
        for (int i = 0; i < units; ++i) {
            out[i] = qFromBigEndian<quint16>(m_p + 2 * i);
        }
        Skip(bytes);
        return true;
    }

    bool ReadBytes(QByteArray& bytesOut)
    {
        quint32 length = 0;
        if (!ReadU32(length)) {
            return false;
        }
        if (length == 0xFFFFFFFFu) {
            bytesOut = QByteArray();
            return true;
        }
        if (length > m_Left) {
            return Fail(QStringLiteral("byte array length %1 beyond the data").arg(length));
        }
        // Length 0 gives an empty, not a null, array.
        bytesOut = QByteArray(reinterpret_cast<const char*>(m_p), static_cast<int>(length));
        Skip(length);
        return true;
    }

    bool ReadTextList(QStringList& list)
    {
        quint32 count = 0;
        if (!ReadU32(count)) {
            return false;
        }
        // Each text takes at least its 4-byte length.
        if (count > m_Left / 4) {
            return Fail(QStringLiteral("text list count %1 beyond the data").arg(count));
        }
        list.clear();
        list.reserve(static_cast<int>(count));
        for (quint32 i = 0; i < count; ++i) {
            QString text;
            if (!ReadText(text)) {
                return false;
            }
            list.append(text);
        }
        return true;
    }

    bool ReadDateTime(QDateTime& time)
    {
        // Julian day, milliseconds, time-spec code: a fixed 9 bytes.
        if (m_Left < 9) {
            return Fail(QStringLiteral("truncated date and time"));
        }
        QByteArray raw(reinterpret_cast<const char*>(m_p), 9);
        QDataStream stream(raw);
        stream.setVersion(QDataStream::Qt_4_0);
        stream >> time;
        if (stream.status() != QDataStream::Ok) {
            return Fail(QStringLiteral("bad date and time"));
        }
        Skip(9);
        return true;
    }

    bool ReadValue(QVariant& value)
    {
        quint32 type = 0;
        if (!ReadU32(type)) {
            return false;
        }
        switch (type) {
        case CMProtocolCodec::TYPE_BOOL: {
            if (m_Left < 1) {
                return Fail(QStringLiteral("truncated bool"));
            }
            value = QVariant(*m_p != 0);
            Skip(1);
            return true;
        }
        case CMProtocolCodec::TYPE_INT: {
            quint32 raw = 0;
            if (!ReadU32(raw)) {
                return false;
            }
            value = QVariant(static_cast<qint32>(raw));
            return true;
        }
        case CMProtocolCodec::TYPE_STRING: {
            QString text;
            if (!ReadText(text)) {
                return false;
            }
            value = QVariant(text);
            return true;
        }
        case CMProtocolCodec::TYPE_STRING_LIST: {
            QStringList list;
            if (!ReadTextList(list)) {
                return false;
            }
            value = QVariant(list);
            return true;
        }
        case CMProtocolCodec::TYPE_BYTE_ARRAY: {
            QByteArray bytes;
            if (!ReadBytes(bytes)) {
                return false;
            }
            value = QVariant(bytes);
            return true;
        }
        case CMProtocolCodec::TYPE_DATE_TIME: {
            QDateTime time;
            if (!ReadDateTime(time)) {
                return false;
            }
            value = QVariant(time);
            return true;
        }
        default:
            return Fail(QStringLiteral("value type %1 refused").arg(type));
        }
    }

private:
    void Skip(qint64 n)
    {
        m_p += n;
        m_Left -= n;
    }

    const uchar* m_p;
    qint64 m_Left;
    QString m_Error;
};

} // namespace

QString CMProtocolCodec::StampText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz"));
}

QByteArray CMProtocolCodec::EncodeBody(const QVariantMap& map)
{
    QByteArray body;
    QDataStream stream(&body, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << map;
    return body;
}

QByteArray CMProtocolCodec::EncodeHeader(qint32 bodySize)
{
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << PROTOCOL_FRAME_HEAD << bodySize << PROTOCOL_FRAME_TAIL;
    return header;
}

QByteArray CMProtocolCodec::EncodeFrame(const QByteArray& body)
{
    QByteArray frame = EncodeHeader(static_cast<qint32>(body.size()));
    frame.reserve(frame.size() + body.size());
    frame.append(body);
    return frame;
}

int CMProtocolCodec::MeasureHeaderLength()
{
    return EncodeHeader(0).size();
}

const QByteArray& CMProtocolCodec::UpperIdBytes()
{
    static const QByteArray bytes = EncodeHeader(0).left(4 + 2 * PROTOCOL_FRAME_HEAD.size());
    return bytes;
}

CMProtocolCodec::EN_HEADER_RESULT CMProtocolCodec::DecodeHeader(const char* data, qint32& bodySize)
{
    static const QByteArray lower = EncodeHeader(0).mid(18);
    const QByteArray& upper = UpperIdBytes();
    bodySize = 0;
    if (memcmp(data, upper.constData(), static_cast<size_t>(upper.size())) != 0) {
        return HEADER_UPPER_ID_ERROR;
    }
    bodySize = qFromBigEndian<qint32>(data + upper.size());
    if (bodySize < 1) {
        return HEADER_SIZE_ERROR;
    }
    if (memcmp(data + upper.size() + 4, lower.constData(), static_cast<size_t>(lower.size())) != 0) {
        return HEADER_LOWER_ID_ERROR;
    }
    return HEADER_OK;
}

bool CMProtocolCodec::DecodeBody(const char* data, qint64 size, QVariantMap& map, QString* error)
{
    map.clear();
    BodyReader reader(data, size);
    quint32 count = 0;
    bool ok = reader.ReadU32(count);
    // An entry takes at least a key length, a type id and one value byte.
    if (ok && count > reader.Left() / 9) {
        ok = reader.Fail(QStringLiteral("entry count %1 beyond the data").arg(count));
    }
    for (quint32 i = 0; ok && i < count; ++i) {
        QString key;
        QVariant value;
        ok = reader.ReadText(key) && reader.ReadValue(value);
        if (ok) {
            map.insert(key, value);
        }
    }
    if (!ok) {
        map.clear();
        if (error) {
            *error = reader.Error();
        }
        return false;
    }
    return true;
}

bool CMProtocolCodec::DecodeBody(const QByteArray& body, QVariantMap& map, QString* error)
{
    return DecodeBody(body.constData(), body.size(), map, error);
}
