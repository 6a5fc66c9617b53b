/*
 * Packs a list of strings into one byte block and an array of end offsets, the top bit of each end
 * marking a name held as UTF-16 units. The list constructor encodes each name in place into room
 * sized for its UTF-16 form, then trims the block to what was written. at() decodes one name from
 * its end and the one before it. Register performs its registration once per process, and both
 * constructors call it.
 */
#include "device/CMNameList.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace
{
// Form of a name that is not all ASCII: UTF-8 when it carries the name
// exactly and is no longer than the UTF-16 units, else the units.
int EncodeWide(const ushort* units, int size, char* out, bool* wide)
{
    // A view of the units, not a copy; the round-trip test below rejects units that UTF-8 would
    // not give back unchanged.
    const QString view = QString::fromRawData(reinterpret_cast<const QChar*>(units), size);
    const QByteArray utf8 = view.toUtf8();
    // Example: "é" is one unit and two UTF-8 bytes, within 2 * 1, so it stays UTF-8; a CJK
    // character takes three UTF-8 bytes against two, so it goes wide.
    if (utf8.size() <= 2 * size && QString::fromUtf8(utf8) == view) {
        std::memcpy(out, utf8.constData(), size_t(utf8.size()));
        *wide = false;
        return utf8.size();
    }
    // memmove, since out may overlap units when encoding in place.
    std::memmove(out, units, size_t(size) * 2);
    *wide = true;
    return 2 * size;
}
}  // namespace

CMNameList::CMNameList(const QStringList& names)
{
    Register();
    qint64 units = 0;
    for (const QString& name : names) {
        units += name.size();
    }
    // Two bytes per unit is the most any name takes; the cap keeps the int cast from overflowing.
    m_Bytes.reserve(int(qMin<qint64>(units * 2, std::numeric_limits<int>::max() / 2)));
    m_Ends.reserve(names.size());
    for (const QString& name : names) {
        const int at = m_Bytes.size();
        // Room for the wide form, the most Encode writes; it is cut back to the written size next.
        m_Bytes.resize(at + 2 * name.size());
        bool wide = false;
        const int written = Encode(name.utf16(), name.size(), m_Bytes.data() + at, &wide);
        m_Bytes.resize(at + written);
        // Ends are running offsets: "ab" then "é" give ends 2 and 4, neither with WIDE.
        m_Ends.append(quint32(m_Bytes.size()) | (wide ? WIDE : 0u));
    }
    m_Bytes.squeeze();
}

CMNameList::CMNameList(QByteArray bytes, QVector<quint32> ends)
    : m_Bytes(std::move(bytes))
    , m_Ends(std::move(ends))
{
    Register();
}

QString CMNameList::at(int i) const
{
    if (i < 0 || i >= m_Ends.size()) {
        return QString();
    }
    const quint32 begin = i == 0 ? 0u : (m_Ends.at(i - 1) & ~WIDE);
    const quint32 end = m_Ends.at(i) & ~WIDE;
    // Ends passed to the byte-and-ends constructor are not checked there; one out of order or past
    // the block yields an empty string here.
    if (end < begin || end > quint32(m_Bytes.size())) {
        return QString();
    }
    const char* data = m_Bytes.constData() + begin;
    const int length = int(end - begin);
    if (m_Ends.at(i) & WIDE) {
        // An odd byte count drops its last byte.
        QString text(length / 2, Qt::Uninitialized);
        std::memcpy(text.data(), data, size_t(text.size()) * 2);
        return text;
    }
    return QString::fromUtf8(data, length);
}

QStringList CMNameList::ToStringList() const
{
    QStringList names;
    names.reserve(size());
    for (int i = 0; i < size(); ++i) {
        names.append(at(i));
    }
    return names;
}

int CMNameList::Encode(const ushort* units, int size, char* out, bool* wide)
{
    for (int i = 0; i < size; ++i) {
        if (units[i] >= 0x80) {
            return EncodeWide(units, size, out, wide);
        }
    }
    // Forward, a byte for each unit: never past a unit not yet read.
    for (int i = 0; i < size; ++i) {
        out[i] = char(units[i]);
    }
    *wide = false;
    return size;
}

int CMNameList::EncodeBigEndian(const uchar* units, int size, char* out, bool* wide)
{
    bool ascii = true;
    for (int i = 0; i < size && ascii; ++i) {
        // ASCII in big-endian order means a zero high byte and a low byte below 0x80.
        ascii = units[2 * i] == 0 && units[2 * i + 1] < 0x80;
    }
    if (ascii) {
        for (int i = 0; i < size; ++i) {
            out[i] = char(units[2 * i + 1]);
        }
        *wide = false;
        return size;
    }
    // Swapped into a separate buffer, so EncodeWide reads host-order units that do not overlap
    // out.
    QVector<ushort> host(size);
    for (int i = 0; i < size; ++i) {
        host[i] = qFromBigEndian<quint16>(units + 2 * i);
    }
    return EncodeWide(host.constData(), size, out, wide);
}

void CMNameList::Register()
{
    // A function-local static runs its initializer once, even with calls from several threads.
    static const bool registered = [] {
        qRegisterMetaType<CMNameList>("CMNameList");
        QMetaType::registerConverter<CMNameList, QStringList>(&CMNameList::ToStringList);
        return true;
    }();
    Q_UNUSED(registered);
}
