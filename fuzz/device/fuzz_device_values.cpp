// Value reader against Qt's own data stream. Even first byte: the rest drives
// a generator of a keyed map that Qt writes (bounded sizes), optionally cut
// short. Odd first byte: the rest is a body as it came. Whatever our reader
// accepts, Qt's reader must read to the same values; a well-formed map that
// ours refuses must break one of its limits.
#include "device/CMProtocolCodec.h"

#include <QDataStream>
#include <QDate>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Sequential reader over the fuzz bytes: once they run out, Byte returns 0 instead of reading
// further, so the generators below still finish and the same input always builds the same map.
class Source
{
public:
    Source(const uint8_t* data, size_t size) : m_p(data), m_Left(size) {}
    bool Empty() const { return m_Left == 0; }
    quint8 Byte()
    {
        if (m_Left == 0) {
            return 0;
        }
        --m_Left;
        return *m_p++;
    }
    // Joins n bytes big-endian: bytes 0x01, 0x02 with n = 2 give 0x0102. A missing byte counts as
    // 0, so a lone 0x01 at the end gives 0x0100.
    quint64 Bytes(int n)
    {
        quint64 value = 0;
        for (int i = 0; i < n; ++i) {
            value = (value << 8) | Byte();
        }
        return value;
    }

private:
    const uint8_t* m_p;
    size_t m_Left;
};

// Bounds on the generated tree: fewer than 8 items per map or list and fewer than 16 characters
// per text. The nodes counter is shared by the whole tree and caps it at 256 entries.
constexpr int MAX_ITEMS = 8;
constexpr int MAX_TEXT = 16;
constexpr int MAX_NODES = 256;

// Kind 0 gives a null string, which is distinct from an empty one. Kind 1 takes each character
// from two bytes, so any 16-bit unit can appear. Kinds 2 to 7 take one byte, so only codes below
// 256 appear.
QString Text(Source& in)
{
    const int kind = in.Byte() % 8;
    if (kind == 0) {
        return QString();
    }
    const int length = in.Byte() % MAX_TEXT;
    QString text(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i) {
        text[i] = QChar(static_cast<ushort>(in.Bytes(kind == 1 ? 2 : 1)));
    }
    return text;
}

QVariant Value(Source& in, int depth, int& nodes);

// Keys come from Text, so repeated keys and null keys can occur. Each entry counts a node before
// its value recurses, so a deep first value can use up the cap and end the loop early.
QVariantMap Map(Source& in, int depth, int& nodes)
{
    QVariantMap map;
    const int count = in.Byte() % MAX_ITEMS;
    for (int i = 0; i < count && nodes < MAX_NODES; ++i) {
        ++nodes;
        map.insert(Text(in), Value(in, depth, nodes));
    }
    return map;
}

QVariant Value(Source& in, int depth, int& nodes)
{
    // Selector 0 to 21. Selector 21 falls to the default branch and nests a map.
    switch (in.Byte() % 22) {
    case 0: return QVariant();
    case 1: return QVariant(in.Byte() % 2 == 1);
    case 2: return QVariant(static_cast<int>(in.Bytes(4)));
    case 3: return QVariant(static_cast<uint>(in.Bytes(4)));
    case 4: return QVariant(static_cast<qlonglong>(in.Bytes(8)));
    case 5: return QVariant(static_cast<qulonglong>(in.Bytes(8)));
    case 6: {
        const quint64 bits = in.Bytes(8);
        double d;
        // The bits are copied as they are, so NaNs, infinities and denormals all reach the codec.
        memcpy(&d, &bits, sizeof d);
        return QVariant(d);
    }
    case 7: {
        const quint32 bits = static_cast<quint32>(in.Bytes(4));
        float f;
        memcpy(&f, &bits, sizeof f);
        return QVariant::fromValue(f);
    }
    case 8: return QVariant::fromValue(static_cast<short>(in.Bytes(2)));
    case 9: return QVariant::fromValue(static_cast<ushort>(in.Bytes(2)));
    case 10: return QVariant::fromValue(static_cast<char>(in.Byte()));
    case 11: return QVariant::fromValue(static_cast<signed char>(in.Byte()));
    case 12: return QVariant::fromValue(static_cast<uchar>(in.Byte()));
    case 13: return QVariant(QChar(static_cast<ushort>(in.Bytes(2))));
    case 14: return QVariant(Text(in));
    case 15: {
        QStringList list;
        const int count = in.Byte() % MAX_ITEMS;
        for (int i = 0; i < count; ++i) {
            list.append(Text(in));
        }
        return QVariant(list);
    }
    case 16: {
        // Length 0 to 63, where 63 means a null array. A length of 0 gives an empty one, so both
        // forms get generated.
        const int length = in.Byte() % 64;
        if (length == 63) {
            return QVariant(QByteArray());
        }
        QByteArray bytes(length, '\0');
        for (int i = 0; i < length; ++i) {
            bytes[i] = static_cast<char>(in.Byte());
        }
        return QVariant(bytes);
    }
    // Three bytes give a Julian day from 0 to 16777215.
    case 17: return QVariant(QDate::fromJulianDay(static_cast<qint64>(in.Bytes(3))));
    // The modulo keeps the value within one day, 0 to 86399999 ms.
    case 18: return QVariant(QTime::fromMSecsSinceStartOfDay(static_cast<int>(in.Bytes(4) % 86400000)));
    case 19: {
        const QDate date = QDate::fromJulianDay(static_cast<qint64>(in.Bytes(3)));
        const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(in.Bytes(4) % 86400000));
        // An odd byte picks UTC, an even one local time.
        return QVariant(QDateTime(date, time, in.Byte() % 2 ? Qt::UTC : Qt::LocalTime));
    }
    case 20: {
        // One level deeper than the reader allows, now and then.
        if (depth > CMProtocolCodec::MAX_NESTING) {
            return QVariant(1);
        }
        QVariantList list;
        const int count = in.Byte() % MAX_ITEMS;
        // The shared node cap is checked per item, so the list can end shorter than count.
        for (int i = 0; i < count && nodes < MAX_NODES; ++i) {
            ++nodes;
            list.append(Value(in, depth + 1, nodes));
        }
        return QVariant(list);
    }
    default:
        if (depth > CMProtocolCodec::MAX_NESTING) {
            return QVariant(2);
        }
        return QVariant(Map(in, depth + 1, nodes));
    }
}

// The version is fixed here and again at the reader below, so both sides use one format.
QByteArray QtWrite(const QVariantMap& map)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << map;
    return out;
}

// Qt's reader keeps every entry of a repeated key; lookups see the last one,
// as with ours. Compare what a lookup sees; a null key and an empty one are
// the same key.
QVariant Canonical(const QVariant& value)
{
    if (value.userType() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QVariantMap out;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            // A null key and an empty key become the same key here. Only the first entry per key
            // is kept, but its value comes from map.value, which is what a lookup returns.
            const QString key = it.key().isNull() ? QString(QLatin1String("")) : it.key();
            if (!out.contains(key)) {
                out.insert(key, Canonical(map.value(it.key())));
            }
        }
        return QVariant(out);
    }
    if (value.userType() == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant& item : value.toList()) {
            out.append(Canonical(item));
        }
        return QVariant(out);
    }
    return value;
}

// Maps are compared by the bytes Qt writes. Equal bit patterns, NaN included, therefore match,
// which a QVariant comparison would not guarantee.
QByteArray Flat(const QVariantMap& map)
{
    return QtWrite(Canonical(QVariant(map)).toMap());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Large inputs are skipped, which bounds both the generated size and the run time.
    if (size < 1 || size > 4096) {
        return 0;
    }
    const bool generate = (data[0] & 1) == 0;
    QByteArray body;
    bool cut = false;
    if (generate) {
        Source in(data + 1, size - 1);
        // A cut byte below 128 leaves the body whole. Otherwise the body keeps (cutAt - 128) %
        // size bytes: cutAt 130 on a 50-byte body keeps 2 bytes.
        const quint8 cutAt = in.Byte();
        int nodes = 0;
        body = QtWrite(Map(in, 0, nodes));
        if (cutAt >= 128 && body.size() > 0) {
            body.truncate((cutAt - 128) % body.size());
            cut = true;
        }
    } else {
        body = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    }

    QVariantMap ours;
    QString error;
    const bool ok = CMProtocolCodec::DecodeBody(body, ours, &error);
    // A refusal must leave the map empty and give a reason.
    if (!ok && (!ours.isEmpty() || error.isEmpty())) {
        abort();
    }
    // Raw bytes go to Qt's reader only once ours has bounded them.
    if (!generate && !ok) {
        return 0;
    }
    QVariantMap qt;
    QDataStream stream(body);
    stream.setVersion(QDataStream::Qt_4_0);
    stream >> qt;
    const bool qtOk = stream.status() == QDataStream::Ok;
    // When ours accepts a body, Qt must read it too, and to the same canonical bytes.
    if (ok) {
        if (!qtOk || Flat(ours) != Flat(qt)) {
            abort();
        }
    } else if (qtOk && !cut && !error.contains(QLatin1String("nesting"))) {
        abort();
    }
    return 0;
}
