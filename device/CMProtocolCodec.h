#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

// Byte layout of the control protocol: keyed-map bodies in data-stream
// version 7 and the 32-byte frame header. Decoding never trusts a count or a
// length from the peer: each is checked against the bytes that remain before
// anything is allocated.
class CMProtocolCodec
{
public:
    // Size of a frame header: "KX-M9", the body size, "kx-m9".
    static constexpr int HEADER_LENGTH = 32;
    // Largest body accepted on the control connection (whole TIFF downloads fit).
    static constexpr qint32 MAX_BODY_SIZE = 256 * 1024 * 1024;
    // Value type ids of data-stream version 7 that the reader accepts. The
    // unit may write any of them; the fields convert as QVariant does.
    static constexpr quint32 TYPE_INVALID = 0;
    static constexpr quint32 TYPE_BOOL = 1;
    static constexpr quint32 TYPE_INT = 2;
    static constexpr quint32 TYPE_UINT = 3;
    static constexpr quint32 TYPE_LONG_LONG = 4;
    static constexpr quint32 TYPE_ULONG_LONG = 5;
    static constexpr quint32 TYPE_DOUBLE = 6;
    static constexpr quint32 TYPE_CHAR = 7;   // QChar
    static constexpr quint32 TYPE_MAP = 8;
    static constexpr quint32 TYPE_LIST = 9;
    static constexpr quint32 TYPE_STRING = 10;
    static constexpr quint32 TYPE_STRING_LIST = 11;
    static constexpr quint32 TYPE_BYTE_ARRAY = 12;
    static constexpr quint32 TYPE_DATE = 14;
    static constexpr quint32 TYPE_TIME = 15;
    static constexpr quint32 TYPE_DATE_TIME = 16;
    // Version 7 numbers these 97 above their Qt 5 ids.
    static constexpr quint32 TYPE_SHORT = 130;
    static constexpr quint32 TYPE_CHAR8 = 131;   // char
    static constexpr quint32 TYPE_USHORT = 133;
    static constexpr quint32 TYPE_UCHAR = 134;
    static constexpr quint32 TYPE_FLOAT = 135;
    static constexpr quint32 TYPE_SCHAR = 137;

    // Maps and lists inside the body nest at most this deep.
    static constexpr int MAX_NESTING = 4;
    // Map entries and list items of one body, all levels together.
    static constexpr int MAX_TOTAL_ENTRIES = 1 << 20;

    enum EN_HEADER_RESULT
    {
        HEADER_OK = 0,
        HEADER_UPPER_ID_ERROR,
        HEADER_SIZE_ERROR,
        HEADER_LOWER_ID_ERROR,
    };

    // Time stamp text "yyyy/MM/dd hh:mm:ss.zzz".
    static QString StampText(const QDateTime& time);

    // Serialises a map (entry count, entries from the largest key down).
    // With room for reserve bytes made first, a body no larger is written
    // in place, leaving no partial copies behind in freed memory.
    static QByteArray EncodeBody(const QVariantMap& map, int reserve = 0);
    // Header for a body of the given size.
    static QByteArray EncodeHeader(qint32 bodySize);
    // Header followed by the body.
    static QByteArray EncodeFrame(const QByteArray& body);
    // Length of a serialised header, measured with the data stream.
    static int MeasureHeaderLength();
    // The 14 bytes that open every frame ("KX-M9" as a data-stream text).
    static const QByteArray& UpperIdBytes();

    // Checks the HEADER_LENGTH bytes at data and yields the body size.
    static EN_HEADER_RESULT DecodeHeader(const char* data, qint32& bodySize);

    // Decodes one keyed map from size bytes. On failure the map is empty,
    // the result false and error (when given) says why. Bytes after the map
    // are ignored.
    static bool DecodeBody(const char* data, qint64 size, QVariantMap& map, QString* error = nullptr);
    static bool DecodeBody(const QByteArray& body, QVariantMap& map, QString* error = nullptr);
    // Least size of a byte array that DecodeBodyTaking leaves in its frame.
    static constexpr qint64 TAKE_MIN_BYTES = 1024 * 1024;
    // As DecodeBody, for the body at offset in frame. The first byte array
    // of the top map that holds at least half the body (and TAKE_MIN_BYTES)
    // is not copied: frame's own buffer becomes it and frame is left empty.
    // A text list of the top map met before it is taken the same way, when
    // frame's buffer is its own: its names are rewritten in their place as
    // a CMNameList (about half the text's bytes), so that a listing never
    // lies in memory both as the body and as strings. Otherwise frame is
    // left as it is (a failed decode may have rewritten it).
    static bool DecodeBodyTaking(QByteArray& frame, qint64 offset, qint64 size, QVariantMap& map,
                                 QString* error = nullptr);
};
