/*
 * Builds the byte forms of EXIF values and 12-byte IFD entries for the writers. Type checks read
 * the type code from a 4-byte tag-and-type block. Values are encoded little-endian, except in
 * DoubleBytes, which is most significant byte first. MakeEntry either pads a value of up to 4
 * bytes into the entry, or writes an offset and advances the caller's running data offset by the
 * value's size.
 */
#include "exif/ExifValues.h"

#include "exif/ExifBytes.h"
#include "exif/ExifTags.h"

#include <QFileInfo>
#include <QLocale>
#include <QTextCodec>

#include <cstdlib>
#include <cstring>

namespace
{
// This is Euclid's algorithm on absolute values; Gcd(0, n) is |n|.
int Gcd(int a, int b)
{
    a = std::abs(a);
    b = std::abs(b);
    while (b != 0)
    {
        const int r = a % b;
        a = b;
        b = r;
    }
    return a;
}
}  // namespace

QByteArray ExifValues::TagAndType(quint16 tag, quint16 type)
{
    QByteArray bytes(4, '\0');
    // Tag and type are laid out low byte first, so tag 0x9286 gives the bytes 86 92.
    bytes[0] = static_cast<char>(tag & 0xFF);
    bytes[1] = static_cast<char>(tag >> 8);
    bytes[2] = static_cast<char>(type & 0xFF);
    bytes[3] = static_cast<char>(type >> 8);
    return bytes;
}

int ExifValues::TypeCode(const QByteArray& tagAndType)
{
    if (tagAndType.size() < 4)
    {
        return -1;
    }
    const quint8 b2 = static_cast<quint8>(tagAndType.at(2));
    const quint8 b3 = static_cast<quint8>(tagAndType.at(3));
    // Either byte order: 05 00 or 00 05.
    return b3 == 0 ? b2 : (b2 == 0 ? b3 : -1);
}

QByteArray ExifValues::ShiftJisBytes(const QString& text)
{
    QTextCodec* codec = QTextCodec::codecForName("Shift-JIS");
    if (codec == nullptr)
    {
        // Without a Shift-JIS codec, the text falls back to Latin-1.
        return text.toLatin1();
    }
    QTextEncoder encoder(codec, QTextCodec::IgnoreHeader);
    return encoder.fromUnicode(text);
}

QByteArray ExifValues::StringToBytes(const QByteArray& tagAndType, const QString& text)
{
    QByteArray bytes = ShiftJisBytes(text);
    if (TypeCode(tagAndType) == ExifType::Ascii)
    {
        // Only ASCII-typed values get a terminating NUL, which then counts in their size.
        bytes.append('\0');
    }
    return bytes;
}

QByteArray ExifValues::DoubleToBytes(const QByteArray& tagAndType, double value)
{
    if (TypeCode(tagAndType) != ExifType::Double)
    {
        return QByteArray();
    }
    return DoubleBytes(value);
}

QByteArray ExifValues::DoubleBytes(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    QByteArray bytes;
    // Bytes go most significant first, so 1.0 becomes 3F F0 00 00 00 00 00 00.
    for (int i = 7; i >= 0; --i)
    {
        bytes.append(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    return bytes;
}

QByteArray ExifValues::RationalToBytes(const QByteArray& tagAndType, int numerator, int denominator)
{
    const int type = TypeCode(tagAndType);
    if (type != ExifType::Rational && type != ExifType::SRational)
    {
        return QByteArray();
    }
    // Both halves are 4-byte little-endian, whatever the target file's order.
    return ExifBytes::IntToBytes(numerator, 4, true) + ExifBytes::IntToBytes(denominator, 4, true);
}

QByteArray ExifValues::UserCommentBytes(const QString& comment)
{
    QByteArray text;
    QTextCodec* codec = QTextCodec::codecForName("UTF-16LE");
    if (codec != nullptr)
    {
        QTextEncoder encoder(codec, QTextCodec::IgnoreHeader);
        text = encoder.fromUnicode(comment);
    }
    // The 8-byte character code comes before the UTF-16LE text; with no codec, only the code is
    // returned.
    return QByteArray::fromHex("554E49434F444500") + text;
}

QByteArray ExifValues::DateTimeBytes(const QDateTime& time)
{
    return StringToBytes(TagAndType(ExifTag::DateTime, ExifType::Ascii),
                         QLocale::c().toString(time, QStringLiteral("yyyy:MM:dd hh:mm:ss")));
}

bool ExifValues::ExposureTimeFraction(int microseconds, int& numerator, int& denominator)
{
    if (microseconds <= 0)
    {
        return false;
    }
    // For example, 2000 microseconds has gcd 2000 with 1000000, which gives 1/500.
    const int g = Gcd(1000000, microseconds);
    numerator = microseconds / g;
    denominator = 1000000 / g;
    return true;
}

bool ExifValues::ExposureBiasFraction(int step, int& numerator, int& denominator)
{
    if (step < -6 || step > 6)
    {
        return false;
    }
    if (step == 0)
    {
        numerator = 0;
        denominator = 1;
        return true;
    }
    // Steps are sixths, reduced: step 3 gives 1/2, step -4 gives -2/3 and step 6 gives 1/1.
    const int g = Gcd(step, 6);
    numerator = step / g;
    denominator = 6 / g;
    return true;
}

QByteArray ExifValues::Short4(int value)
{
    // A SHORT fills the low two bytes of the 4-byte value field, followed by two zero bytes.
    return ExifBytes::IntToBytes(value, 2, true) + QByteArray(2, '\0');
}

QByteArray ExifValues::OffsetBytes(int& dataOffset, int size)
{
    const QByteArray bytes = ExifBytes::IntToBytes(dataOffset, 4, true);
    // The caller's offset moves past this value, so the next out-of-line value lands right after
    // it.
    dataOffset += size;
    return bytes;
}

QByteArray ExifValues::MakeEntry(const QByteArray& tagAndType, int count, QByteArray value, bool littleEndian,
                                 int& dataOffset)
{
    QByteArray entry = tagAndType.left(4) + ExifBytes::IntToBytes(count, 4, littleEndian);
    // Tag and type are taken as given, while the count is written in the requested byte order; the
    // data size then decides between inline and out-of-line.
    const qint64 size = ExifBytes::GetDataSize(entry.mid(2, 2), entry.mid(4, 4), littleEndian);
    if (size <= 4)
    {
        // Inline values are cut or zero-padded to exactly 4 bytes.
        value = value.left(4);
        value.append(QByteArray(4 - value.size(), '\0'));
        return entry + value;
    }
    return entry + OffsetBytes(dataOffset, static_cast<int>(size));
}

QString ExifValues::FileTimeText(const QString& path)
{
    const QFileInfo info(path);
    const QDateTime birth = info.birthTime();
    // The birth time is used when the file system gives one, else the metadata-change time; an
    // invalid time gives an empty text.
    const QDateTime time = birth.isValid() ? birth : info.metadataChangeTime();
    return time.toString(QStringLiteral("yyyy:MM:dd hh:mm:ss"));
}
