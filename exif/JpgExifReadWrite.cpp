/*
 * Reads and writes the EXIF block that sits in a JPEG's APP1 segment right after SOI. Reading goes
 * through OpenFile, which bounds every read to that segment, then OpenBlock checks the Exif and
 * TIFF headers. IFD0 is walked with the shared walker, then the Exif IFD and IFD1, and every entry
 * is handed to ReadOwnEntry, which takes the thumbnail and pixel sizes into m_Metadata; the walker
 * also tells whether the maker is the own one and keeps the refusal reason. Writing lets an
 * ExifWritePlan prepare and lay out the entries, adds IFD1 and the thumbnail in BuildFile, and
 * puts the result in front of the encoder's image data. Walker, metadata and flags persist across
 * calls, so one object serves one operation.
 */
#include "exif/JpgExifReadWrite.h"

#include "exif/ExifBytes.h"
#include "exif/ExifDirectoryWalker.h"
#include "exif/ExifEntry.h"
#include "exif/ExifFileView.h"
#include "exif/ExifImages.h"
#include "exif/ExifTags.h"
#include "exif/ExifValues.h"
#include "exif/ExifWritePlan.h"
#include "exif/FileDataBase.h"
#include "exif/Results.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace
{
// File position of the TIFF header: SOI, APP1 marker, length, "Exif\0\0".
const qint64 kBase = 12;

// What every value must end inside.
QString Segment()
{
    // Used only as text: it names the bound in the messages built here and is handed to the walker
    // and to ReadBounded.
    return QStringLiteral("the APP1 segment");
}

// The encoder's start: SOI and an 18-byte JFIF APP0 segment (length 16).
const QByteArray& ExpectedEncoderStart()
{
    // Compared with the first 6 bytes of the encoder's output; BuildFile cuts exactly 2 + 2 + 16 =
    // 20 bytes, which is only right when this match holds.
    static const QByteArray start = QByteArray::fromHex("FFD8FFE00010");
    return start;
}

// Opens the file with its APP1 segment held in memory, and makes the
// segment's end the end of the view: no value is read from behind it. The
// first read holds a segment of up to ExifFileView::RegionBytes whole, a
// longer one takes one more.
bool OpenFile(ExifFileView& file)
{
    if (!file.open(QIODevice::ReadOnly))
    {
        return false;
    }
    // Six bytes: SOI, the marker of the first segment and its big-endian length.
    const QByteArray head = file.read(6);
    if (head.size() == 6)
    {
        // The length counts itself and the segment body but not the 2-byte marker, and the segment
        // starts behind the 2 bytes of SOI, so a length of 256 puts the end at 4 + 256 = 260.
        const qint64 end = 4 + ExifBytes::ReadUnsigned(head, 4, 2, false);
        // The limit is set even when the first segment is not APP1; OpenBlock then decides by its
        // Exif check.
        file.LimitTo(end);
        if (ExifBytes::CodeMatchesInOrder(head.mid(2, 2), 0xFFE1, false))
        {
            file.Load(0, end);
        }
    }
    // Rewinds so that OpenBlock reads from SOI; a file shorter than 6 bytes gets here with no
    // limit and fails in OpenBlock's 12-byte read.
    return file.seek(0);
}
}  // namespace

// The walker writes into m_Metadata and measures offsets from kBase; m_OwnEntry routes each walked
// entry back to ReadOwnEntry through the captured this.
JpgExifReadWrite::JpgExifReadWrite(QObject* parent)
    : QObject(parent)
    , m_Walker(&m_Metadata, kBase, Segment(), true)
    , m_OwnEntry([this](const ExifEntry& entry, QIODevice* device) { ReadOwnEntry(entry, device); })
    , m_DataOffset(0)
    , m_LittleEndian(false)
    , m_HasThumbnail(false)
{
}

JpgExifReadWrite::~JpgExifReadWrite() = default;

QString JpgExifReadWrite::RefusalReason() const
{
    return m_Walker.RefusalReason();
}

int JpgExifReadWrite::BytesToInt(QByteArray bytes, int count, bool littleEndian)
{
    return ExifBytes::BytesToInt(bytes, count, littleEndian);
}

qint64 JpgExifReadWrite::GetDataSize(QByteArray type, QByteArray count, bool littleEndian)
{
    return ExifBytes::GetDataSize(type, count, littleEndian);
}

bool JpgExifReadWrite::OpenBlock(QIODevice* device, int& ifd0Count)
{
    // SOI, APP1 marker, length and the Exif header; bytes 6 to 9 must read Exif.
    const QByteArray head = ExifBytes::ReadClamped(device, 12);
    if (head.size() < 12 || head.mid(6, 4) != "Exif")
    {
        return false;
    }
    const QByteArray tiffHeader = ExifBytes::ReadClamped(device, 8);
    if (tiffHeader.size() < 8)
    {
        return false;
    }
    // Any byte-order mark other than II is read as big-endian; the choice reaches the metadata and
    // the walker before any number is read.
    m_LittleEndian = tiffHeader.startsWith("II");
    m_Metadata.m_LittleEndian = m_LittleEndian;
    m_Walker.SetLittleEndian(m_LittleEndian);
    // The IFD0 entry count sits at file position 20, right behind the 8-byte TIFF header.
    const qint64 count = ExifBytes::ReadNumber(device, 2, m_LittleEndian);
    if (count < 0)
    {
        return false;  // a missing entry count is a failure
    }
    // The declared count places the next-IFD offset; the walk itself ends at
    // the entry bound and at the end of what can be read.
    m_Walker.TakeDirectory(device, QStringLiteral("IFD0"), kBase + 8, count);
    // A 2-byte count is at most 65535, so the narrowing to int keeps it.
    ifd0Count = static_cast<int>(count);
    return true;
}

qint64 JpgExifReadWrite::ReadNextIfdOffset(QIODevice* device, int ifd0Count)
{
    // The next-IFD offset follows the count and the declared entries: 12 + 10 + 12 × count, e.g.
    // 142 for 10 entries. The declared count is used, not the number walked.
    if (!ExifBytes::SeekChecked(device, kBase + 10 + 12LL * ifd0Count))
    {
        return -1;
    }
    // Negative when the position cannot be reached or the 4 bytes are missing; the offset read
    // counts from the TIFF header.
    return ExifBytes::ReadNumber(device, 4, m_LittleEndian);
}

bool JpgExifReadWrite::GetThumbnail(QString path, QBuffer** thumbnail)
{
    if (thumbnail == nullptr)
    {
        return false;
    }
    ExifFileView file(path);
    if (!OpenFile(file))
    {
        m_Walker.Refuse(QStringLiteral("the file is not read: %1").arg(file.errorString()));
        return false;
    }
    int ifd0Count = 0;
    if (!OpenBlock(&file, ifd0Count))
    {
        return false;
    }
    // Cleared before the walk so that an offset from an earlier file is not taken for this file's
    // Exif IFD.
    m_Walker.ClearExifIfdOffset();
    ReadIfd(ifd0Count, &file);
    // A file of another maker yields no thumbnail and no refusal reason.
    if (!m_Walker.IsOwnMaker())
    {
        return false;
    }
    const qint64 next = ReadNextIfdOffset(&file, ifd0Count);
    // Zero means there is no IFD1 and so no thumbnail.
    if (next <= 0)
    {
        return false;
    }
    if (!ExifBytes::SeekChecked(&file, kBase + next))
    {
        m_Walker.GiveUp(QStringLiteral("IFD1 offset %1 lies outside %2").arg(next).arg(Segment()));
        return false;
    }
    const qint64 ifd1Count = ExifBytes::ReadNumber(&file, 2, m_LittleEndian);
    // A count of zero or less, or a directory the walker declines, ends the search.
    const qint64 taken = ifd1Count <= 0 ? -1 : m_Walker.TakeDirectory(&file, QStringLiteral("IFD1"), kBase + next, ifd1Count);
    if (taken < 0)
    {
        return false;
    }
    // Entries are read in sequence from the current position; only the walker's count bounds the
    // loop.
    for (qint64 i = 0; i < taken; ++i)
    {
        const ExifEntry entry(ExifBytes::ReadClamped(&file, 12), m_LittleEndian);
        if (!entry.IsComplete())
        {
            // An entry cut off by the end of what can be read ends the search without a reason.
            break;
        }
        if (!entry.IsInOrder(ExifTag::JpegInterchangeFormat))
        {
            continue;
        }
        // The length entry follows the offset entry.
        const QByteArray lengthEntry = ExifBytes::ReadClamped(&file, 12);
        const qint64 offset = entry.Offset4();
        if (lengthEntry.size() < 12)
        {
            m_Walker.GiveUp(QStringLiteral("the thumbnail at offset %1 has no length entry after it").arg(offset));
            return false;
        }
        // The length is the value field, bytes 8 to 11, of the next entry; that entry's tag is not
        // checked.
        const qint64 length = ExifBytes::ReadUnsigned(lengthEntry, 8, 4, m_LittleEndian);
        QByteArray data;
        QString reason;
        // The offset counts from the TIFF header; ReadBounded fails on a length above
        // MaxThumbnailBytes or on bytes past the segment end.
        if (!ExifBytes::ReadBounded(&file, kBase + offset, length, ExifLimits::MaxThumbnailBytes, Segment(), data,
                                    reason))
        {
            m_Walker.GiveUp(QStringLiteral("the thumbnail %1").arg(reason));
            return false;
        }
        // Only the SOI is checked here, the picture is not decoded.
        if (length < 2 || !data.startsWith("\xFF\xD8"))
        {
            m_Walker.GiveUp(QStringLiteral("the %1 bytes at offset %2 are not a complete JPEG").arg(length).arg(offset));
            return false;
        }
        // The buffer has no parent, so the caller owns it; it is closed after the write and must
        // be reopened for reading.
        auto* buffer = new QBuffer();
        buffer->open(QIODevice::WriteOnly);
        buffer->write(data);
        buffer->close();
        *thumbnail = buffer;
        return true;
    }
    // Reached when no JpegInterchangeFormat entry lies within the walked IFD1 entries.
    return false;
}

Results* JpgExifReadWrite::CheckExif(QString path)
{
    ExifFileView file(path);
    int ifd0Count = 0;
    if (!OpenFile(file) || !OpenBlock(&file, ifd0Count))
    {
        // Every path returns a new Results, never null; the failure form has both flags false.
        return new Results(false, false, nullptr);
    }
    m_Walker.ClearExifIfdOffset();
    ReadIfd(ifd0Count, &file);
    if (!m_Walker.IsOwnMaker())
    {
        return new Results(false, false, nullptr);
    }
    const qint64 next = ReadNextIfdOffset(&file, ifd0Count);
    // The Exif IFD offset is found while IFD0 is walked, so ReadIfd must run first.
    if (m_Walker.ExifIfdOffset() != 0)
    {
        m_Metadata.m_ExifIfdEntryCount =
            m_Walker.WalkDirectory(&file, QStringLiteral("the Exif IFD"), m_Walker.ExifIfdOffset(), true, m_OwnEntry);
    }
    if (next > 0)
    {
        m_Walker.WalkDirectory(&file, QStringLiteral("IFD1"), next, true, m_OwnEntry);
    }
    if (!m_Walker.IsOwnMaker())
    {
        return new Results(false, false, nullptr);  // another maker's Make further on
    }
    // The first flag is false when the block marks a movie or a DICOM recording; the second tells
    // whether a thumbnail was read during the walks.
    return new Results(!(m_Metadata.m_HasMovie || m_Metadata.m_HasDicom), m_HasThumbnail, nullptr);
}

FileDataBase* JpgExifReadWrite::ReadFileDataBase(QString directory, QString fileName, bool makeThumbnail)
{
    const QString path = QDir(directory).absoluteFilePath(fileName);
    m_Metadata.m_FileName = fileName;
    ExifFileView file(path);
    int ifd0Count = 0;
    if (!OpenFile(file) || !OpenBlock(&file, ifd0Count))
    {
        return nullptr;
    }
    m_Walker.ClearExifIfdOffset();
    m_Metadata.m_Ifd0EntryCount = ReadIfd(ifd0Count, &file);
    if (!m_Walker.IsOwnMaker())
    {
        return nullptr;
    }
    if (!m_Walker.HasDateTime())
    {
        // No DateTime entry was walked: the file's own time takes its place.
        m_Metadata.m_DateTime = ExifValues::FileTimeText(path);
    }
    const qint64 next = ReadNextIfdOffset(&file, ifd0Count);
    if (m_Walker.ExifIfdOffset() != 0)
    {
        m_Metadata.m_ExifIfdEntryCount =
            m_Walker.WalkDirectory(&file, QStringLiteral("the Exif IFD"), m_Walker.ExifIfdOffset(), true, m_OwnEntry);
    }
    if (next > 0)
    {
        m_Metadata.m_Ifd1EntryCount = m_Walker.WalkDirectory(&file, QStringLiteral("IFD1"), next, true, m_OwnEntry);
    }
    file.close();
    if (!m_Walker.IsOwnMaker())
    {
        return nullptr;  // another maker's Make further on
    }
    // A thumbnail read from the file is kept; only without one, and only when asked, is a picture
    // made from the whole file.
    if (makeThumbnail && !m_HasThumbnail)
    {
        m_Metadata.m_Thumbnail = ExifImages::MakeThumbnailFromFile(path);
    }
    if (m_Metadata.m_HasMovie || m_Metadata.m_HasDicom)
    {
        // For a movie or DICOM block, the file named by m_FileName, which can differ from
        // fileName, must exist in the same directory, else no record is returned.
        if (!QFileInfo::exists(QDir(directory).absoluteFilePath(m_Metadata.m_FileName)))
        {
            return nullptr;
        }
    }
    return new FileDataBase(path, m_Metadata, this);
}

bool JpgExifReadWrite::SaveDicomFile(QString directory, QString fileName, QImage image)
{
    Q_UNUSED(directory)
    Q_UNUSED(fileName)
    Q_UNUSED(image)
    return true;
}

void JpgExifReadWrite::MakeFolder(const QString& path)
{
    QDir dir(path);
    if (!dir.exists())
    {
        // QDir::mkdir makes only the last level; with a missing parent nothing is made and no
        // error is reported.
        dir.mkdir(path);
    }
}

QString JpgExifReadWrite::GetDataFolder()
{
    // The path is returned whether or not it could be made.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    MakeFolder(path);
    return path;
}

void JpgExifReadWrite::ReadThumbnailEntry(QIODevice* device, qint64 offset)
{
    // The device stands right behind the JpegInterchangeFormat entry; the next entry is taken as
    // its length without checking its tag.
    const QByteArray lengthEntry = ExifBytes::ReadClamped(device, 12);
    if (lengthEntry.size() < 12)
    {
        m_Walker.GiveUp(QStringLiteral("the thumbnail at offset %1 has no length entry after it").arg(offset));
        return;
    }
    const qint64 length = ExifBytes::ReadUnsigned(lengthEntry, 8, 4, m_LittleEndian);
    // A negative offset or a zero length is skipped with no reason noted.
    if (offset < 0 || length <= 0)
    {
        return;
    }
    QByteArray data;
    QString reason;
    if (!ExifBytes::ReadBounded(device, kBase + offset, length, ExifLimits::MaxThumbnailBytes, Segment(), data,
                                reason))
    {
        // A length over MaxThumbnailBytes or past the segment is noted as a refused value; bytes
        // that do not decode call GiveUp instead.
        m_Walker.Refuse(QStringLiteral("the thumbnail %1").arg(reason));
        return;
    }
    const QImage picture = ExifImages::DecodeThumbnail(data);
    if (picture.isNull())
    {
        m_Walker.GiveUp(QStringLiteral("the %1 bytes at offset %2 are no JPEG picture of at most %3 pixels a side")
                              .arg(length)
                              .arg(offset)
                              .arg(ExifLimits::MaxThumbnailSide));
        return;
    }
    m_Metadata.m_Thumbnail = picture;
    // m_HasThumbnail tells CheckExif and ReadFileDataBase that the file brought its own picture.
    m_HasThumbnail = true;
}

void JpgExifReadWrite::ReadOwnEntry(const ExifEntry& entry, QIODevice* device)
{
    if (entry.IsInOrder(ExifTag::JpegInterchangeFormat))
    {
        // ReadThumbnailEntry reads the following entry and the picture bytes elsewhere, so the
        // position behind this entry is kept to return to.
        const qint64 after = device->pos();
        ReadThumbnailEntry(device, entry.PointedOffset());
        device->seek(after);  // the entries after it are read as entries
    }
    else if (entry.Is(ExifTag::PixelXDimension))
    {
        m_Metadata.m_PixelXDimension = entry.ValueField();
    }
    else if (entry.Is(ExifTag::PixelYDimension))
    {
        m_Metadata.m_PixelYDimension = entry.ValueField();
    }
}

int JpgExifReadWrite::ReadIfd(int entryCount, QIODevice* device)
{
    // Walks the entries from the current position through the shared walker, passing each to
    // ReadOwnEntry, and returns the count the walker reports.
    return m_Walker.ReadIfd(entryCount, device, true, m_OwnEntry);
}

// ---------------------------------------------------------------------------
// Writing

QByteArray JpgExifReadWrite::IntToBytes(int value, int length, bool littleEndian)
{
    return ExifBytes::IntToBytes(value, length, littleEndian);
}

QByteArray JpgExifReadWrite::IntTo4Bytes(int value)
{
    // Always little-endian, the order BuildFile writes in.
    return IntToBytes(value, 4, true);
}

QByteArray JpgExifReadWrite::StringToBytes(QByteArray tagAndType, QString text)
{
    return ExifValues::StringToBytes(tagAndType, text);
}

QByteArray JpgExifReadWrite::DoubleToBytes(QByteArray tagAndType, double value)
{
    return ExifValues::DoubleToBytes(tagAndType, value);
}

QByteArray JpgExifReadWrite::RationalToBytes(QByteArray tagAndType, int numerator, int denominator)
{
    return ExifValues::RationalToBytes(tagAndType, numerator, denominator);
}

QByteArray JpgExifReadWrite::MakeOffsetBytes(int size)
{
    // Uses the running m_DataOffset, the position of the next long value.
    return ExifValues::OffsetBytes(m_DataOffset, size);
}

QByteArray JpgExifReadWrite::MakeEntry(QByteArray tagAndType, int count, QByteArray value, bool littleEndian)
{
    // Long values are placed at m_DataOffset; BuildFile relies on this to keep offsets and bytes
    // in step and checks the result.
    return ExifValues::MakeEntry(tagAndType, count, value, littleEndian, m_DataOffset);
}

bool JpgExifReadWrite::BuildFile(QByteArray& app1, QByteArray& imagePart, const QImage& image,
                                 const ExifWriteInfo& settings, CameraParameters* camera, FileDataBase* source,
                                 ExifMetadata* metadata)
{
    using namespace ExifTag;
    auto tt = [](quint16 tag, quint16 type) { return ExifValues::TagAndType(tag, type); };

    // The built block is always little-endian, matching the TIFF header written below.
    m_LittleEndian = true;
    ExifWritePlan plan(metadata, ExifWritePlan::SourceMakerNote::Always);
    QString reason;
    if (!plan.PrepareValues(image, settings, camera, source, reason))
    {
        m_Walker.GiveUp(reason);
        return false;
    }
    // A picture that cannot be encoded (a null image) leaves the thumbnail
    // empty; the final encoding then fails as well, after the segment is built.
    const QByteArray thumbnail = ExifImages::EncodeJpeg(plan.ThumbnailPicture(), -1);

    // The shared entries and the JPEG block's own.
    plan.PlanEntries(settings, camera, source);
    // IFD0 states 300 per unit; IFD1 below states 72.
    const QByteArray resolution300 = RationalToBytes(tt(XResolution, ExifType::Rational), 300, 1);
    plan.InsertAfter(Orientation, {{tt(XResolution, ExifType::Rational), 1, resolution300, nullptr, 0},
                                   {tt(YResolution, ExifType::Rational), 1, resolution300, nullptr, 0},
                                   {tt(ResolutionUnit, ExifType::Short), 1, ExifValues::Short4(2), nullptr, 0}});
    plan.InsertAfter(DateTime, {{tt(YCbCrPositioning, ExifType::Short), 1, ExifValues::Short4(1), nullptr, 0}});
    plan.InsertAfter(DateTimeDigitized,
                     {{tt(ComponentsConfiguration, ExifType::Undefined), 4, QByteArray::fromHex("01020300"), nullptr, 0}});
    // Width and height are cut to 16 bits: a width of 70000 is written as 70000 & 0xFFFF = 4464.
    plan.InsertAfter(ColorSpace, {{tt(PixelXDimension, ExifType::Short), 1, ExifValues::Short4(image.width() & 0xFFFF),
                                   &ExifMetadata::m_PixelXDimension, 0},
                                  {tt(PixelYDimension, ExifType::Short), 1,
                                   ExifValues::Short4(image.height() & 0xFFFF), &ExifMetadata::m_PixelYDimension, 0}});

    // Every value must have exactly the size its entry states, and the whole
    // segment must fit the 16-bit APP1 length.
    qint64 longValues = 0;
    if (!plan.CheckSizes(longValues, reason))
    {
        m_Walker.GiveUp(reason);
        return false;
    }
    const int n = plan.Ifd0().size() + 1;
    const int m = plan.Exif().size();
    // TIFF bytes before the thumbnail: header 8, IFD0 (2 + 12n + 4), Exif IFD (2 + 12m + 4), the
    // long values, IFD1 with 6 entries (2 + 72 + 4 = 78) and its two 8-byte rationals (16). E.g. n
    // = 12, m = 10 and 200 value bytes give 8 + 150 + 126 + 200 + 78 + 16 = 578.
    const qint64 predictedT = 8 + 2 + 12LL * n + 4 + 2 + 12LL * m + 4 + longValues + 78 + 16;
    // The extra 8 are the 2-byte APP1 length and the 6-byte Exif header, which the segment length
    // counts.
    if (8 + predictedT + thumbnail.size() > ExifLimits::MaxSegmentLength)
    {
        m_Walker.GiveUp(QStringLiteral("the APP1 segment would be %1 bytes, at most %2 fit")
                              .arg(8 + predictedT + thumbnail.size())
                              .arg(ExifLimits::MaxSegmentLength));
        return false;
    }

    // Entries in file order, long values placed back to back behind each IFD.
    m_DataOffset = 12 * n + 14;
    // Build must leave m_DataOffset at the end of the Exif IFD's values, because IFD1 is placed
    // there; the size check below catches any mismatch.
    const ExifWritePlan::Directories built = plan.Build(
        m_DataOffset, [this](const ExifWritePlan::Entry& p) { return MakeEntry(p.tagAndType, p.count, p.value, true); });
    const int ifd1Offset = m_DataOffset;
    // IFD1's own 78 bytes come first, its two rationals right behind them.
    m_DataOffset += 78;
    const QByteArray resolution = RationalToBytes(tt(XResolution, ExifType::Rational), 72, 1);
    QByteArray ifd1Entries;
    ifd1Entries += MakeEntry(tt(Compression, ExifType::Short), 1, ExifValues::Short4(6), true);
    ifd1Entries += MakeEntry(tt(XResolution, ExifType::Rational), 1, resolution, true);
    ifd1Entries += MakeEntry(tt(YResolution, ExifType::Rational), 1, resolution, true);
    ifd1Entries += MakeEntry(tt(ResolutionUnit, ExifType::Short), 1, ExifValues::Short4(2), true);
    // By now m_DataOffset has passed both rationals, so it is the thumbnail's offset, ifd1Offset +
    // 78 + 16.
    ifd1Entries += MakeEntry(tt(JpegInterchangeFormat, ExifType::Long), 1, IntToBytes(m_DataOffset, 4, true), true);
    ifd1Entries += MakeEntry(tt(JpegInterchangeFormatLength, ExifType::Long), 1,
                             IntToBytes(thumbnail.size(), 4, true), true);
    const int thumbnailOffset = m_DataOffset;

    // An 8-byte little-endian TIFF header whose IFD0 offset is 8.
    QByteArray tiff = QByteArray::fromHex("49492A0008000000");
    tiff += IntToBytes(n, 2, true) + built.ifd0Entries + IntToBytes(ifd1Offset, 4, true) + built.ifd0Values;
    // The Exif IFD's next-IFD offset is zero.
    tiff += IntToBytes(m, 2, true) + built.exifEntries + QByteArray(4, '\0') + built.exifValues;
    // IFD1 ends the chain with a zero next offset; the two rationals are its X and Y resolution
    // values in entry order.
    tiff += IntToBytes(6, 2, true) + ifd1Entries + QByteArray(4, '\0') + resolution + resolution;
    if (tiff.size() != thumbnailOffset)
    {
        // Never write offsets that do not match the bytes.
        m_Walker.GiveUp(QStringLiteral("the built block does not match its offsets"));
        return false;
    }
    // E.g. thumbnailOffset 578 and a 5000-byte thumbnail give 8 + 578 + 5000 = 5586, written
    // big-endian like every JPEG length.
    const int app1Length = 8 + thumbnailOffset + thumbnail.size();
    app1 = QByteArray::fromHex("FFD8FFE1") + IntToBytes(app1Length, 2, false) + QByteArray::fromHex("457869660000")
        + tiff + thumbnail;

    // Final encoding: its SOI and JFIF APP0 are replaced by ours.
    const QByteArray encoding = ExifImages::EncodeJpeg(image, settings.m_Quality);
    if (encoding.isEmpty() || thumbnail.size() < 2 || !thumbnail.startsWith("\xFF\xD8"))
    {
        m_Walker.GiveUp(QStringLiteral("the picture cannot be encoded as JPEG"));
        imagePart.clear();
        return false;
    }
    // Twenty bytes are cut below: SOI (2), APP0 marker (2) and its 16 counted bytes; any other
    // start would be cut wrongly.
    if (encoding.size() < 20 || !encoding.startsWith(ExpectedEncoderStart()))
    {
        m_Walker.GiveUp(QStringLiteral("the JPEG encoding does not start with SOI and a 16-byte JFIF segment"));
        app1.clear();
        return false;
    }
    imagePart = encoding.mid(20);
    return true;
}

bool JpgExifReadWrite::MakeExifData(QBuffer** out, QImage image, ExifWriteInfo settings, CameraParameters* camera,
                                    ExifMetadata* metadata)
{
    if (out == nullptr)
    {
        return false;
    }
    QByteArray app1;
    QByteArray imagePart;
    const bool built = BuildFile(app1, imagePart, image, settings, camera, nullptr, metadata);
    // The buffer is handed out even on failure, then holding only what app1 held and no image
    // data; it has no parent and is closed.
    auto* buffer = new QBuffer();
    buffer->open(QIODevice::WriteOnly);
    buffer->write(app1);
    if (built)
    {
        buffer->write(imagePart);
    }
    buffer->close();
    *out = buffer;
    return built;
}

FileDataBase* JpgExifReadWrite::StoreFile(const QString& path, const QByteArray& app1, const QByteArray& imagePart,
                                          const ExifMetadata& block)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(app1) != app1.size()
        || file.write(imagePart) != imagePart.size() || !file.commit())
    {
        m_Walker.GiveUp(QStringLiteral("the file was not written: %1").arg(file.errorString()));
        file.cancelWriting();
        return nullptr;
    }
    return new FileDataBase(path, block, this);
}

FileDataBase* JpgExifReadWrite::SaveFile(const QString& directory, const QString& fileName, const QImage& image,
                                         const ExifWriteInfo& settings, CameraParameters* camera, FileDataBase* source)
{
    const QString path = QDir(directory).absoluteFilePath(fileName);
    // A fresh block collects what BuildFile writes and becomes the record of the new file.
    ExifMetadata block;
    block.m_FileName = fileName;
    QByteArray app1;
    QByteArray imagePart;
    if (!BuildFile(app1, imagePart, image, settings, camera, source, &block))
    {
        return nullptr;
    }
    return StoreFile(path, app1, imagePart, block);
}

FileDataBase* JpgExifReadWrite::SaveExifFile(QString directory, QString fileName, QImage image,
                                             ExifWriteInfo settings, CameraParameters* camera)
{
    return SaveFile(directory, fileName, image, settings, camera, nullptr);
}

FileDataBase* JpgExifReadWrite::WriteExifFile(QString directory, QString fileName, QImage image,
                                              ExifWriteInfo settings, FileDataBase* source)
{
    // Without a source record there is nothing to build from; no reason is noted.
    if (source == nullptr)
    {
        return nullptr;
    }
    return SaveFile(directory, fileName, image, settings, nullptr, source);
}
