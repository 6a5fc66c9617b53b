#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Value builders shared by the JPEG and TIFF writers. Every value is built
// little-endian, except the private double, which is stored most significant
// byte first.
class ExifValues
{
public:
    static QByteArray TagAndType(quint16 tag, quint16 type);
    static int TypeCode(const QByteArray& tagAndType);

    // Text through the Shift-JIS encoder without header (Latin-1 without the codec).
    static QByteArray ShiftJisBytes(const QString& text);
    // ShiftJisBytes; ASCII adds one NUL.
    static QByteArray StringToBytes(const QByteArray& tagAndType, const QString& text);
    static QByteArray DoubleToBytes(const QByteArray& tagAndType, double value);
    // The 8 IEEE-754 bytes of a double, most significant byte first.
    static QByteArray DoubleBytes(double value);
    static QByteArray RationalToBytes(const QByteArray& tagAndType, int numerator, int denominator);

    // "UNICODE\0" followed by the comment as UTF-16 little-endian, no byte-order mark.
    static QByteArray UserCommentBytes(const QString& comment);
    // "yyyy:MM:dd hh:mm:ss" and a NUL (20 bytes).
    static QByteArray DateTimeBytes(const QDateTime& time);

    // Exposure time in microseconds as a reduced fraction of seconds; false for t <= 0.
    static bool ExposureTimeFraction(int microseconds, int& numerator, int& denominator);
    // Compensation step k (k/6 EV) as a reduced fraction; false outside -6..6.
    static bool ExposureBiasFraction(int step, int& numerator, int& denominator);

    static QByteArray Short4(int value);

    // `dataOffset` as 4 little-endian bytes; afterwards it grows by `size`.
    static QByteArray OffsetBytes(int& dataOffset, int size);
    // One 12-byte IFD entry: tag-and-type, count, then the value filled up to 4
    // bytes, or for a longer value OffsetBytes(dataOffset, value size).
    static QByteArray MakeEntry(const QByteArray& tagAndType, int count, QByteArray value, bool littleEndian,
                                int& dataOffset);

    // A file's creation time (its status change time where the file system
    // keeps none) as "yyyy:MM:dd hh:mm:ss".
    static QString FileTimeText(const QString& path);
};
