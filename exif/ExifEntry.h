#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// One 12-byte IFD entry as read from a file, with the bounded reads of its value.
class ExifEntry
{
public:
    ExifEntry(const QByteArray& bytes, bool littleEndian);

    bool IsComplete() const;
    QByteArray Tag() const;
    QByteArray Type() const;
    QByteArray CountBytes() const;
    QByteArray ValueField() const;

    // Tag matched in either byte order.
    bool Is(quint16 tag) const;
    // Tag matched in the file's byte order only.
    bool IsInOrder(quint16 tag) const;
    // Type code in the file's byte order; -1 when unknown.
    int TypeCode() const;

    // Count as an unsigned 32-bit number; -1 when missing.
    qint64 Count() const;
    // Type size times count, 64-bit.
    qint64 DataSize() const;
    // Where the value lies: the 4-byte offset for values longer than 4 bytes,
    // the inline value read with the value size otherwise.
    qint64 PointedOffset() const;
    // The value field read as a 4-byte offset.
    qint64 Offset4() const;
    // SHORT or LONG single value by its type; -1 for any other type or count.
    qint64 UnsignedValue() const;

    // `length` bytes of the value: the value field itself when the value fits in
    // it, else read at base + offset (clamped to the file) with the device
    // returned to where it was.
    QByteArray ValueBytes(QIODevice* device, qint64 base, qint64 length) const;

    // Like ValueBytes, under the bounds of ExifBytes::ReadBounded: a value
    // longer than `limit`, or one that does not end inside the device, is
    // not read and `reason` says why.
    bool BoundedValue(QIODevice* device, qint64 base, qint64 length, qint64 limit, const QString& container,
                      QByteArray& value, QString& reason) const;

    // Text up to the first NUL.
    static QByteArray UpToNul(const QByteArray& bytes);
    // True when the Make bytes name the maker (any case).
    static bool NamesMaker(const QByteArray& make);
    // UserComment: 8-byte character code and text; empty result for an unknown code.
    static bool DecodeUserComment(const QByteArray& value, bool littleEndian, QString& text);

private:
    QByteArray m_Bytes;
    bool m_LittleEndian;
};
