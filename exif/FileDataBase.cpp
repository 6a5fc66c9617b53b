/*
 * Keeps one image file's path and a by-value copy of its metadata block. It hands out the stored
 * raw bytes through the getters and decodes chosen values through the Read functions. The text and
 * byte readers return false and leave their output as it was when the stored bytes are empty.
 * Texts decode as Shift-JIS, or as Latin-1 when no such codec exists, the same fallback the
 * writers' encoder uses. Multi-byte integers are read little-endian, while the private double is
 * read most significant byte first.
 */
#include "exif/FileDataBase.h"

#include "exif/ExifBytes.h"

#include <QDataStream>
#include <QTextCodec>

// Neither constructor sets m_WriteInfo, so the GetWriteInfo getters return ExifWriteInfo's
// defaults, such as quality 0.
FileDataBase::FileDataBase(QString filePath, const ExifMetadata& metadata, QObject* parent)
    : QObject(parent)
    , m_FilePath(filePath)
    , m_Metadata(metadata)
{
}

// QObject cannot be copied, so this constructor takes its own parent and copies only the path and
// the metadata block.
FileDataBase::FileDataBase(const FileDataBase& other, QObject* parent)
    : QObject(parent)
    , m_FilePath(other.m_FilePath)
    , m_Metadata(other.m_Metadata)
{
}

FileDataBase::~FileDataBase() = default;

// The QByteArray getters give the stored bytes as they were read or written, in the byte order
// that IsLittleEndian reports.
QString FileDataBase::GetFilePath() const { return m_FilePath; }
QString FileDataBase::GetWriteInfoUserComment() const { return m_WriteInfo.m_UserComment; }
int FileDataBase::GetWriteInfoQuality() const { return m_WriteInfo.m_Quality; }
QString FileDataBase::GetWriteInfoSoftware() const { return m_WriteInfo.m_Software; }
QString FileDataBase::GetWriteInfoArtist() const { return m_WriteInfo.m_Artist; }
QString FileDataBase::GetFileName() const { return m_Metadata.m_FileName; }
QString FileDataBase::GetDateTime() const { return m_Metadata.m_DateTime; }
QString FileDataBase::GetUserComment() const { return m_Metadata.m_UserComment; }
QImage FileDataBase::GetThumbnail() const { return m_Metadata.m_Thumbnail; }
int FileDataBase::GetIfd0EntryCount() const { return m_Metadata.m_Ifd0EntryCount; }
int FileDataBase::GetExifIfdEntryCount() const { return m_Metadata.m_ExifIfdEntryCount; }
int FileDataBase::GetIfd1EntryCount() const { return m_Metadata.m_Ifd1EntryCount; }
int FileDataBase::GetMakerNoteEntryCount() const { return m_Metadata.m_MakerNoteEntryCount; }
QByteArray FileDataBase::GetMake() const { return m_Metadata.m_Make; }
QByteArray FileDataBase::GetModel() const { return m_Metadata.m_Model; }
QByteArray FileDataBase::GetPrivateTagFF2E() const { return m_Metadata.m_PrivateTagFF2E; }
QByteArray FileDataBase::GetExposureTime() const { return m_Metadata.m_ExposureTime; }
QByteArray FileDataBase::GetExposureProgram() const { return m_Metadata.m_ExposureProgram; }
QByteArray FileDataBase::GetDateTimeOriginal() const { return m_Metadata.m_DateTimeOriginal; }
QByteArray FileDataBase::GetExposureBiasValue() const { return m_Metadata.m_ExposureBiasValue; }
QByteArray FileDataBase::GetMeteringMode() const { return m_Metadata.m_MeteringMode; }
QByteArray FileDataBase::GetExposureMode() const { return m_Metadata.m_ExposureMode; }
QByteArray FileDataBase::GetWhiteBalance() const { return m_Metadata.m_WhiteBalance; }
QByteArray FileDataBase::GetSceneCaptureType() const { return m_Metadata.m_SceneCaptureType; }
QByteArray FileDataBase::GetMakerNote0002() const { return m_Metadata.m_MakerNote0002; }
QByteArray FileDataBase::GetMakerNote0003() const { return m_Metadata.m_MakerNote0003; }
QByteArray FileDataBase::GetMakerNote0004() const { return m_Metadata.m_MakerNote0004; }
QByteArray FileDataBase::GetMakerNote0005() const { return m_Metadata.m_MakerNote0005; }
QByteArray FileDataBase::GetMakerNote0006() const { return m_Metadata.m_MakerNote0006; }
QByteArray FileDataBase::GetMakerNote0007() const { return m_Metadata.m_MakerNote0007; }
QByteArray FileDataBase::GetMakerNote000A() const { return m_Metadata.m_MakerNote000A; }
QByteArray FileDataBase::GetMakerNote000B() const { return m_Metadata.m_MakerNote000B; }
QByteArray FileDataBase::GetMakerNote000C() const { return m_Metadata.m_MakerNote000C; }
QByteArray FileDataBase::GetMakerNote000D() const { return m_Metadata.m_MakerNote000D; }
QByteArray FileDataBase::GetMakerNote000E() const { return m_Metadata.m_MakerNote000E; }
QByteArray FileDataBase::GetMakerNote000F() const { return m_Metadata.m_MakerNote000F; }
QByteArray FileDataBase::GetMakerNote0010() const { return m_Metadata.m_MakerNote0010; }
QByteArray FileDataBase::GetMakerNote0011() const { return m_Metadata.m_MakerNote0011; }
QByteArray FileDataBase::GetMakerNote0012() const { return m_Metadata.m_MakerNote0012; }
QByteArray FileDataBase::GetMakerNote0013() const { return m_Metadata.m_MakerNote0013; }
QByteArray FileDataBase::GetMakerNote0014() const { return m_Metadata.m_MakerNote0014; }
QByteArray FileDataBase::GetMakerNote0015() const { return m_Metadata.m_MakerNote0015; }
QByteArray FileDataBase::GetMakerNote0016() const { return m_Metadata.m_MakerNote0016; }
QByteArray FileDataBase::GetMakerNote0017() const { return m_Metadata.m_MakerNote0017; }
QByteArray FileDataBase::GetMakerNote0018() const { return m_Metadata.m_MakerNote0018; }
QByteArray FileDataBase::GetMakerNote0019() const { return m_Metadata.m_MakerNote0019; }
QByteArray FileDataBase::GetMakerNote001A() const { return m_Metadata.m_MakerNote001A; }
QByteArray FileDataBase::GetMakerNote0028() const { return m_Metadata.m_MakerNote0028; }
QByteArray FileDataBase::GetMakerNote0065() const { return m_Metadata.m_MakerNote0065; }
bool FileDataBase::IsLittleEndian() const { return m_Metadata.m_LittleEndian; }

// Appends rather than replaces, so any text already in the caller's string stays in front. An
// empty raw value returns false and leaves the string as it was.
bool FileDataBase::AppendText(const QByteArray& raw, QString& text)
{
    if (raw.isEmpty())
    {
        return false;
    }
    // The writers store texts in Shift-JIS, so they are read back the same way.
    text.append(ShiftJisToString(raw));
    return true;
}

// Only the first byte is read, as two's complement: 0xFF gives -1 and 0x05 gives 5, and any
// further bytes are ignored.
bool FileDataBase::SignedByte(const QByteArray& raw, int& value)
{
    if (raw.isEmpty())
    {
        return false;
    }
    value = static_cast<qint8>(raw.at(0));
    return true;
}

// Like SignedByte but unsigned, so 0xFF gives 255.
bool FileDataBase::UnsignedByte(const QByteArray& raw, int& value)
{
    if (raw.isEmpty())
    {
        return false;
    }
    value = static_cast<quint8>(raw.at(0));
    return true;
}

// Each text reader appends to the caller's string through AppendText.
bool FileDataBase::ReadMakerNote0002Text(QString& text) { return AppendText(m_Metadata.m_MakerNote0002, text); }
bool FileDataBase::ReadMakerNote0003Text(QString& text) { return AppendText(m_Metadata.m_MakerNote0003, text); }
bool FileDataBase::ReadMakerNote0005Text(QString& text) { return AppendText(m_Metadata.m_MakerNote0005, text); }
bool FileDataBase::ReadMakerNote0007Text(QString& text) { return AppendText(m_Metadata.m_MakerNote0007, text); }
bool FileDataBase::ReadMakerNote0065Text(QString& text) { return AppendText(m_Metadata.m_MakerNote0065, text); }

// QDataStream defaults to big-endian, so the double is read most significant byte first, matching
// how ExifValues stores it. Bytes past the first 8 are ignored, and value stays unchanged on any
// failure.
bool FileDataBase::ReadPrivateTagFF2E(double& value)
{
    // A short value would make the stream read garbage: require all 8 bytes.
    if (m_Metadata.m_PrivateTagFF2E.size() < 8)
    {
        return false;
    }
    QDataStream stream(m_Metadata.m_PrivateTagFF2E.left(8));
    double decoded = 0.0;
    stream >> decoded;
    if (stream.status() != QDataStream::Ok)
    {
        return false;
    }
    value = decoded;
    return true;
}

bool FileDataBase::ReadMakerNote000A(int& value) { return SignedByte(m_Metadata.m_MakerNote000A, value); }
bool FileDataBase::ReadMakerNote000B(int& value) { return SignedByte(m_Metadata.m_MakerNote000B, value); }

// Decoded as a 4-byte little-endian integer; only emptiness is checked first.
bool FileDataBase::ReadMakerNote000C(int& value)
{
    if (m_Metadata.m_MakerNote000C.isEmpty())
    {
        return false;
    }
    value = BytesToInt(m_Metadata.m_MakerNote000C, 4, true);
    return true;
}

bool FileDataBase::ReadMakerNote000D(int& value) { return SignedByte(m_Metadata.m_MakerNote000D, value); }

// Decoded as a 2-byte little-endian integer.
bool FileDataBase::ReadMakerNote000E(int& value)
{
    if (m_Metadata.m_MakerNote000E.isEmpty())
    {
        return false;
    }
    value = BytesToInt(m_Metadata.m_MakerNote000E, 2, true);
    return true;
}

bool FileDataBase::ReadMakerNote0004(int& value) { return UnsignedByte(m_Metadata.m_MakerNote0004, value); }
bool FileDataBase::ReadMakerNote0006(int& value) { return UnsignedByte(m_Metadata.m_MakerNote0006, value); }

// True only when the first byte is exactly 1; 0, 2 and 255 all give false.
bool FileDataBase::ReadMakerNote0016(bool& value)
{
    if (m_Metadata.m_MakerNote0016.isEmpty())
    {
        return false;
    }
    value = static_cast<quint8>(m_Metadata.m_MakerNote0016.at(0)) == 1;
    return true;
}

bool FileDataBase::ReadMakerNote0017(int& value) { return SignedByte(m_Metadata.m_MakerNote0017, value); }
bool FileDataBase::ReadMakerNote0018(int& value) { return SignedByte(m_Metadata.m_MakerNote0018, value); }

// Takes the low byte of the 4-byte little-endian value and renumbers it: 1 becomes 2, 2 becomes 1,
// 3 becomes 0 and 4 becomes 3, so the stored bytes 03 00 00 00 give kind 0. The DICOM and movie
// flags override this with 4 or 5, but only when the stored value exists. Any other raw value
// returns false.
bool FileDataBase::ReadMakerNote0028Kind(int& kind)
{
    if (m_Metadata.m_MakerNote0028.isEmpty())
    {
        return false;
    }
    kind = BytesToInt(m_Metadata.m_MakerNote0028, 4, true) & 0xFF;
    // DICOM is checked before movie, so a record with both flags gives 4.
    if (m_Metadata.m_HasDicom)
    {
        kind = 4;
        return true;
    }
    if (m_Metadata.m_HasMovie)
    {
        kind = 5;
        return true;
    }
    switch (kind)
    {
    case 1: kind = 2; return true;
    case 2: kind = 1; return true;
    case 3: kind = 0; return true;
    case 4: kind = 3; return true;
    default: return false;
    }
}

// Always returns a size built from the two stored dimensions as 4-byte little-endian values;
// unlike the Read functions, it has no false result.
QSize FileDataBase::ReadPixelSize()
{
    return QSize(BytesToInt(m_Metadata.m_PixelXDimension, 4, true),
                 BytesToInt(m_Metadata.m_PixelYDimension, 4, true));
}

// These flags also override the result of ReadMakerNote0028Kind.
bool FileDataBase::HasMovie() { return m_Metadata.m_HasMovie; }
bool FileDataBase::HasDicom() { return m_Metadata.m_HasDicom; }

// codecForName gives null when Qt has no Shift-JIS codec; the Latin-1 fallback then maps each byte
// to one character.
QString FileDataBase::ShiftJisToString(const QByteArray& bytes)
{
    QTextCodec* codec = QTextCodec::codecForName("Shift-JIS");
    return codec != nullptr ? codec->toUnicode(bytes) : QString::fromLatin1(bytes);
}

// Forwards to ExifBytes::BytesToInt, taking the array by value.
int FileDataBase::BytesToInt(QByteArray bytes, int size, bool littleEndian)
{
    return ExifBytes::BytesToInt(bytes, size, littleEndian);
}
