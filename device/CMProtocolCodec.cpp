#include "device/CMProtocolCodec.h"

#include "core/CMCommonDef.h"
#include "device/CMNameList.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringList>
#include <QtEndian>

#include <cstring>

namespace {

// Bounded reader over one body. Every read checks the bytes that remain.
class BodyReader
{
public:
    // writable, when given, is data itself: a list of names taken (see
    // AllowTaking) is then rewritten in its place.
    BodyReader(const char* data, qint64 size, char* writable = nullptr)
        : m_pBase(reinterpret_cast<const uchar*>(data)), m_p(m_pBase), m_Left(size)
    {
        m_pWritable = writable;
    }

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

    // Lets the first byte array of at least minBytes in the top map keep its
    // place in the body instead of being copied (see Taken()); with a
    // writable body, a text list of the top map is rewritten in its place as
    // a CMNameList (its bytes and TakenNameEnds()) instead.
    void AllowTaking(qint64 minBytes) { m_iTakeMin = minBytes; }
    bool TakenNames() const { return m_bTakenNames; }
    QVector<quint32>& TakenNameEnds() { return m_TakenNameEnds; }
    // Where the byte array left in place starts (from the body's start) and
    // its length, and the key it belongs to; offset -1 when none.
    qint64 TakenOffset() const { return m_iTakenAt; }
    qint64 TakenLength() const { return m_iTakenLength; }
    const QString& TakenKey() const { return m_TakenKey; }

    bool ReadBytes(QByteArray& bytesOut, bool mayTake = false)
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
        if (mayTake && m_iTakeMin > 0 && m_iTakenAt < 0 && length >= m_iTakeMin) {
            m_iTakenAt = m_p - m_pBase;
            m_iTakenLength = length;
            m_bJustTaken = true;
            bytesOut = QByteArray();
            Skip(length);
            return true;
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
        if (!CountEntries(count)) {
            return false;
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

    // A text list rewritten in its place, each name in its CMNameList form
    // (never longer than its text): the bytes written stay behind those
    // still to read.
    bool ReadNamesInPlace()
    {
        quint32 count = 0;
        if (!ReadU32(count)) {
            return false;
        }
        if (count > m_Left / 4) {
            return Fail(QStringLiteral("text list count %1 beyond the data").arg(count));
        }
        if (!CountEntries(count)) {
            return false;
        }
        const qint64 start = m_p - m_pBase;
        char* out = m_pWritable + start;
        qint64 written = 0;
        QVector<quint32> ends;
        ends.reserve(static_cast<int>(count));
        for (quint32 i = 0; i < count; ++i) {
            quint32 bytes = 0;
            if (!ReadU32(bytes)) {
                return false;
            }
            if (bytes == 0xFFFFFFFFu) {
                ends.append(quint32(written));
                continue;
            }
            if (bytes & 1u) {
                return Fail(QStringLiteral("odd text length %1").arg(bytes));
            }
            if (bytes > m_Left) {
                return Fail(QStringLiteral("text length %1 beyond the data").arg(bytes));
            }
            bool wide = false;
            written += CMNameList::EncodeBigEndian(m_p, static_cast<int>(bytes / 2), out + written, &wide);
            Skip(bytes);
            ends.append(quint32(written) | (wide ? CMNameList::WIDE : 0u));
        }
        m_iTakenAt = start;
        m_iTakenLength = written;
        m_bJustTaken = true;
        m_bTakenNames = true;
        m_TakenNameEnds = std::move(ends);
        return true;
    }

    // Reads a value of a fixed-size type with Qt's own reader, once its
    // bytes are known to be there.
    bool ReadFixed(quint32 type, qint64 size, QVariant& value)
    {
        if (m_Left < size) {
            return Fail(QStringLiteral("truncated value of type %1").arg(type));
        }
        QByteArray raw(4 + static_cast<int>(size), Qt::Uninitialized);
        qToBigEndian(type, raw.data());
        memcpy(raw.data() + 4, m_p, static_cast<size_t>(size));
        QDataStream stream(raw);
        stream.setVersion(QDataStream::Qt_4_0);
        stream >> value;
        if (stream.status() != QDataStream::Ok) {
            return Fail(QStringLiteral("bad value of type %1").arg(type));
        }
        Skip(size);
        return true;
    }

    bool CountEntries(quint32 count)
    {
        if (count > static_cast<quint32>(CMProtocolCodec::MAX_TOTAL_ENTRIES - m_iEntries)) {
            return Fail(QStringLiteral("more than %1 entries").arg(CMProtocolCodec::MAX_TOTAL_ENTRIES));
        }
        m_iEntries += static_cast<int>(count);
        return true;
    }

    // A keyed map; depth 0 is the body itself.
    bool ReadMap(QVariantMap& map, int depth)
    {
        quint32 count = 0;
        if (!ReadU32(count)) {
            return false;
        }
        // An entry takes at least a key length, a type id and one value byte.
        if (count > m_Left / 9) {
            return Fail(QStringLiteral("entry count %1 beyond the data").arg(count));
        }
        if (!CountEntries(count)) {
            return false;
        }
        map.clear();
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            QVariant value;
            if (!ReadText(key) || !ReadValue(value, depth)) {
                map.clear();
                return false;
            }
            if (m_bJustTaken) {
                m_bJustTaken = false;
                m_TakenKey = key;
            }
            map.insert(key, value);
        }
        return true;
    }

    bool ReadList(QVariantList& list, int depth)
    {
        quint32 count = 0;
        if (!ReadU32(count)) {
            return false;
        }
        // An item takes at least a type id and one value byte.
        if (count > m_Left / 5) {
            return Fail(QStringLiteral("list count %1 beyond the data").arg(count));
        }
        if (!CountEntries(count)) {
            return false;
        }
        list.clear();
        list.reserve(static_cast<int>(count));
        for (quint32 i = 0; i < count; ++i) {
            QVariant value;
            if (!ReadValue(value, depth)) {
                return false;
            }
            list.append(value);
        }
        return true;
    }

    // A value inside a container at the given depth.
    bool ReadValue(QVariant& value, int depth)
    {
        quint32 type = 0;
        if (!ReadU32(type)) {
            return false;
        }
        switch (type) {
        case CMProtocolCodec::TYPE_INVALID: {
            // Version 7 follows the invalid variant with a text, null when Qt writes it.
            QString ignored;
            value = QVariant();
            return ReadText(ignored);
        }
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
            if (depth == 0 && m_pWritable != nullptr && m_iTakeMin > 0 && m_iTakenAt < 0) {
                value = QVariant();
                return ReadNamesInPlace();
            }
            QStringList list;
            if (!ReadTextList(list)) {
                return false;
            }
            value = QVariant(list);
            return true;
        }
        case CMProtocolCodec::TYPE_BYTE_ARRAY: {
            QByteArray bytes;
            if (!ReadBytes(bytes, depth == 0)) {
                return false;
            }
            value = QVariant(bytes);
            return true;
        }
        case CMProtocolCodec::TYPE_MAP:
        case CMProtocolCodec::TYPE_LIST: {
            if (depth >= CMProtocolCodec::MAX_NESTING) {
                return Fail(QStringLiteral("nesting deeper than %1").arg(CMProtocolCodec::MAX_NESTING));
            }
            if (type == CMProtocolCodec::TYPE_MAP) {
                QVariantMap map;
                if (!ReadMap(map, depth + 1)) {
                    return false;
                }
                value = QVariant(map);
            } else {
                QVariantList list;
                if (!ReadList(list, depth + 1)) {
                    return false;
                }
                value = QVariant(list);
            }
            return true;
        }
        default: {
            const qint64 size = FixedSize(type);
            if (size == 0) {
                return Fail(QStringLiteral("value type %1 refused").arg(type));
            }
            return ReadFixed(type, size, value);
        }
        }
    }

private:
    // Bytes of a value of a fixed-size type; 0 for any other type.
    static qint64 FixedSize(quint32 type)
    {
        switch (type) {
        case CMProtocolCodec::TYPE_CHAR8:
        case CMProtocolCodec::TYPE_UCHAR:
        case CMProtocolCodec::TYPE_SCHAR:
            return 1;
        case CMProtocolCodec::TYPE_CHAR:
        case CMProtocolCodec::TYPE_SHORT:
        case CMProtocolCodec::TYPE_USHORT:
            return 2;
        case CMProtocolCodec::TYPE_UINT:
        case CMProtocolCodec::TYPE_FLOAT:
        case CMProtocolCodec::TYPE_DATE:
        case CMProtocolCodec::TYPE_TIME:
            return 4;
        case CMProtocolCodec::TYPE_LONG_LONG:
        case CMProtocolCodec::TYPE_ULONG_LONG:
        case CMProtocolCodec::TYPE_DOUBLE:
            return 8;
        case CMProtocolCodec::TYPE_DATE_TIME:
            // Julian day, milliseconds, time-spec code.
            return 9;
        default:
            return 0;
        }
    }

    void Skip(qint64 n)
    {
        m_p += n;
        m_Left -= n;
    }

    const uchar* m_pBase;
    const uchar* m_p;
    qint64 m_Left;
    QString m_Error;
    int m_iEntries = 0;
    qint64 m_iTakeMin = 0;
    qint64 m_iTakenAt = -1;
    qint64 m_iTakenLength = 0;
    bool m_bJustTaken = false;
    QString m_TakenKey;
    char* m_pWritable = nullptr;
    bool m_bTakenNames = false;
    QVector<quint32> m_TakenNameEnds;
};

} // namespace

QString CMProtocolCodec::StampText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz"));
}

QByteArray CMProtocolCodec::EncodeBody(const QVariantMap& map, int reserve)
{
    QByteArray body;
    if (reserve > 0) {
        body.reserve(reserve);
    }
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
    // Never destroyed: a parsing thread may still use it while statics go.
    static const QByteArray* bytes = new QByteArray(EncodeHeader(0).left(4 + 2 * PROTOCOL_FRAME_HEAD.size()));
    return *bytes;
}

CMProtocolCodec::EN_HEADER_RESULT CMProtocolCodec::DecodeHeader(const char* data, qint32& bodySize)
{
    static const QByteArray& lower = *new QByteArray(EncodeHeader(0).mid(18));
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
    BodyReader reader(data, size);
    if (!reader.ReadMap(map, 0)) {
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

bool CMProtocolCodec::DecodeBodyTaking(QByteArray& frame, qint64 offset, qint64 size, QVariantMap& map,
                                       QString* error)
{
    if (offset < 0 || size < 0 || offset + size > frame.size()) {
        map.clear();
        if (error) {
            *error = QStringLiteral("body outside the frame");
        }
        return false;
    }
    // A buffer of its own is rewritten in place; a shared one is only read.
    char* writable = frame.isDetached() ? frame.data() + offset : nullptr;
    BodyReader reader(frame.constData() + offset, size, writable);
    reader.AllowTaking(qMax<qint64>(TAKE_MIN_BYTES, size / 2));
    if (!reader.ReadMap(map, 0)) {
        map.clear();
        if (error) {
            *error = reader.Error();
        }
        return false;
    }
    if (reader.TakenOffset() >= 0) {
        // The frame's own buffer becomes the byte array: its bytes move to
        // the front (memory already in use, no new block), the rest is cut.
        const qint64 length = reader.TakenLength();
        char* data = frame.data();
        memmove(data, data + offset + reader.TakenOffset(), static_cast<size_t>(length));
        frame.resize(static_cast<int>(length));
        if (reader.TakenNames()) {
            // The rest of the block goes back (names take about half their text).
            frame.squeeze();
            map.insert(reader.TakenKey(), QVariant::fromValue(CMNameList(frame, std::move(reader.TakenNameEnds()))));
        } else {
            map.insert(reader.TakenKey(), QVariant(frame));
        }
        frame = QByteArray();
    }
    return true;
}
