/*
 * Wraps the raw bytes of one 12-byte directory entry together with the block's byte order, and
 * reads its fields from them: tag, type, count and the 4-byte value field. The value is either in
 * that field or at the offset it holds, depending on DataSize; ValueBytes and BoundedValue choose
 * between the two, the latter with a size limit and a reason. Static helpers decode text values:
 * trimming at a NUL, matching the maker's name through Shift-JIS, and decoding a UserComment by
 * its 8-byte character code.
 */
#include "exif/ExifEntry.h"

#include "exif/ExifBytes.h"
#include "exif/ExifTags.h"

#include <QIODevice>
#include <QTextCodec>

// bytes may be shorter than 12 at the end of a region; IsComplete reports that, and the field
// readers then return shorter arrays or -1.
ExifEntry::ExifEntry(const QByteArray& bytes, bool littleEndian)
    : m_Bytes(bytes)
    , m_LittleEndian(littleEndian)
{
}

bool ExifEntry::IsComplete() const
{
    return m_Bytes.size() >= 12;
}

QByteArray ExifEntry::Tag() const
{
    return m_Bytes.mid(0, 2);
}

QByteArray ExifEntry::Type() const
{
    return m_Bytes.mid(2, 2);
}

QByteArray ExifEntry::CountBytes() const
{
    return m_Bytes.mid(4, 4);
}

QByteArray ExifEntry::ValueField() const
{
    return m_Bytes.mid(8, 4);
}

bool ExifEntry::Is(quint16 tag) const
{
    return ExifBytes::CodeMatches(Tag(), tag);
}

bool ExifEntry::IsInOrder(quint16 tag) const
{
    return ExifBytes::CodeMatchesInOrder(Tag(), tag, m_LittleEndian);
}

// -1 when the entry is too short for its type field.
int ExifEntry::TypeCode() const
{
    return static_cast<int>(ExifBytes::ReadUnsigned(m_Bytes, 2, 2, m_LittleEndian));
}

qint64 ExifEntry::Count() const
{
    return ExifBytes::ReadUnsigned(m_Bytes, 4, 4, m_LittleEndian);
}

qint64 ExifEntry::DataSize() const
{
    return ExifBytes::GetDataSize(Type(), CountBytes(), m_LittleEndian);
}

qint64 ExifEntry::PointedOffset() const
{
    // For a value larger than 4 bytes the field holds its offset; for 1 to 4 bytes the value
    // itself is read, e.g. a single SHORT gives 2 bytes and a single LONG 4. An unknown type gives
    // size 0 and so 0.
    const qint64 size = DataSize();
    if (size > 4)
    {
        return Offset4();
    }
    if (size < 1)
    {
        return 0;
    }
    return ExifBytes::ReadUnsigned(m_Bytes, 8, static_cast<int>(size), m_LittleEndian);
}

qint64 ExifEntry::Offset4() const
{
    return ExifBytes::ReadUnsigned(m_Bytes, 8, 4, m_LittleEndian);
}

// Only a single SHORT or LONG gives a value; any other count or type gives -1.
qint64 ExifEntry::UnsignedValue() const
{
    if (Count() != 1)
    {
        return -1;
    }
    switch (TypeCode())
    {
    case ExifType::Short:
        return ExifBytes::ReadUnsigned(m_Bytes, 8, 2, m_LittleEndian);
    case ExifType::Long:
        return ExifBytes::ReadUnsigned(m_Bytes, 8, 4, m_LittleEndian);
    default:
        return -1;
    }
}

QByteArray ExifEntry::ValueBytes(QIODevice* device, qint64 base, qint64 length) const
{
    if (length <= 0)
    {
        return QByteArray();
    }
    const qint64 size = DataSize();
    // Inline values are cut to at most 4 bytes, whatever length asks for.
    if (size <= 4)
    {
        return ValueField().left(static_cast<int>(qMin<qint64>(length, 4)));
    }
    const qint64 offset = Offset4();
    if (offset < 0)
    {
        return QByteArray();
    }
    // Only ReadAt's clamping to the device applies here; BoundedValue is the form with a limit.
    return ExifBytes::ReadAt(device, base + offset, length);
}

bool ExifEntry::BoundedValue(QIODevice* device, qint64 base, qint64 length, qint64 limit,
                             const QString& container, QByteArray& value, QString& reason) const
{
    value.clear();
    // A zero or negative length succeeds with an empty value.
    if (length <= 0)
    {
        return true;
    }
    // An inline value needs no device and no limit check.
    if (DataSize() <= 4)
    {
        value = ValueField().left(static_cast<int>(qMin<qint64>(length, 4)));
        return true;
    }
    const qint64 offset = Offset4();
    if (offset < 0)
    {
        reason = QStringLiteral("has no offset");
        return false;
    }
    return ExifBytes::ReadBounded(device, base + offset, length, limit, container, value, reason);
}

QByteArray ExifEntry::UpToNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

bool ExifEntry::NamesMaker(const QByteArray& make)
{
    QTextCodec* codec = QTextCodec::codecForName("Shift-JIS");
    const QByteArray text = UpToNul(make);
    // Without a Shift-JIS codec the name is read as Latin-1; the match ignores case and may lie
    // anywhere in the text.
    const QString name = codec != nullptr ? codec->toUnicode(text) : QString::fromLatin1(text);
    return name.contains(QLatin1String(ExifLimits::MakerName), Qt::CaseInsensitive);
}

bool ExifEntry::DecodeUserComment(const QByteArray& value, bool littleEndian, QString& text)
{
    if (value.size() < 8)
    {
        return false;
    }
    const QByteArray code = value.left(8);
    // The first 8 bytes name the character set and the rest is the text.
    const QByteArray body = value.mid(8);
    QTextCodec* codec = nullptr;
    if (code == QByteArray::fromHex("554E49434F444500"))
    {
        const bool hasBom = body.size() >= 2
            && ((static_cast<quint8>(body.at(0)) == 0xFF && static_cast<quint8>(body.at(1)) == 0xFE)
                || (static_cast<quint8>(body.at(0)) == 0xFE && static_cast<quint8>(body.at(1)) == 0xFF));
        // A byte-order mark decides; without one the block's own order.
        codec = QTextCodec::codecForName(hasBom ? "UTF-16" : (littleEndian ? "UTF-16LE" : "UTF-16BE"));
    }
    else if (code == QByteArray::fromHex("4153434949000000") || code == QByteArray::fromHex("4A49530000000000"))
    {
        codec = QTextCodec::codecForName("Shift-JIS");
    }
    // An unrecognised character code yields false and leaves text untouched.
    if (codec == nullptr)
    {
        return false;
    }
    // An empty body is still a success, but text keeps whatever it held before.
    if (!body.isEmpty())
    {
        text = codec->toUnicode(body);
    }
    return true;
}
