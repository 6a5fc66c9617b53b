/*
 * Reads and writes the maker-note directory: a 2-byte entry count, 12-byte entries and the longer
 * values behind them, with offsets counted from the directory's start. Parse matches each entry
 * against the kKnownTags table and copies its value into the ExifMetadata member the row names,
 * while tag 0x0028 sets the block's 0x0100, movie or DICOM flag. MakeData builds the directory
 * from write settings and optional camera parameters, MakeDataFromFileDataBase from a stored
 * record; both go through Directory, which collects entries and long values while MakeEntry hands
 * out offsets from the running m_DataOffset. Every value written is also copied into the metadata
 * block and counted there.
 */
#include "exif/MakerNote.h"

#include "exif/CameraParameters.h"
#include "exif/ExifBytes.h"
#include "exif/ExifMetadata.h"
#include "exif/ExifTags.h"
#include "exif/ExifValues.h"
#include "exif/ExifWriteInfo.h"
#include "exif/FileDataBase.h"


#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// How a recognised entry's value is taken.
enum class ValueForm
{
    Text,      // count bytes at the offset, or the value field when count <= 4
    Prefixed,  // count - 8 bytes behind the 8-byte prefix
    Field,     // the 4-byte value field as it stands
};

// One table row: the tag and type an entry must carry, how its value is taken and the ExifMetadata
// member it is copied into.
struct KnownTag
{
    quint16 tag;
    quint16 type;
    ValueForm form;
    QByteArray ExifMetadata::*field;
};

// Tags the parser recognises, in table order.
const KnownTag kKnownTags[] = {
    {0x0002, ExifType::Ascii, ValueForm::Text, &ExifMetadata::m_MakerNote0002},
    {0x0003, ExifType::Ascii, ValueForm::Text, &ExifMetadata::m_MakerNote0003},
    {0x0004, ExifType::Byte, ValueForm::Field, &ExifMetadata::m_MakerNote0004},
    {0x0005, ExifType::Undefined, ValueForm::Prefixed, &ExifMetadata::m_MakerNote0005},
    {0x0006, ExifType::Byte, ValueForm::Field, &ExifMetadata::m_MakerNote0006},
    {0x0007, ExifType::Undefined, ValueForm::Prefixed, &ExifMetadata::m_MakerNote0007},
    {0x000A, ExifType::Byte, ValueForm::Field, &ExifMetadata::m_MakerNote000A},
    {0x000B, ExifType::Byte, ValueForm::Field, &ExifMetadata::m_MakerNote000B},
    {0x000C, ExifType::Long, ValueForm::Field, &ExifMetadata::m_MakerNote000C},
    {0x000D, ExifType::SLong, ValueForm::Field, &ExifMetadata::m_MakerNote000D},
    {0x000E, ExifType::Short, ValueForm::Field, &ExifMetadata::m_MakerNote000E},
    {0x000F, ExifType::Byte, ValueForm::Field, &ExifMetadata::m_MakerNote000F},
    {0x0010, ExifType::Byte, ValueForm::Field, &ExifMetadata::m_MakerNote0010},
    {0x0011, ExifType::Short, ValueForm::Field, &ExifMetadata::m_MakerNote0011},
    {0x0012, ExifType::Short, ValueForm::Field, &ExifMetadata::m_MakerNote0012},
    {0x0013, ExifType::SLong, ValueForm::Field, &ExifMetadata::m_MakerNote0013},
    {0x0014, ExifType::SLong, ValueForm::Field, &ExifMetadata::m_MakerNote0014},
    {0x0015, ExifType::SLong, ValueForm::Field, &ExifMetadata::m_MakerNote0015},
    {0x0016, ExifType::Byte, ValueForm::Field, &ExifMetadata::m_MakerNote0016},
    {0x0017, ExifType::Byte, ValueForm::Field, &ExifMetadata::m_MakerNote0017},
    {0x0018, ExifType::Byte, ValueForm::Field, &ExifMetadata::m_MakerNote0018},
    {0x0019, ExifType::SLong, ValueForm::Field, &ExifMetadata::m_MakerNote0019},
    {0x001A, ExifType::Byte, ValueForm::Field, &ExifMetadata::m_MakerNote001A},
    {0x0065, ExifType::Ascii, ValueForm::Text, &ExifMetadata::m_MakerNote0065},
};

// Handled apart from the table: it carries the recording kind and its flags, and Parse does not
// count it.
const quint16 kKindTag = 0x0028;

QByteArray TagAndType(quint16 tag, quint16 type)
{
    return ExifValues::TagAndType(tag, type);
}

// Matches a raw 4-byte tag-and-type in the little-endian or the big-endian form.
bool MatchesTagAndType(const QByteArray& entry, quint16 tag, quint16 type)
{
    if (entry.size() < 4)
    {
        return false;
    }
    // ExifValues::TagAndType gives the little-endian form; the big-endian one is built byte by
    // byte, e.g. tag 0x0028 with type 0x0003 gives 00 28 00 03.
    const QByteArray le = TagAndType(tag, type);
    QByteArray be(4, '\0');
    be[0] = static_cast<char>(tag >> 8);
    be[1] = static_cast<char>(tag & 0xFF);
    be[2] = static_cast<char>(type >> 8);
    be[3] = static_cast<char>(type & 0xFF);
    const QByteArray head = entry.left(4);
    // Either order matches, whatever the directory's byte order.
    return head == le || head == be;
}

int TypeCode(const QByteArray& tagAndType)
{
    if (tagAndType.size() < 4)
    {
        return -1;
    }
    // Low byte first, the order the writers here use; -1 for fewer than 4 bytes matches no type.
    return static_cast<quint8>(tagAndType.at(2)) | (static_cast<quint8>(tagAndType.at(3)) << 8);
}

QByteArray Padded4(QByteArray value)
{
    // Pads with zeros up to 4 bytes; longer values stay whole, so callers take left(4) where a
    // field is needed.
    if (value.size() < 4)
    {
        value.append(QByteArray(4 - value.size(), '\0'));
    }
    return value;
}

// The recording kind written in tag 0x0028, with the block's flags.
int RecordingKind(ExifMetadata* metadata, const ExifWriteInfo& settings)
{
    // Kind 1 becomes 1, 2 or 3 by quality: -1 gives 1, 90 gives 2, any other 3; kind 2 becomes 4.
    if (settings.m_Kind == 1)
    {
        if (settings.m_Quality == -1)
        {
            return 1;
        }
        return settings.m_Quality == 90 ? 2 : 3;
    }
    if (settings.m_Kind == 2)
    {
        return 4;
    }
    // Any other kind is written as given, its flags tested in priority 0x0100, else 0x0200, else
    // 0x0400, so only the first set one takes effect, the same order Parse uses.
    int kind = settings.m_Kind;
    if (kind & 0x0100)
    {
        // Without a block only the kind is computed.
        if (metadata != nullptr)
        {
            metadata->m_MakerNoteFlag0100 = true;
        }
    }
    else if (kind & 0x0200)
    {
        if (metadata != nullptr)
        {
            metadata->m_HasMovie = true;
            // The block's file name takes the .avi extension here, .dcm for 0x0400.
            metadata->m_FileName = ExifBytes::ReplaceExtension(metadata->m_FileName, QStringLiteral(".avi"));
        }
    }
    else if (kind & 0x0400)
    {
        // A DICOM kind also gets its two low bits: 0x0400 is written as 0x0403.
        kind |= 0x0003;
        if (metadata != nullptr)
        {
            metadata->m_HasDicom = true;
            metadata->m_FileName = ExifBytes::ReplaceExtension(metadata->m_FileName, QStringLiteral(".dcm"));
        }
    }
    return kind;
}

// The divisor is stored as an integer: refuse one that does not fit.
bool DivisorFits(float divisor, int& truncated)
{
    if (!std::isfinite(divisor))
    {
        return false;
    }
    // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2; NaN, infinities and values past the
    // int range are refused, and both builders then return an empty array.
    const double t = std::trunc(static_cast<double>(divisor));
    if (t < static_cast<double>(std::numeric_limits<int>::min())
        || t > static_cast<double>(std::numeric_limits<int>::max()))
    {
        return false;
    }
    truncated = static_cast<int>(t);
    return true;
}
}  // namespace

MakerNote::MakerNote(QObject* parent)
    : QObject(parent)
    , m_DataOffset(0)
{
}

QByteArray MakerNote::UnicodePrefix()
{
    // Eight bytes put before the text of Prefixed values; Parse skips the same 8 bytes.
    return QByteArray::fromHex("554E49434F444500");
}

QString MakerNote::ObservationModeName(quint8 code)
{
    // Codes not listed give an empty name.
    switch (code)
    {
    case 0x00: return QString::fromUtf8("標準");
    case 0x10: return QString::fromUtf8("ウェハー/IC(工業)");
    case 0x11: return QString::fromUtf8("金属組織(工業)");
    case 0x12: return QString::fromUtf8("実装基盤(工業)");
    case 0x13: return QString::fromUtf8("FPD(工業)");
    case 0x20: return QString::fromUtf8("明視野(バイオ)");
    case 0x21: return QString::fromUtf8("HE染色(バイオ)");
    case 0x22: return QString::fromUtf8("酵素抗体法染色(バイオ)");
    case 0x30: return QString::fromUtf8("明視野(バイオLED)");
    case 0x40: return QString::fromUtf8("アスベスト(その他)");
    case 0x81: return QString::fromUtf8("カスタム1");
    case 0x82: return QString::fromUtf8("カスタム2");
    case 0x83: return QString::fromUtf8("カスタム3");
    case 0x84: return QString::fromUtf8("カスタム4");
    case 0x85: return QString::fromUtf8("カスタム5");
    case 0x86: return QString::fromUtf8("カスタム6");
    case 0x87: return QString::fromUtf8("カスタム7");
    default: return QString();
    }
}

bool MakerNote::Parse(ExifMetadata* metadata, QByteArray directory, bool littleEndian)
{
    if (metadata == nullptr || directory.size() < 2)
    {
        return false;
    }
    // The count is read low byte first, whatever littleEndian says.
    const int count = static_cast<int>(ExifBytes::ReadUnsigned(directory, 0, 2, true));
    if (count < 1)
    {
        return false;
    }
    // Bytes 2 to 11 must be the first entry as AddHead writes it, tag 0x0000 of type Long with
    // count 1, up to the first two bytes of its value field; the check knows only the
    // little-endian form.
    static const QByteArray signature = QByteArray::fromHex("0000040001000000") + QByteArray("KX");
    if (directory.mid(2, 10) != signature)
    {
        return false;
    }

    const qint64 size = directory.size();
    int recognised = 0;
    for (int i = 0; i < count; ++i)
    {
        // Entry i starts at 2 + 12i: in 50 bytes, entry 3 at 38 ends exactly at 50 and is read,
        // entry 4 at 50 stops the loop.
        const qint64 start = 2 + 12LL * i;
        if (start + 12 > size)
        {
            break;  // an entry cut off by the end of the directory matches nothing
        }
        const QByteArray entry = directory.mid(static_cast<int>(start), 12);
        const QByteArray valueField = entry.mid(8, 4);
        // Count and offset are taken as unsigned 32-bit numbers, so neither can be negative.
        const qint64 valueCount = static_cast<quint32>(BytesToInt(entry.mid(4, 4), 4, littleEndian));
        const qint64 offset = static_cast<quint32>(BytesToInt(valueField, 4, littleEndian));

        for (const KnownTag& known : kKnownTags)
        {
            if (!MatchesTagAndType(entry, known.tag, known.type))
            {
                continue;
            }
            QByteArray value;
            switch (known.form)
            {
            case ValueForm::Text:
                // A 0x0065 text shorter than 2 leaves value empty; the field is still overwritten
                // with it and counted.
                if (known.tag == 0x0065 && valueCount < 2)
                {
                    break;
                }
                // Up to 4 bytes sit in the value field itself, taken whole with any padding.
                if (valueCount <= 4)
                {
                    value = valueField;
                }
                else if (offset < size)
                {
                    value = directory.mid(static_cast<int>(offset), static_cast<int>(qMin(valueCount, size - offset)));
                }
                break;
            case ValueForm::Prefixed:
                // Skips the 8-byte prefix: count 20 at offset 30 in 50 bytes gives min(12, 12) =
                // 12 bytes from 38 on; shorter counts or prefixes past the end give an empty
                // value.
                if (valueCount >= 8 && offset + 8 <= size)
                {
                    value = directory.mid(static_cast<int>(offset + 8),
                                          static_cast<int>(qMin(valueCount - 8, size - offset - 8)));
                }
                break;
            case ValueForm::Field:
                value = valueField;
                break;
            }
            metadata->*(known.field) = value;
            ++recognised;
            // Only the first matching row is used.
            break;
        }

        // The kind tag is not in the table, so this never doubles a table match; it is stored but
        // not counted.
        if (MatchesTagAndType(entry, kKindTag, ExifType::Short))
        {
            metadata->m_MakerNote0028 = valueField;
            const int flags = BytesToInt(valueField, 4, littleEndian);
            if (flags & 0x0100)
            {
                metadata->m_MakerNoteFlag0100 = true;
            }
            else if (flags & 0x0200)
            {
                metadata->m_HasMovie = true;
                metadata->m_FileName = ExifBytes::ReplaceExtension(metadata->m_FileName, QStringLiteral(".avi"));
            }
            else if (flags & 0x0400)
            {
                metadata->m_HasDicom = true;
                metadata->m_FileName = ExifBytes::ReplaceExtension(metadata->m_FileName, QStringLiteral(".dcm"));
            }
        }
    }
    // Counts table matches only; a directory from MakeData with camera parameters holds 24 table
    // tags, the same number Store counts while building it.
    metadata->m_MakerNoteEntryCount = recognised;
    return true;
}

int MakerNote::BytesToInt(QByteArray bytes, int n, bool littleEndian)
{
    return ExifBytes::BytesToInt(bytes, n, littleEndian);
}

QByteArray MakerNote::IntToBytes(int value, int n, bool littleEndian)
{
    return ExifBytes::IntToBytes(value, n, littleEndian);
}

QByteArray MakerNote::IntValueToBytes(QByteArray tagAndType, int value)
{
    switch (TypeCode(tagAndType))
    {
    case ExifType::Byte:
    case ExifType::SByte:
    case ExifType::Short:
    case ExifType::SShort:
    case ExifType::Long:
    case ExifType::SLong:
        // Every integer type gets the full 4 little-endian bytes, whatever its size; any other
        // type gets an empty array.
        return IntToBytes(value, 4, true);
    default:
        return QByteArray();
    }
}

QByteArray MakerNote::RationalToBytes(QByteArray tagAndType, int numerator, int denominator)
{
    const int type = TypeCode(tagAndType);
    if (type != ExifType::Rational && type != ExifType::SRational)
    {
        return QByteArray();
    }
    // Numerator then denominator, 4 little-endian bytes each; non-rational types get an empty
    // array.
    return IntToBytes(numerator, 4, true) + IntToBytes(denominator, 4, true);
}

QByteArray MakerNote::FloatToBytes(QByteArray tagAndType, float value)
{
    if (TypeCode(tagAndType) != ExifType::Float)
    {
        return QByteArray();
    }
    quint32 bits = 0;
    // Copies the float's bit pattern without converting it.
    std::memcpy(&bits, &value, sizeof(bits));
    return IntToBytes(static_cast<int>(bits), 4, false);
}

QByteArray MakerNote::DoubleToBytes(QByteArray tagAndType, double value)
{
    if (TypeCode(tagAndType) != ExifType::Double)
    {
        return QByteArray();
    }
    return ExifValues::DoubleBytes(value);
}

QByteArray MakerNote::StringToBytes(QByteArray tagAndType, QString text)
{
    QByteArray bytes = ExifValues::ShiftJisBytes(text);
    const int type = TypeCode(tagAndType);
    if (type == ExifType::Ascii || type == ExifType::Undefined)
    {
        // Ascii and Undefined values get a closing NUL, which the entry count then includes.
        bytes.append('\0');
    }
    return bytes;
}

QByteArray MakerNote::MakeOffsetBytes(int size)
{
    return ExifValues::OffsetBytes(m_DataOffset, size);
}

QByteArray MakerNote::MakeEntry(QByteArray tagAndType, int count, QByteArray value)
{
    // Tag and type as given, then the count low byte first.
    QByteArray entry = tagAndType.left(4) + IntToBytes(count, 4, true);
    const int size = ExifBytes::TypeSize(tagAndType.mid(2, 2));
    const int type = TypeCode(tagAndType);
    // A type outside 1 to 12 has no known size: the value is appended as it is, of any length.
    if (type < 1 || type > 12)
    {
        return entry + value;
    }
    const qint64 total = static_cast<qint64>(count) * size;
    // Up to 4 bytes fit the value field, padded with zeros (two 2-byte values fill it); 5 or more
    // go to m_DataOffset.
    if (total < 5)
    {
        return entry + Padded4(value).left(4);
    }
    // The entry holds only the offset; the caller must append the value where it points, as
    // Directory does in entry order.
    return entry + MakeOffsetBytes(static_cast<int>(total));
}

// A directory being built: its entries, and the values longer than 4 bytes in
// entry order, so that each lands at the offset its entry names.
struct MakerNote::Directory
{
    Directory(MakerNote& note, ExifMetadata* metadata, int count)
        : note(note)
        , metadata(metadata)
        , head(note.IntToBytes(count, 2, true))
    {
        // Values start behind the count and all entries, with no next-directory offset: 2 + 12 ×
        // count, e.g. 362 for 30 entries and 206 for 17. The count must equal the Add calls that
        // follow, or every offset is wrong.
        note.m_DataOffset = 12 * count + 2;
    }

    void Add(quint16 tag, quint16 type, int n, const QByteArray& value)
    {
        const QByteArray entry = note.MakeEntry(TagAndType(tag, type), n, value);
        entries.append(entry);
        // The same count × size rule as MakeEntry for the known types, so a value is appended
        // exactly when its entry holds an offset.
        if (static_cast<qint64>(n) * ExifBytes::TypeSize(entry.mid(2, 2)) > 4)
        {
            values.append(value);
        }
    }

    // The block keeps a copy of the value and counts it.
    void Store(QByteArray ExifMetadata::*field, const QByteArray& value)
    {
        if (metadata != nullptr)
        {
            metadata->*field = value;
            // Adds to the block's existing count without resetting it.
            ++metadata->m_MakerNoteEntryCount;
        }
    }

    // A text with its NUL, count = its length.
    void Text(quint16 tag, const QByteArray& text, QByteArray ExifMetadata::*field)
    {
        Add(tag, ExifType::Ascii, text.size(), text);
        Store(field, text);
    }

    // The character-code prefix and a text with its NUL; the block keeps the text.
    void Prefixed(quint16 tag, const QByteArray& text, QByteArray ExifMetadata::*field)
    {
        // The entry's count includes the 8-byte prefix; the block keeps only the text, as Parse
        // returns it.
        const QByteArray value = UnicodePrefix() + text;
        Add(tag, ExifType::Undefined, value.size(), value);
        Store(field, text);
    }

    // The signature entry and the text of 0x0001.
    void AddHead(const ExifWriteInfo& settings)
    {
        const QByteArray ascii0001 = note.StringToBytes(TagAndType(0x0001, ExifType::Ascii), settings.m_MakerNote0001);
        // The signature Parse checks in its first entry.
        Add(0x0000, ExifType::Long, 1, QByteArray("KX") + QByteArray::fromHex("0100"));
        Add(0x0001, ExifType::Ascii, ascii0001.size(), ascii0001);
    }

    // The entries from 0x001C on; an empty text of 0x0065 is written as four zero bytes.
    void AddTail(const ExifWriteInfo& settings, int divisor, int kind, const QByteArray& text0065)
    {
        Add(0x001C, ExifType::Float, 1, note.IntToBytes(divisor, 4, true));
        const QByteArray kindValue = note.IntValueToBytes(TagAndType(kKindTag, ExifType::Short), kind);
        Add(kKindTag, ExifType::Short, 1, kindValue);
        if (metadata != nullptr)
        {
            // The kind is stored but not counted, as in Parse.
            metadata->m_MakerNote0028 = kindValue;
        }
        Add(0x0029, ExifType::Float, 1,
            note.FloatToBytes(TagAndType(0x0029, ExifType::Float), settings.m_MakerNote0029));
        Add(0x002A, ExifType::Long, 1, note.IntToBytes(settings.m_MakerNote002A, 4, true));
        // An empty text is written as count 1 with four zero bytes; Parse skips a 0x0065 of count
        // below 2, so reading it back gives an empty field.
        if (text0065.isEmpty())
        {
            const QByteArray zero(4, '\0');
            Add(0x0065, ExifType::Ascii, 1, zero);
            Store(&ExifMetadata::m_MakerNote0065, zero);
        }
        else
        {
            Text(0x0065, text0065, &ExifMetadata::m_MakerNote0065);
        }
    }

    QByteArray Bytes() const
    {
        // Count, entries, then long values in entry order, matching the offsets MakeEntry handed
        // out from 2 + 12 × count on.
        return head + entries + values;
    }

    MakerNote& note;
    ExifMetadata* metadata;
    QByteArray head;
    QByteArray entries;
    QByteArray values;
};

QByteArray MakerNote::MakeData(ExifMetadata* metadata, CameraParameters* camera, ExifWriteInfo settings)
{
    int divisor = 0;
    if (!DivisorFits(settings.m_PrivateDivisor, divisor))
    {
        return QByteArray();
    }
    // Runs before building, since it may set the block's flags and rename its file.
    const int kind = RecordingKind(metadata, settings);
    const QString modeName = camera != nullptr ? ObservationModeName(camera->m_ObservationMode) : QString();

    // 30 entries with camera parameters, 17 without; both equal the number of entries added below.
    Directory d(*this, metadata, camera != nullptr ? 30 : 17);
    auto text = [&](quint16 tag, const QString& s) { return StringToBytes(TagAndType(tag, ExifType::Ascii), s); };
    auto prefixedText = [&](quint16 tag, const QString& s) {
        return StringToBytes(TagAndType(tag, ExifType::Undefined), s);
    };
    auto byteForm = [&](quint16 tag, quint16 type, int v, QByteArray ExifMetadata::*field) {
        // One byte of v and three zeros, filling the value field.
        const QByteArray value = IntToBytes(v, 1, true) + QByteArray(3, '\0');
        d.Add(tag, type, 1, value);
        d.Store(field, value);
    };
    auto shortForm = [&](quint16 tag, quint16 type, int v, QByteArray ExifMetadata::*field) {
        // Two bytes of v and two zeros.
        const QByteArray value = IntToBytes(v, 2, true) + QByteArray(2, '\0');
        d.Add(tag, type, 1, value);
        d.Store(field, value);
    };
    auto longForm = [&](quint16 tag, quint16 type, int v, QByteArray ExifMetadata::*field) {
        // Four little-endian bytes for any integer type of the row.
        const QByteArray value = IntValueToBytes(TagAndType(tag, type), v);
        d.Add(tag, type, 1, value);
        d.Store(field, value);
    };

    d.AddHead(settings);
    d.Text(0x0002, text(0x0002, settings.m_MakerNote0002), &ExifMetadata::m_MakerNote0002);
    d.Text(0x0003, text(0x0003, settings.m_ModelPart2), &ExifMetadata::m_MakerNote0003);
    if (camera != nullptr)
    {
        byteForm(0x0004, ExifType::Byte, camera->m_ObservationMode, &ExifMetadata::m_MakerNote0004);
        d.Prefixed(0x0005, prefixedText(0x0005, modeName), &ExifMetadata::m_MakerNote0005);
    }
    byteForm(0x0006, ExifType::Byte, settings.m_MakerNote0006, &ExifMetadata::m_MakerNote0006);
    d.Prefixed(0x0007, prefixedText(0x0007, settings.m_MakerNote0007), &ExifMetadata::m_MakerNote0007);
    byteForm(0x000A, ExifType::Byte, settings.m_MakerNote000A, &ExifMetadata::m_MakerNote000A);
    // Written through longForm but still of type Byte with count 1, so its 4 bytes fill the value
    // field.
    longForm(0x000B, ExifType::Byte, settings.m_MakerNote000B, &ExifMetadata::m_MakerNote000B);
    if (camera != nullptr)
    {
        const QByteArray exposure = IntToBytes(camera->m_ExposureTimeUs, 4, true);
        d.Add(0x000C, ExifType::Long, 1, exposure);
        d.Store(&ExifMetadata::m_MakerNote000C, exposure);
        byteForm(0x000D, ExifType::SLong, camera->m_ExposureStep, &ExifMetadata::m_MakerNote000D);
        shortForm(0x000E, ExifType::Short, camera->m_MakerNote000E, &ExifMetadata::m_MakerNote000E);
        byteForm(0x000F, ExifType::Byte, camera->m_MakerNote000F, &ExifMetadata::m_MakerNote000F);
    }
    longForm(0x0010, ExifType::Byte, settings.m_MakerNote0010, &ExifMetadata::m_MakerNote0010);
    if (camera != nullptr)
    {
        shortForm(0x0011, ExifType::Short, camera->m_MakerNote0011, &ExifMetadata::m_MakerNote0011);
        shortForm(0x0012, ExifType::Short, camera->m_MakerNote0012, &ExifMetadata::m_MakerNote0012);
        shortForm(0x0013, ExifType::SLong, camera->m_MakerNote0013, &ExifMetadata::m_MakerNote0013);
        shortForm(0x0014, ExifType::SLong, camera->m_MakerNote0014, &ExifMetadata::m_MakerNote0014);
        shortForm(0x0015, ExifType::SLong, camera->m_MakerNote0015, &ExifMetadata::m_MakerNote0015);
    }
    longForm(0x0016, ExifType::Byte, settings.m_MakerNote0016, &ExifMetadata::m_MakerNote0016);
    longForm(0x0017, ExifType::Byte, settings.m_MakerNote0017, &ExifMetadata::m_MakerNote0017);
    if (camera != nullptr)
    {
        byteForm(0x0018, ExifType::Byte, camera->m_MeteringIndex, &ExifMetadata::m_MakerNote0018);
        byteForm(0x0019, ExifType::SLong, camera->m_MakerNote0019, &ExifMetadata::m_MakerNote0019);
    }
    longForm(0x001A, ExifType::Byte, settings.m_MakerNote001A, &ExifMetadata::m_MakerNote001A);
    // An empty 0x0065 setting reaches AddTail as an empty array and is written as four zero bytes.
    d.AddTail(settings, divisor, kind,
              settings.m_MakerNote0065.isEmpty() ? QByteArray() : text(0x0065, settings.m_MakerNote0065));
    return d.Bytes();
}

QByteArray MakerNote::MakeDataFromFileDataBase(ExifMetadata* metadata, FileDataBase* source, ExifWriteInfo settings)
{
    if (source == nullptr)
    {
        // Without a source nothing is built and the block is untouched.
        return QByteArray();
    }
    int divisor = 0;
    if (!DivisorFits(settings.m_PrivateDivisor, divisor))
    {
        return QByteArray();
    }
    const int kind = RecordingKind(metadata, settings);

    // Always 30: AddHead's 2, the 23 below and AddTail's 5.
    Directory d(*this, metadata, 30);
    // Stored 4-byte value field, count 1.
    auto field4 = [&](quint16 tag, quint16 type, const QByteArray& stored, QByteArray ExifMetadata::*field) {
        // The field gets the first 4 stored bytes, zero-padded, so a stored 05 00 becomes 05 00 00
        // 00; the block keeps the stored bytes whole.
        d.Add(tag, type, 1, Padded4(stored.left(4)));
        d.Store(field, stored);
    };

    d.AddHead(settings);
    // Stored bytes are written unchanged, their length becoming the entry count.
    d.Text(0x0002, source->GetMakerNote0002(), &ExifMetadata::m_MakerNote0002);
    d.Text(0x0003, source->GetMakerNote0003(), &ExifMetadata::m_MakerNote0003);
    field4(0x0004, ExifType::Byte, source->GetMakerNote0004(), &ExifMetadata::m_MakerNote0004);
    // The prefix is put back in front of the text Parse stripped it from.
    d.Prefixed(0x0005, source->GetMakerNote0005(), &ExifMetadata::m_MakerNote0005);
    field4(0x0006, ExifType::Byte, source->GetMakerNote0006(), &ExifMetadata::m_MakerNote0006);
    d.Prefixed(0x0007, source->GetMakerNote0007(), &ExifMetadata::m_MakerNote0007);
    field4(0x000A, ExifType::Byte, source->GetMakerNote000A(), &ExifMetadata::m_MakerNote000A);
    field4(0x000B, ExifType::Byte, source->GetMakerNote000B(), &ExifMetadata::m_MakerNote000B);
    field4(0x000C, ExifType::Long, source->GetMakerNote000C(), &ExifMetadata::m_MakerNote000C);
    field4(0x000D, ExifType::SLong, source->GetMakerNote000D(), &ExifMetadata::m_MakerNote000D);
    field4(0x000E, ExifType::Short, source->GetMakerNote000E(), &ExifMetadata::m_MakerNote000E);
    field4(0x000F, ExifType::Byte, source->GetMakerNote000F(), &ExifMetadata::m_MakerNote000F);
    field4(0x0010, ExifType::Byte, source->GetMakerNote0010(), &ExifMetadata::m_MakerNote0010);
    field4(0x0011, ExifType::Short, source->GetMakerNote0011(), &ExifMetadata::m_MakerNote0011);
    field4(0x0012, ExifType::Short, source->GetMakerNote0012(), &ExifMetadata::m_MakerNote0012);
    field4(0x0013, ExifType::SLong, source->GetMakerNote0013(), &ExifMetadata::m_MakerNote0013);
    field4(0x0014, ExifType::SLong, source->GetMakerNote0014(), &ExifMetadata::m_MakerNote0014);
    field4(0x0015, ExifType::SLong, source->GetMakerNote0015(), &ExifMetadata::m_MakerNote0015);
    field4(0x0016, ExifType::Byte, source->GetMakerNote0016(), &ExifMetadata::m_MakerNote0016);
    field4(0x0017, ExifType::Byte, source->GetMakerNote0017(), &ExifMetadata::m_MakerNote0017);
    field4(0x0018, ExifType::Byte, source->GetMakerNote0018(), &ExifMetadata::m_MakerNote0018);
    field4(0x0019, ExifType::SLong, source->GetMakerNote0019(), &ExifMetadata::m_MakerNote0019);
    field4(0x001A, ExifType::Byte, source->GetMakerNote001A(), &ExifMetadata::m_MakerNote001A);
    // The stored 0x0065 bytes; an empty one is written as four zero bytes.
    d.AddTail(settings, divisor, kind, source->GetMakerNote0065());
    return d.Bytes();
}
