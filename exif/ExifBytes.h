#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;

// Byte-level helpers shared by the EXIF readers, writers and the maker note.
// Everything that reads from a device is clamped to the bytes that remain, so a
// hostile count or offset can never make Qt allocate more than the file holds.
class ExifBytes
{
public:
    // Integer from the first min(count, size) bytes; -100 for an empty array,
    // 0 for a count below 1. Shifts wrap at 32 bits.
    static int BytesToInt(const QByteArray& bytes, int count, bool littleEndian);

    // Unsigned reading of exactly `count` bytes (1 to 4); -1 when fewer exist.
    static qint64 ReadUnsigned(const QByteArray& bytes, int offset, int count, bool littleEndian);

    // Size in bytes of one value of an EXIF type given as its 2 raw bytes (either
    // byte order); 0 for an unknown type.
    static int TypeSize(const QByteArray& type);

    // Type size times the count (count read unsigned in the given order), in 64 bits.
    // An empty count gives -100 times the type size, as the integer reading does.
    static qint64 GetDataSize(const QByteArray& type, const QByteArray& count, bool littleEndian);

    // `length` bytes (1 to 4) of the value, arithmetic shifts.
    static QByteArray IntToBytes(int value, int length, bool littleEndian);

    // Reads up to `length` bytes, never more than remain in the device.
    static QByteArray ReadClamped(QIODevice* device, qint64 length);

    // Unsigned reading of the next `count` bytes (1 to 4) of the device; -1 when
    // fewer remain.
    static qint64 ReadNumber(QIODevice* device, int count, bool littleEndian);

    // Seeks only to a position inside the device (0 .. size).
    static bool SeekChecked(QIODevice* device, qint64 position);

    // Reads `length` bytes at `position` and returns to the position before the
    // call; empty when the position lies outside the device.
    static QByteArray ReadAt(QIODevice* device, qint64 position, qint64 length);

    // Reads the `length` bytes of a value at `position` and returns to the
    // position before the call, only when `length` is at most `limit` and the
    // bytes lie wholly inside the device (`container` names its end in the
    // reason). Otherwise reads nothing, and `reason` says which bound failed.
    static bool ReadBounded(QIODevice* device, qint64 position, qint64 length, qint64 limit,
                            const QString& container, QByteArray& value, QString& reason);

    // Matches two raw bytes against a 16-bit code in either byte order.
    static bool CodeMatches(const QByteArray& twoBytes, quint16 code);

    // Matches two raw bytes against a 16-bit code in the given byte order only.
    static bool CodeMatchesInOrder(const QByteArray& twoBytes, quint16 code, bool littleEndian);

    // Extension change used for the movie and DICOM companions ("IMG.JPG" -> "IMG.avi").
    static QString ReplaceExtension(const QString& fileName, const QString& extension);
};
