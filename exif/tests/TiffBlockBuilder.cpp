/*
 * Test builder that lays out a TIFF structure byte by byte. Entries are held in the public lists,
 * and Build fixes the layout first: an 8-byte header, IFD0, the Exif IFD, IFD1, then the blob,
 * each IFD followed by its own value area. After that BuildIfd writes each table, turning Ref
 * entries into offsets of those parts. Counts, next offsets and value fields can be overridden, so
 * the same code produces both valid and malformed structures.
 */
#include "TiffBlockBuilder.h"

namespace
{
// Byte size of one element of each TIFF field type; an unknown type gives 0, so EntrySize always
// keeps such an entry's data inline.
int TypeSize(quint16 type)
{
    switch (type)
    {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

TiffBlockBuilder::Entry Value(quint16 tag, quint16 type, quint32 count, const QByteArray& data)
{
    TiffBlockBuilder::Entry e;
    e.tag = tag;
    e.type = type;
    e.count = count;
    e.data = data;
    return e;
}
}  // namespace

TiffBlockBuilder::TiffBlockBuilder(bool littleEndian)
    : m_LittleEndian(littleEndian)
{
}

bool TiffBlockBuilder::LittleEndian() const
{
    return m_LittleEndian;
}

QByteArray TiffBlockBuilder::U16(quint32 value) const
{
    QByteArray b(2, '\0');
    // Byte placement follows the chosen order, e.g. 0x1234 becomes 34 12 little-endian and 12 34
    // big-endian.
    b[m_LittleEndian ? 0 : 1] = static_cast<char>(value & 0xFF);
    b[m_LittleEndian ? 1 : 0] = static_cast<char>((value >> 8) & 0xFF);
    return b;
}

QByteArray TiffBlockBuilder::U32(quint32 value) const
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
    {
        b[m_LittleEndian ? i : 3 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return b;
}

TiffBlockBuilder::Entry TiffBlockBuilder::Ascii(quint16 tag, const QByteArray& text) const
{
    // The count includes the terminator, so "AB" gives count 3 and a 3-byte value stored inline.
    const QByteArray data = text + QByteArray(1, '\0');
    return Value(tag, 2, static_cast<quint32>(data.size()), data);
}

TiffBlockBuilder::Entry TiffBlockBuilder::Short(quint16 tag, quint16 value) const
{
    return Value(tag, 3, 1, U16(value));
}

TiffBlockBuilder::Entry TiffBlockBuilder::Long(quint16 tag, quint32 value) const
{
    return Value(tag, 4, 1, U32(value));
}

TiffBlockBuilder::Entry TiffBlockBuilder::Rational(quint16 tag, quint32 numerator, quint32 denominator) const
{
    return Value(tag, 5, 1, U32(numerator) + U32(denominator));
}

TiffBlockBuilder::Entry TiffBlockBuilder::SRational(quint16 tag, qint32 numerator, qint32 denominator) const
{
    // The casts keep the two's-complement bits, so -1 is written as FFFFFFFF in either byte order.
    Entry e = Rational(tag, static_cast<quint32>(numerator), static_cast<quint32>(denominator));
    e.type = 10;
    return e;
}

TiffBlockBuilder::Entry TiffBlockBuilder::Undefined(quint16 tag, const QByteArray& bytes) const
{
    return Value(tag, 7, static_cast<quint32>(bytes.size()), bytes);
}

TiffBlockBuilder::Entry TiffBlockBuilder::Pointer(quint16 tag, Ref ref, qint64 add) const
{
    // No data: BuildIfd writes the target's offset plus `add` in the value field once Build has
    // set the part offsets.
    Entry e = Value(tag, 4, 1, QByteArray());
    e.ref = ref;
    e.addToRef = add;
    return e;
}

TiffBlockBuilder::Entry TiffBlockBuilder::Raw(quint16 tag, quint16 type, quint32 count, const QByteArray& field) const
{
    Entry e;
    e.tag = tag;
    e.type = type;
    e.count = count;
    e.ref = Ref::Raw;
    // The field is cut or zero-padded to exactly 4 bytes, and nothing goes to the value area
    // whatever count and type claim.
    e.field = field.left(4);
    e.field.append(QByteArray(4 - e.field.size(), '\0'));
    return e;
}

qint64 TiffBlockBuilder::EntrySize(const Entry& entry) const
{
    if (entry.ref != Ref::None)
    {
        return 0;
    }
    // The decision to go out of line comes from count times type size, but the bytes placed are
    // `data`, so a count that disagrees with the data changes only where the data goes. E.g. ASCII
    // "Canon" has count 6, 6 > 4, so 6 bytes are placed out of line.
    const qint64 size = static_cast<qint64>(entry.count) * TypeSize(entry.type);
    return size > 4 ? entry.data.size() : 0;
}

qint64 TiffBlockBuilder::IfdSize(const QList<Entry>& entries) const
{
    // 2 bytes of count, 12 per entry and 4 of next offset; e.g. three entries, one of them a
    // rational, take 2 + 36 + 4 + 8 = 50 bytes.
    qint64 size = 2 + 12LL * entries.size() + 4;
    for (const Entry& e : entries)
    {
        size += EntrySize(e);
    }
    return size;
}

QByteArray TiffBlockBuilder::BuildIfd(const QList<Entry>& entries, qint64 at, int countOverride, quint32 next) const
{
    // An overridden count only changes the number written; the table still holds every entry.
    QByteArray head = U16(static_cast<quint32>(countOverride >= 0 ? countOverride : entries.size()));
    QByteArray values;
    // Out-of-line values start right after this IFD's table and follow in entry order.
    qint64 valueAt = at + 2 + 12LL * entries.size() + 4;
    for (const Entry& e : entries)
    {
        head += U16(e.tag) + U16(e.type) + U32(e.count);
        switch (e.ref)
        {
        case Ref::Raw:
            head += e.field;
            break;
        case Ref::ExifIfd:
            head += U32(static_cast<quint32>(m_Exif + e.addToRef));
            break;
        case Ref::Ifd1:
            head += U32(static_cast<quint32>(m_Ifd1 + e.addToRef));
            break;
        case Ref::Blob:
            head += U32(static_cast<quint32>(m_Blob + e.addToRef));
            break;
        case Ref::None:
            if (EntrySize(e) > 0)
            {
                head += U32(static_cast<quint32>(valueAt));
                values += e.data;
                valueAt += e.data.size();
            }
            else
            {
                // Inline data is left-justified and zero-padded to the 4-byte field.
                QByteArray field = e.data.left(4);
                field.append(QByteArray(4 - field.size(), '\0'));
                head += field;
            }
            break;
        }
    }
    head += U32(next);
    return head + values;
}

QByteArray TiffBlockBuilder::Build()
{
    m_Ifd0 = 8;
    qint64 position = m_Ifd0 + IfdSize(ifd0);
    // Offsets are set before any bytes are written, because IFD0's pointer entries refer to parts
    // placed after it. An empty part gets offset 0 and takes no room.
    m_Exif = exif.isEmpty() ? 0 : position;
    position += exif.isEmpty() ? 0 : IfdSize(exif);
    m_Ifd1 = ifd1.isEmpty() ? 0 : position;
    position += ifd1.isEmpty() ? 0 : IfdSize(ifd1);
    m_Blob = position;

    QByteArray out = (m_LittleEndian ? QByteArray("II") : QByteArray("MM")) + U16(42) + U32(8);
    // With no IFD1, m_Ifd1 is 0, which ends the IFD chain after IFD0.
    const quint32 next = overrideNext ? nextOverride : static_cast<quint32>(m_Ifd1);
    out += BuildIfd(ifd0, m_Ifd0, ifd0CountOverride, next);
    if (!exif.isEmpty())
    {
        out += BuildIfd(exif, m_Exif, exifCountOverride, 0);
    }
    if (!ifd1.isEmpty())
    {
        out += BuildIfd(ifd1, m_Ifd1, ifd1CountOverride, 0);
    }
    out += blob;
    return out;
}

// These are -1 until Build has run.
qint64 TiffBlockBuilder::Ifd0Offset() const { return m_Ifd0; }
qint64 TiffBlockBuilder::ExifOffset() const { return m_Exif; }
qint64 TiffBlockBuilder::Ifd1Offset() const { return m_Ifd1; }
qint64 TiffBlockBuilder::BlobOffset() const { return m_Blob; }

QByteArray TiffBlockBuilder::WrapJpeg(const QByteArray& tiff, bool jfifFirst, const QByteArray& rest)
{
    QByteArray out = QByteArray::fromHex("FFD8");
    if (jfifFirst)
    {
        out += QByteArray::fromHex("FFE000104A46494600010100000100010000");
    }
    // The length counts its own 2 bytes and the 6 bytes of "Exif\0\0"; it is capped at 0xFFFF, so
    // above 65527 bytes of TIFF the stated length is smaller than the payload written.
    const int length = qMin(8 + tiff.size(), 0xFFFF);
    out += QByteArray::fromHex("FFE1");
    // Segment lengths are big-endian whatever byte order the TIFF uses.
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
    out += QByteArray("Exif", 4) + QByteArray(2, '\0');
    out += tiff;
    out += rest;
    return out;
}
