/*
 * Low-level byte conversions and guarded device reads that the EXIF code builds on. Integers are
 * packed and unpacked in either byte order with explicit shifts, and failures come back as
 * sentinel values (-1, -100, 0 or an empty array) rather than exceptions. ReadClamped bounds a
 * read by what remains, ReadAt also returns the device to where it was, and ReadBounded adds a
 * size limit and a range check on top, giving either the whole value or a reason.
 */
#include "exif/ExifBytes.h"

#include <QIODevice>
#include <QString>

// The big-endian shift uses count, not the bytes present: bytes 01 02 with count 4 give
// 0x01020000. The modulo wraps shifts for counts above 4.
int ExifBytes::BytesToInt(const QByteArray& bytes, int count, bool littleEndian)
{
    if (bytes.isEmpty())
    {
        return -100;
    }
    if (count < 1)
    {
        return 0;
    }
    const int used = qMin(count, bytes.size());
    quint32 sum = 0;
    for (int i = 0; i < used; ++i)
    {
        const quint32 byte = static_cast<quint8>(bytes.at(i));
        const int shift = littleEndian ? (8 * i) % 32 : (8 * (count - 1 - i)) % 32;
        sum += byte << shift;
    }
    return static_cast<int>(sum);
}

// The result is 64-bit so that -1 cannot collide with a real 4-byte value such as 0xFFFFFFFF.
qint64 ExifBytes::ReadUnsigned(const QByteArray& bytes, int offset, int count, bool littleEndian)
{
    if (offset < 0 || count < 1 || count > 4 || bytes.size() - offset < count)
    {
        return -1;
    }
    quint32 value = 0;
    for (int i = 0; i < count; ++i)
    {
        const quint32 byte = static_cast<quint8>(bytes.at(offset + i));
        value |= littleEndian ? byte << (8 * i) : byte << (8 * (count - 1 - i));
    }
    return static_cast<qint64>(value);
}

// The code is taken from whichever byte is non-zero while the other is zero: bytes 03 00 and 00 03
// both give code 3 and size 2. Two non-zero bytes, or two zero bytes, give size 0.
int ExifBytes::TypeSize(const QByteArray& type)
{
    if (type.size() < 2)
    {
        return 0;
    }
    const quint8 b0 = static_cast<quint8>(type.at(0));
    const quint8 b1 = static_cast<quint8>(type.at(1));
    int code = -1;
    if (b1 == 0)
    {
        code = b0;
    }
    else if (b0 == 0)
    {
        code = b1;
    }
    switch (code)
    {
    case 1: case 2: case 6: case 7:
        return 1;
    case 3: case 8:
        return 2;
    case 4: case 9: case 11:
        return 4;
    case 5: case 10: case 12:
        return 8;
    default:
        return 0;
    }
}

// The count is built in 64 bits, so a 4-byte count of 0xFFFFFFFF times a type size of 8 does not
// overflow. An unknown type makes the product 0.
qint64 ExifBytes::GetDataSize(const QByteArray& type, const QByteArray& count, bool littleEndian)
{
    const qint64 size = TypeSize(type);
    if (count.isEmpty())
    {
        return -100 * size;
    }
    qint64 n = 0;
    const int used = qMin(4, count.size());
    for (int i = 0; i < used; ++i)
    {
        const qint64 byte = static_cast<quint8>(count.at(i));
        n |= littleEndian ? byte << (8 * i) : byte << (8 * (count.size() - 1 - i));
    }
    return size * n;
}

// length is clamped to 0..4; the shift is arithmetic, so -1 with length 2 gives FF FF.
QByteArray ExifBytes::IntToBytes(int value, int length, bool littleEndian)
{
    QByteArray bytes;
    length = qBound(0, length, 4);
    bytes.reserve(length);
    for (int i = 0; i < length; ++i)
    {
        const int shift = littleEndian ? 8 * i : 8 * (length - 1 - i);
        bytes.append(static_cast<char>((value >> shift) & 0xFF));
    }
    return bytes;
}

// The read is capped at size minus position, so a huge length cannot make Qt allocate more than
// the device holds.
QByteArray ExifBytes::ReadClamped(QIODevice* device, qint64 length)
{
    if (device == nullptr || length <= 0)
    {
        return QByteArray();
    }
    const qint64 remaining = device->size() - device->pos();
    if (remaining <= 0)
    {
        return QByteArray();
    }
    return device->read(qMin(length, remaining));
}

// A short read leaves fewer than count bytes, which ReadUnsigned turns into -1.
qint64 ExifBytes::ReadNumber(QIODevice* device, int count, bool littleEndian)
{
    return ReadUnsigned(ReadClamped(device, count), 0, count, littleEndian);
}

bool ExifBytes::SeekChecked(QIODevice* device, qint64 position)
{
    // position equal to size is accepted: it is the end of the device, where a later read yields
    // nothing.
    if (device == nullptr || position < 0 || position > device->size())
    {
        return false;
    }
    return device->seek(position);
}

QByteArray ExifBytes::ReadAt(QIODevice* device, qint64 position, qint64 length)
{
    if (device == nullptr)
    {
        return QByteArray();
    }
    // The old position is restored even when the seek fails, so callers walking entries in
    // sequence keep their place.
    const qint64 back = device->pos();
    QByteArray data;
    if (SeekChecked(device, position))
    {
        data = ReadClamped(device, length);
    }
    device->seek(back);
    return data;
}

bool ExifBytes::ReadBounded(QIODevice* device, qint64 position, qint64 length, qint64 limit,
                            const QString& container, QByteArray& value, QString& reason)
{
    value.clear();
    if (device == nullptr)
    {
        reason = QStringLiteral("has no file to come from");
        return false;
    }
    // Checked before touching the device, so an oversized length never reaches a read.
    if (length < 0 || length > limit)
    {
        reason = QStringLiteral("of %1 bytes exceeds the limit of %2 bytes").arg(length).arg(limit);
        return false;
    }
    const qint64 end = device->size();
    // Written as a subtraction so that position plus length cannot overflow.
    if (position < 0 || position > end || length > end - position)
    {
        reason = QStringLiteral("of %1 bytes at file offset %2 does not end inside %3 (%4 bytes)")
                     .arg(length)
                     .arg(position)
                     .arg(container)
                     .arg(end);
        return false;
    }
    value = ReadAt(device, position, length);
    // A device that returns fewer bytes than checked for still fails, and no partial value is left
    // behind.
    if (value.size() != length)
    {
        reason = QStringLiteral("of %1 bytes at file offset %2 could not be read").arg(length).arg(position);
        value.clear();
        return false;
    }
    return true;
}

// Either byte order matches, so a tag is found whatever order the block declares;
// CodeMatchesInOrder is the strict form.
bool ExifBytes::CodeMatches(const QByteArray& twoBytes, quint16 code)
{
    return CodeMatchesInOrder(twoBytes, code, true) || CodeMatchesInOrder(twoBytes, code, false);
}

bool ExifBytes::CodeMatchesInOrder(const QByteArray& twoBytes, quint16 code, bool littleEndian)
{
    if (twoBytes.size() < 2)
    {
        return false;
    }
    const quint8 lo = static_cast<quint8>(code & 0xFF);
    const quint8 hi = static_cast<quint8>(code >> 8);
    const quint8 b0 = static_cast<quint8>(twoBytes.at(0));
    const quint8 b1 = static_cast<quint8>(twoBytes.at(1));
    return littleEndian ? (b0 == lo && b1 == hi) : (b0 == hi && b1 == lo);
}

QString ExifBytes::ReplaceExtension(const QString& fileName, const QString& extension)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
    {
        return fileName + extension;
    }
    return fileName.left(dot) + extension;
}
