/*
 * Reads and writes TIFF files whose IFD0, Exif IFD and IFD1 carry the metadata and an RGB
 * thumbnail strip. Reading starts with OpenStructure, which fixes the byte order for m_Metadata
 * and m_Walker, then walks IFD0 through ReadIfd and follows the next-IFD offset to IFD1 and its
 * strip; another maker's Make ends each read path. Writing goes through BuildFile:
 * BaselineTiffEncoder encodes picture and thumbnail, ReadEncodedLayout checks their shape, own
 * entries are spliced into the picture's IFD, values and the Exif IFD follow, and the thumbnail
 * becomes IFD1. m_DataOffset, m_LittleEndian and m_HasThumbnail persist between calls.
 */
#include "exif/TifExifReadWrite.h"

#include "exif/BaselineTiffEncoder.h"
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
#include <QSaveFile>

#include <cstring>
#include <limits>

namespace
{

// Always reads little-endian, since these helpers only look at encoder output; a negative position
// or one beyond int range gives -1 before the narrowing cast.
qint64 U16(const QByteArray& data, qint64 position)
{
    if (position < 0 || position > std::numeric_limits<int>::max())
    {
        return -1;
    }
    return ExifBytes::ReadUnsigned(data, static_cast<int>(position), 2, true);
}

qint64 U32(const QByteArray& data, qint64 position)
{
    if (position < 0 || position > std::numeric_limits<int>::max())
    {
        return -1;
    }
    return ExifBytes::ReadUnsigned(data, static_cast<int>(position), 4, true);
}

// Layout facts of an encoding made by BaselineTiffEncoder.
struct EncodedLayout
{
    // Stays -1 until ReadEncodedLayout fills it.
    qint64 ifdOffset = -1;
    qint64 entryCount = -1;
    qint64 stripBytes = 0;
};

// Checks that an encoding has exactly the layout the writer patches.
bool ReadEncodedLayout(const QByteArray& data, EncodedLayout& layout)
{
    // The data must begin with the header bytes of a little-endian TIFF, which is the order U16
    // and U32 read in.
    if (data.size() < 8 || !data.startsWith(QByteArray::fromHex("49492A00")))
    {
        return false;
    }
    layout.ifdOffset = U32(data, 4);
    layout.entryCount = U16(data, layout.ifdOffset);
    if (layout.entryCount != BaselineTiffEncoder::EntryCount)
    {
        return false;
    }
    // The directory is the 2-byte count, 12 bytes per entry and the 4-byte next-IFD offset, e.g.
    // 10 entries at offset 200 end at 326.
    const qint64 ifdEnd = layout.ifdOffset + 2 + 12 * layout.entryCount + 4;
    if (ifdEnd > data.size())
    {
        return false;
    }
    for (qint64 i = 0; i < layout.entryCount; ++i)
    {
        const qint64 at = layout.ifdOffset + 2 + 12 * i;
        if (U16(data, at) == ExifTag::StripByteCounts)
        {
            // The value of a 4-byte entry sits 8 bytes into the entry; if the tag appears twice
            // the last one wins.
            layout.stripBytes = U32(data, at + 8);
        }
    }
    // One strip at offset 8 directly followed by the IFD; the three offset
    // values point behind the IFD.
    if (layout.ifdOffset != 8 + layout.stripBytes)
    {
        return false;
    }
    // These values must lie at or behind the directory end, because BuildFile inserts entries
    // after the directory and moves them by 12 bytes per entry; a value in front of the insertion
    // would not move.
    for (const int field : {BaselineTiffEncoder::BitsPerSampleField, BaselineTiffEncoder::XResolutionField,
                            BaselineTiffEncoder::YResolutionField})
    {
        if (U32(data, layout.ifdOffset + field) < ifdEnd)
        {
            return false;
        }
    }
    return true;
}
}  // namespace

// What a thumbnail directory says about its strip.
struct TifExifReadWrite::StripLayout
{
    // The -1 defaults mark a tag that was not seen; the strip fields use 0 for that.
    qint64 width = -1;
    qint64 height = -1;
    bool hasBitsPerSample = false;
    QByteArray bitsPerSample;
    qint64 compression = -1;
    qint64 photometric = -1;
    qint64 samplesPerPixel = -1;
    qint64 planar = -1;
    qint64 stripOffset = 0;
    qint64 stripBytes = 0;
};

TifExifReadWrite::TifExifReadWrite(QObject* parent)
    : QObject(parent)
    , m_Walker(&m_Metadata, 0, QStringLiteral("the file"), false)
    , m_OwnMainEntry([this](const ExifEntry& entry, QIODevice*) {
        // The picture's own size stands in IFD0.
        if (entry.Is(ExifTag::ImageWidth))
        {
            // The main-entry callback given to the walker for IFD0 takes the picture size from
            // there.
            m_Metadata.m_PixelXDimension = entry.ValueField();
        }
        else if (entry.Is(ExifTag::ImageLength))
        {
            m_Metadata.m_PixelYDimension = entry.ValueField();
        }
    })
    , m_DataOffset(0)
    , m_LittleEndian(false)
    , m_HasThumbnail(false)
{
}

TifExifReadWrite::~TifExifReadWrite() = default;

QString TifExifReadWrite::RefusalReason() const
{
    return m_Walker.RefusalReason();
}

int TifExifReadWrite::BytesToInt(QByteArray bytes, int count, bool littleEndian)
{
    return ExifBytes::BytesToInt(bytes, count, littleEndian);
}

qint64 TifExifReadWrite::GetDataSize(QByteArray type, QByteArray count, bool littleEndian)
{
    return ExifBytes::GetDataSize(type, count, littleEndian);
}

bool TifExifReadWrite::OpenStructure(QIODevice* device, qint64& ifd0Offset, int& ifd0Count)
{
    const QByteArray header = ExifBytes::ReadClamped(device, 8);
    if (header.size() < 8)
    {
        return false;
    }
    // Only "II" selects little-endian; any other header is read big-endian.
    m_LittleEndian = header.startsWith("II");
    m_Metadata.m_LittleEndian = m_LittleEndian;
    m_Walker.SetLittleEndian(m_LittleEndian);
    ifd0Offset = ExifBytes::ReadUnsigned(header, 4, 4, m_LittleEndian);
    if (!ExifBytes::SeekChecked(device, ifd0Offset))
    {
        return false;
    }
    const qint64 count = ExifBytes::ReadNumber(device, 2, m_LittleEndian);
    if (count < 0)
    {
        return false;  // a missing entry count is a failure
    }
    // The declared count places the next-IFD offset; the walk itself ends at
    // the entry bound and at the end of what can be read.
    m_Walker.TakeDirectory(device, QStringLiteral("IFD0"), ifd0Offset, count);
    ifd0Count = static_cast<int>(count);
    return true;
}

qint64 TifExifReadWrite::ReadNextIfdOffset(QIODevice* device, qint64 ifd0Offset, int ifd0Count)
{
    // The next-IFD offset follows the count and the entries, e.g. IFD0 at 8 with 5 entries has it
    // at 8 + 2 + 60 = 70; 12LL keeps the product in 64 bits.
    if (!ExifBytes::SeekChecked(device, ifd0Offset + 2 + 12LL * ifd0Count))
    {
        return -1;
    }
    return ExifBytes::ReadNumber(device, 4, m_LittleEndian);
}

int TifExifReadWrite::WalkDirectory(QIODevice* device, const QString& name, qint64 offset, bool thumbnailIfd)
{
    const qint64 taken = m_Walker.EnterDirectory(device, name, offset);
    if (taken < 0)
    {
        // A directory the walker will not enter counts as zero entries read.
        return 0;
    }
    return ReadIfd(static_cast<int>(taken), device, thumbnailIfd);
}

void TifExifReadWrite::CollectStripField(const ExifEntry& entry, QIODevice* device, StripLayout& layout)
{
    // -1 stands for a tag left out; a present tag of another type or count agrees with nothing.
    auto stated = [&entry]() {
        const qint64 value = entry.UnsignedValue();
        return value >= 0 ? value : -2;
    };
    if (entry.Is(ExifTag::ImageWidth))
    {
        layout.width = entry.UnsignedValue();
    }
    else if (entry.Is(ExifTag::ImageLength))
    {
        layout.height = entry.UnsignedValue();
    }
    else if (entry.Is(ExifTag::BitsPerSample))
    {
        layout.hasBitsPerSample = true;
        // At most 16 bytes are read; a match needs 2 or 6 bytes, so longer values never agree.
        layout.bitsPerSample = entry.ValueBytes(device, 0, qMin<qint64>(entry.DataSize(), 16));
    }
    else if (entry.Is(ExifTag::Compression))
    {
        layout.compression = stated();
    }
    else if (entry.Is(ExifTag::PhotometricInterpretation))
    {
        layout.photometric = stated();
    }
    else if (entry.Is(ExifTag::SamplesPerPixel))
    {
        layout.samplesPerPixel = stated();
    }
    else if (entry.Is(ExifTag::PlanarConfiguration))
    {
        layout.planar = stated();
    }
    else if (entry.Is(ExifTag::StripOffsets))
    {
        layout.stripOffset = entry.UnsignedValue();
    }
    else if (entry.Is(ExifTag::StripByteCounts))
    {
        layout.stripBytes = entry.UnsignedValue();
    }
}

QImage TifExifReadWrite::ReadStrip(QIODevice* device, const StripLayout& layout)
{
    // Records the reason with the walker and returns a null image.
    auto drop = [this](const QString& reason) {
        m_Walker.GiveUp(reason);
        return QImage();
    };
    // Only the layout the writer produces: uncompressed 8-bit RGB in one strip.
    const int maxSide = ExifLimits::MaxThumbnailSide;
    if (layout.width < 1 || layout.height < 1 || layout.width > maxSide || layout.height > maxSide)
    {
        return drop(QStringLiteral("size %1 x %2 is not within 1 to %3 pixels a side")
                        .arg(layout.width)
                        .arg(layout.height)
                        .arg(maxSide));
    }
    // A tag left out means what the writer writes; one that is there must agree.
    const QByteArray eightBits = ExifBytes::IntToBytes(8, 2, m_LittleEndian);
    if ((layout.photometric != -1 && layout.photometric != 2)
        || (layout.compression != -1 && layout.compression != 1)
        || (layout.samplesPerPixel != -1 && layout.samplesPerPixel != 3)
        || (layout.planar != -1 && layout.planar != 1)
        || (layout.hasBitsPerSample && layout.bitsPerSample != eightBits
            && layout.bitsPerSample != eightBits + eightBits + eightBits))
    {
        return drop(QStringLiteral("the strip is not uncompressed 8-bit RGB"));
    }
    // E.g. 160 x 120 gives 480 bytes a row and 57600 bytes in all.
    const qint64 rowBytes = layout.width * 3;
    const qint64 needed = rowBytes * layout.height;
    if (layout.stripOffset <= 0 || layout.stripBytes < needed || layout.stripOffset + needed > device->size())
    {
        return drop(QStringLiteral("the strip at %1 of %2 bytes does not hold the %3 bytes of the picture")
                        .arg(layout.stripOffset)
                        .arg(layout.stripBytes)
                        .arg(needed));
    }
    QImage picture(static_cast<int>(layout.width), static_cast<int>(layout.height), QImage::Format_RGB888);
    if (picture.isNull() || !ExifBytes::SeekChecked(device, layout.stripOffset))
    {
        return QImage();
    }
    // QImage pads RGB888 rows to 4 bytes, so a width of 161 (483 bytes) has 484-byte lines and
    // takes the row-by-row path below.
    if (picture.bytesPerLine() == rowBytes)
    {
        // Rows without padding: the strip fills the picture exactly.
        if (device->read(reinterpret_cast<char*>(picture.bits()), needed) != needed)
        {
            return QImage();
        }
        return picture;
    }
    // Rows padded to 4 bytes: the strip (at most MaxThumbnailSide^2 * 3 bytes)
    // is read at once and copied row by row onto the cleared picture.
    const QByteArray strip = ExifBytes::ReadClamped(device, needed);
    if (strip.size() != needed)
    {
        return QImage();
    }
    // Clearing first sets the padding bytes, which the row copies leave alone.
    picture.fill(Qt::black);
    for (int y = 0; y < picture.height(); ++y)
    {
        std::memcpy(picture.scanLine(y), strip.constData() + rowBytes * y, static_cast<size_t>(rowBytes));
    }
    return picture;
}

// Reads IFD1 entries here directly rather than through ReadIfd, then converts the strip to JPEG;
// the new QBuffer has no parent and goes to the caller.
bool TifExifReadWrite::GetThumbnail(QString path, QBuffer** thumbnail)
{
    if (thumbnail == nullptr)
    {
        return false;
    }
    ExifFileView file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        m_Walker.Refuse(QStringLiteral("the file is not read: %1").arg(file.errorString()));
        return false;
    }
    qint64 ifd0Offset = 0;
    int ifd0Count = 0;
    if (!OpenStructure(&file, ifd0Offset, ifd0Count))
    {
        return false;
    }
    // The walker is a member reused between files, so its Exif IFD offset is cleared before each
    // IFD0 walk.
    m_Walker.ClearExifIfdOffset();
    ReadIfd(ifd0Count, &file, false);
    if (!m_Walker.IsOwnMaker())
    {
        return false;
    }
    const qint64 next = ReadNextIfdOffset(&file, ifd0Offset, ifd0Count);
    if (next <= 0)
    {
        return false;
    }
    if (!ExifBytes::SeekChecked(&file, next))
    {
        m_Walker.GiveUp(QStringLiteral("IFD1 offset %1 lies outside the file").arg(next));
        return false;
    }
    const qint64 ifd1Count = ExifBytes::ReadNumber(&file, 2, m_LittleEndian);
    // A count of zero or one that cannot be read leaves no directory to take.
    const qint64 taken = ifd1Count <= 0 ? -1 : m_Walker.TakeDirectory(&file, QStringLiteral("IFD1"), next, ifd1Count);
    if (taken < 0)
    {
        return false;
    }
    StripLayout layout;
    for (qint64 i = 0; i < taken; ++i)
    {
        const ExifEntry entry(ExifBytes::ReadClamped(&file, 12), m_LittleEndian);
        if (!entry.IsComplete())
        {
            break;
        }
        // CollectStripField may seek to read a value elsewhere, so the position of the next entry
        // is restored.
        const qint64 after = file.pos();
        CollectStripField(entry, &file, layout);
        file.seek(after);
    }
    if (layout.stripBytes <= 0 || layout.stripOffset <= 0)
    {
        return false;
    }
    const QImage picture = ReadStrip(&file, layout);
    if (picture.isNull())
    {
        return false;
    }
    const QByteArray encoded = ExifImages::EncodeJpeg(picture, -1);
    if (encoded.isEmpty())
    {
        m_Walker.GiveUp(QStringLiteral("it cannot be encoded as JPEG"));
        return false;
    }
    auto* buffer = new QBuffer();
    buffer->open(QIODevice::WriteOnly);
    buffer->write(encoded);
    buffer->close();
    *thumbnail = buffer;
    return true;
}

Results* TifExifReadWrite::CheckExif(QString path)
{
    ExifFileView file(path);
    qint64 ifd0Offset = 0;
    int ifd0Count = 0;
    if (!file.open(QIODevice::ReadOnly) || !OpenStructure(&file, ifd0Offset, ifd0Count))
    {
        // Every Results returned has no parent, so the caller owns it.
        return new Results(false, false, nullptr);
    }
    m_Walker.ClearExifIfdOffset();
    ReadIfd(ifd0Count, &file, false);
    if (!m_Walker.IsOwnMaker())
    {
        return new Results(false, false, nullptr);
    }
    const qint64 next = ReadNextIfdOffset(&file, ifd0Offset, ifd0Count);
    if (next > 0)
    {
        WalkDirectory(&file, QStringLiteral("IFD1"), next, true);
    }
    // Checked again because the IFD1 walk can meet a Make as well.
    if (!m_Walker.IsOwnMaker())
    {
        return new Results(false, false, nullptr);  // another maker's Make further on
    }
    return new Results(true, m_HasThumbnail, nullptr);
}

FileDataBase* TifExifReadWrite::ReadFileDataBase(QString directory, QString fileName, bool makeThumbnail)
{
    const QString path = QDir(directory).absoluteFilePath(fileName);
    m_Metadata.m_FileName = fileName;
    ExifFileView file(path);
    qint64 ifd0Offset = 0;
    int ifd0Count = 0;
    if (!file.open(QIODevice::ReadOnly) || !OpenStructure(&file, ifd0Offset, ifd0Count))
    {
        return nullptr;
    }
    m_Walker.ClearExifIfdOffset();
    // The number of entries read is kept for the metadata; the file time stands in when IFD0 had
    // no date.
    m_Metadata.m_Ifd0EntryCount = ReadIfd(ifd0Count, &file, false);
    if (!m_Walker.HasDateTime())
    {
        m_Metadata.m_DateTime = ExifValues::FileTimeText(path);
    }
    if (!m_Walker.IsOwnMaker())
    {
        return nullptr;
    }
    const qint64 next = ReadNextIfdOffset(&file, ifd0Offset, ifd0Count);
    // The Exif IFD offset is the one the walker picked up during the IFD0 walk.
    if (m_Walker.ExifIfdOffset() != 0)
    {
        m_Metadata.m_ExifIfdEntryCount =
            WalkDirectory(&file, QStringLiteral("the Exif IFD"), m_Walker.ExifIfdOffset(), false);
    }
    if (next > 0)
    {
        m_Metadata.m_Ifd1EntryCount = WalkDirectory(&file, QStringLiteral("IFD1"), next, true);
    }
    if (!m_Walker.IsOwnMaker())
    {
        return nullptr;  // another maker's Make further on, or one too long to read
    }
    // A thumbnail is only made from the whole file when IFD1 gave none.
    if (makeThumbnail && !m_HasThumbnail)
    {
        m_Metadata.m_Thumbnail = ExifImages::MakeThumbnailFromFile(path);
    }
    file.close();
    // The result is parented to this object.
    return new FileDataBase(path, m_Metadata, this);
}

int TifExifReadWrite::ReadIfd(int entryCount, QIODevice* device, bool thumbnailIfd)
{
    if (!thumbnailIfd)
    {
        // IFD0 and the Exif IFD report their entries through m_OwnMainEntry.
        return m_Walker.ReadIfd(entryCount, device, true, m_OwnMainEntry);
    }
    StripLayout layout;
    const int result = m_Walker.ReadIfd(entryCount, device, false, [this, &layout](const ExifEntry& entry,
                                                                                   QIODevice* at) {
        const qint64 after = at->pos();
        CollectStripField(entry, at, layout);
        at->seek(after);
    });
    // The strip of a file that another maker's Make has not ended.
    if (m_Walker.IsOwnMaker() && layout.stripOffset != 0 && layout.stripBytes != 0)
    {
        const QImage picture = ReadStrip(device, layout);
        if (!picture.isNull())
        {
            m_Metadata.m_Thumbnail = picture;
            m_HasThumbnail = true;
        }
        else
        {
            m_HasThumbnail = false;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Writing

QByteArray TifExifReadWrite::IntToBytes(int value, int length, bool littleEndian)
{
    return ExifBytes::IntToBytes(value, length, littleEndian);
}

QByteArray TifExifReadWrite::IntTo4Bytes(int value)
{
    return IntToBytes(value, 4, true);
}

QByteArray TifExifReadWrite::StringToBytes(QByteArray tagAndType, QString text)
{
    return ExifValues::StringToBytes(tagAndType, text);
}

QByteArray TifExifReadWrite::DoubleToBytes(QByteArray tagAndType, double value)
{
    return ExifValues::DoubleToBytes(tagAndType, value);
}

QByteArray TifExifReadWrite::RationalToBytes(QByteArray tagAndType, int numerator, int denominator)
{
    return ExifValues::RationalToBytes(tagAndType, numerator, denominator);
}

QByteArray TifExifReadWrite::MakeOffsetBytes(int size)
{
    return ExifValues::OffsetBytes(m_DataOffset, size);
}

QByteArray TifExifReadWrite::MakeEntry(QByteArray tagAndType, int count, QByteArray value, bool littleEndian)
{
    return ExifValues::MakeEntry(tagAndType, count, value, littleEndian, m_DataOffset);
}

// Adds 12 bytes per inserted entry to a little-endian offset, e.g. 400 with 3 entries becomes 436;
// an unreadable offset leaves the data unchanged.
QByteArray TifExifReadWrite::ShiftOffsetAt(QByteArray data, int position, int entries)
{
    const qint64 value = ExifBytes::ReadUnsigned(data, position, 4, true);
    if (value < 0)
    {
        return data;
    }
    data.replace(position, 4, IntToBytes(static_cast<int>(value + 12LL * entries), 4, true));
    return data;
}

bool TifExifReadWrite::BuildFile(QByteArray& file, const QImage& image, const ExifWriteInfo& settings,
                                 CameraParameters* camera, FileDataBase* source, ExifMetadata* metadata)
{
    file.clear();
    m_LittleEndian = true;
    ExifWritePlan plan(metadata, ExifWritePlan::SourceMakerNote::WhenPresent);
    QString reason;
    if (!plan.PrepareValues(image, settings, camera, source, reason))
    {
        m_Walker.GiveUp(reason);
        return false;
    }
    // The thumbnail is encoded early; its layout is checked together with the picture's below.
    QByteArray thumbnail = BaselineTiffEncoder::Encode(plan.ThumbnailPicture());

    // Own IFD0 entries, behind the encoder's, and the Exif sub-IFD. Every value
    // must have the size its entry states.
    plan.PlanEntries(settings, camera, source);
    qint64 longValues = 0;
    if (!plan.CheckSizes(longValues, reason))
    {
        m_Walker.GiveUp(reason);
        return false;
    }

    // Final encoding; the encoder ignores the quality, so it doubles as the probe.
    QByteArray encoding = BaselineTiffEncoder::Encode(image);
    EncodedLayout imageLayout;
    EncodedLayout thumbLayout;
    if (encoding.isEmpty())
    {
        m_Walker.GiveUp(QStringLiteral("the picture cannot be encoded as TIFF"));
        return false;
    }
    if (!ReadEncodedLayout(encoding, imageLayout) || !ReadEncodedLayout(thumbnail, thumbLayout))
    {
        m_Walker.GiveUp(QStringLiteral("the TIFF encoding does not have the expected layout"));
        return false;
    }
    // n counts the own IFD0 entries plus one more; the planned Exif entries give m.
    const int n = plan.Ifd0().size() + 1;
    const int m = plan.Exif().size();
    const qint64 p = imageLayout.ifdOffset;
    // ReadEncodedLayout has made p - 8 - stripBytes zero and both entry counts equal, so this is
    // the encoding's size plus 12n, e.g. 1000 + 72 = 1072 for n = 6: where the IFD0 values begin
    // once the directory has grown.
    const qint64 firstOffset = encoding.size() + p - 8 - imageLayout.stripBytes
        + 12 * (thumbLayout.entryCount - imageLayout.entryCount) + 12LL * n;
    const qint64 total = firstOffset + longValues + 2 + 12LL * m + 4 + thumbnail.size();
    // Keeps every offset and size within int for the casts that follow.
    if (total > std::numeric_limits<int>::max() / 2)
    {
        m_Walker.GiveUp(QStringLiteral("a TIFF file of %1 bytes is too large").arg(total));
        return false;
    }

    m_DataOffset = static_cast<int>(firstOffset);
    // Entries are built with m_DataOffset as their value position; the size check below expects it
    // to end at the last byte built.
    const ExifWritePlan::Directories built = plan.Build(m_DataOffset, [this](const ExifWritePlan::Entry& entry) {
        return MakeEntry(entry.tagAndType, entry.count, entry.value, true);
    });
    QByteArray ownEntries = built.ifd0Entries;
    // The new next-IFD offset: IFD1 is the thumbnail without its header, so its directory starts
    // stripBytes behind the end of the built data.
    ownEntries += IntToBytes(static_cast<int>(thumbLayout.stripBytes + m_DataOffset), 4, true);

    // Grow the encoder's IFD by the own entries.
    const int at = static_cast<int>(p);
    // The entry count grows by n, read back from the encoding itself.
    encoding.replace(at, 2, IntToBytes(static_cast<int>(U16(encoding, p) + n), 2, true));
    // These three values lie behind the directory and move with it by 12n bytes.
    encoding = ShiftOffsetAt(encoding, at + BaselineTiffEncoder::BitsPerSampleField, n);
    encoding = ShiftOffsetAt(encoding, at + BaselineTiffEncoder::XResolutionField, n);
    encoding = ShiftOffsetAt(encoding, at + BaselineTiffEncoder::YResolutionField, n);
    const int nextField = at + 2 + 12 * BaselineTiffEncoder::EntryCount;
    // The old 4-byte next-IFD field is replaced by the own entries, which end in the new one.
    encoding.remove(nextField, 4);
    encoding.insert(nextField, ownEntries);

    // Grown encoding, IFD0 values, the Exif IFD's 2-byte count and entries, a zero next-IFD
    // offset, then the Exif values, matching the order counted in total.
    file = encoding + built.ifd0Values + IntToBytes(m, 2, true) + built.exifEntries + QByteArray(4, '\0')
        + built.exifValues;
    if (file.size() != m_DataOffset)
    {
        // Never write offsets that do not match the bytes.
        m_Walker.GiveUp(QStringLiteral("the built file does not match its offsets"));
        file.clear();
        return false;
    }

    // IFD1: the thumbnail encoding without its header, its offsets moved.
    const qint64 base = file.size();
    const qint64 pt = thumbLayout.ifdOffset;
    for (qint64 i = 0; i < thumbLayout.entryCount; ++i)
    {
        const int entryAt = static_cast<int>(pt + 2 + 12 * i);
        const QByteArray head = thumbnail.mid(entryAt, 4);
        // Entries matched by these tag-and-type bytes are treated as offsets; each gets base - 8
        // added because the thumbnail's 8-byte header is dropped and its data starts at base.
        if (head == QByteArray::fromHex("11010400") || head == QByteArray::fromHex("02010300")
            || head == QByteArray::fromHex("1A010500") || head == QByteArray::fromHex("1B010500"))
        {
            const qint64 value = U32(thumbnail, entryAt + 8);
            thumbnail.replace(entryAt + 8, 4, IntToBytes(static_cast<int>(base - 8 + value), 4, true));
        }
    }
    file += thumbnail.mid(8);
    return true;
}

bool TifExifReadWrite::MakeExifData(QBuffer** out, QImage image, ExifWriteInfo settings, CameraParameters* camera,
                                    ExifMetadata* metadata)
{
    if (out == nullptr)
    {
        return false;
    }
    QByteArray bytes;
    const bool built = BuildFile(bytes, image, settings, camera, nullptr, metadata);
    // A buffer is handed out even when building fails, then empty; the return value tells which.
    auto* buffer = new QBuffer();
    buffer->open(QIODevice::WriteOnly);
    if (built)
    {
        buffer->write(bytes);
    }
    buffer->close();
    *out = buffer;
    return built;
}

FileDataBase* TifExifReadWrite::StoreFile(const QString& path, const QByteArray& bytes, const ExifMetadata& block)
{
    QSaveFile file(path);
    // QSaveFile only replaces the target on commit; any failure cancels the write and leaves no
    // partly written file under the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    {
        m_Walker.GiveUp(QStringLiteral("the file was not written: %1").arg(file.errorString()));
        file.cancelWriting();
        return nullptr;
    }
    return new FileDataBase(path, block, this);
}

FileDataBase* TifExifReadWrite::SaveFile(const QString& directory, const QString& fileName, const QImage& image,
                                         const ExifWriteInfo& settings, CameraParameters* camera, FileDataBase* source)
{
    const QString path = QDir(directory).absoluteFilePath(fileName);
    // The metadata the build produces goes into this block, which the returned FileDataBase
    // receives.
    ExifMetadata block;
    block.m_FileName = fileName;
    QByteArray bytes;
    if (!BuildFile(bytes, image, settings, camera, source, &block))
    {
        return nullptr;
    }
    return StoreFile(path, bytes, block);
}

FileDataBase* TifExifReadWrite::SaveExifFile(QString directory, QString fileName, QImage image,
                                             ExifWriteInfo settings, CameraParameters* camera)
{
    return SaveFile(directory, fileName, image, settings, camera, nullptr);
}

FileDataBase* TifExifReadWrite::WriteExifFile(QString directory, QString fileName, QImage image,
                                              ExifWriteInfo settings, FileDataBase* source)
{
    // Without a source there is nothing to write from, and no reason is recorded.
    if (source == nullptr)
    {
        return nullptr;
    }
    return SaveFile(directory, fileName, image, settings, nullptr, source);
}
