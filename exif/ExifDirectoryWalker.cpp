/*
 * Reads the entries of EXIF image file directories into an ExifMetadata block while keeping bounds
 * on what it reads. EnterDirectory seeks to a directory and reads its count, TakeDirectory caps
 * that count and remembers the directory's position, and ReadIfd then reads 12-byte entries in
 * sequence, handing each to the container's hook and then to the shared tag handling. Values
 * stored elsewhere are fetched through TakeValue or ReadBounded, which return the device to the
 * next entry. Anything refused is noted in one reason string plus a count; the Exif IFD pointer
 * and flags are kept for the caller to read afterwards.
 */
#include "exif/ExifDirectoryWalker.h"

#include "exif/ExifBytes.h"
#include "exif/ExifEntry.h"
#include "exif/ExifMetadata.h"
#include "exif/ExifTags.h"
#include "exif/MakerNote.h"

#include <QIODevice>

ExifDirectoryWalker::ExifDirectoryWalker(ExifMetadata* metadata, qint64 base, const QString& region,
                                         bool shortMakerNoteEndsWalk)
    : m_Metadata(metadata)
    , m_Base(base)
    , m_Region(region)
    , m_ShortMakerNoteEndsWalk(shortMakerNoteEndsWalk)
{
}

// Must be set before walking: the default is big-endian, and every count, offset and value read
// depends on it.
void ExifDirectoryWalker::SetLittleEndian(bool littleEndian)
{
    m_LittleEndian = littleEndian;
}

QString ExifDirectoryWalker::RefusalReason() const
{
    // A GiveUp reason still carries the count of refusals noted before it.
    if (m_MoreRefusals > 0)
    {
        return QStringLiteral("%1; %2 more refused").arg(m_RefusalReason).arg(m_MoreRefusals);
    }
    return m_RefusalReason;
}

void ExifDirectoryWalker::Refuse(const QString& reason)
{
    if (m_RefusalReason.isEmpty())
    {
        m_RefusalReason = reason;
    }
    else
    {
        ++m_MoreRefusals;
    }
}

void ExifDirectoryWalker::GiveUp(const QString& reason)
{
    m_RefusalReason = reason;
}

qint64 ExifDirectoryWalker::TakeDirectory(QIODevice* device, const QString& name, qint64 position, qint64 count)
{
    // The position is recorded before any bound is checked, so a directory that points back to
    // itself or to an earlier one is refused on its second visit.
    if (m_Directories.contains(position))
    {
        Refuse(QStringLiteral("%1 at file offset %2 is a directory already read").arg(name).arg(position));
        return -1;
    }
    m_Directories.append(position);
    // Entries that fit between the count field and the device end: with size 100 and position 50,
    // (100 - 50 - 2) / 12 gives 4. qMax keeps a position near the end at 0 rather than negative.
    const qint64 inside = qMax<qint64>(0, (device->size() - position - 2) / 12);
    const qint64 taken = qMin(qMin(count, inside), ExifLimits::MaxIfdEntries);
    if (taken < count)
    {
        Refuse(QStringLiteral("%1 at file offset %2 declares %3 entries; %4 are read, the most that %5 (%6 bytes) "
                              "and the bound of %7 allow")
                   .arg(name)
                   .arg(position)
                   .arg(count)
                   .arg(taken)
                   .arg(m_Region)
                   .arg(device->size())
                   .arg(ExifLimits::MaxIfdEntries));
    }
    return taken;
}

bool ExifDirectoryWalker::TakeValue(const ExifEntry& entry, QIODevice* device, const QString& name, qint64 length,
                                    qint64 limit, QByteArray& value)
{
    QString reason;
    if (!entry.BoundedValue(device, m_Base, length, limit, m_Region, value, reason))
    {
        Refuse(QStringLiteral("the %1 value %2").arg(name, reason));
        return false;
    }
    return true;
}

qint64 ExifDirectoryWalker::EnterDirectory(QIODevice* device, const QString& name, qint64 offset)
{
    // An offset of 0 or less means no directory; the seek is relative to the TIFF header at
    // m_Base.
    if (offset <= 0 || !ExifBytes::SeekChecked(device, m_Base + offset))
    {
        return -1;
    }
    // Reading the 2-byte count leaves the device on the first entry, where ReadIfd expects it.
    const qint64 count = ExifBytes::ReadNumber(device, 2, m_LittleEndian);
    return count < 0 ? -1 : TakeDirectory(device, name, m_Base + offset, count);
}

int ExifDirectoryWalker::WalkDirectory(QIODevice* device, const QString& name, qint64 offset, bool mainTags,
                                       const EntryHook& own)
{
    // A missing, unreadable or repeated directory counts as zero entries read.
    const qint64 taken = EnterDirectory(device, name, offset);
    if (taken < 0)
    {
        return 0;
    }
    return ReadIfd(static_cast<int>(taken), device, mainTags, own);
}

int ExifDirectoryWalker::ReadIfd(int entryCount, QIODevice* device, bool mainTags, const EntryHook& own)
{
    if (entryCount < 1 || device == nullptr)
    {
        return 0;
    }
    // Callers note a larger count; the walk never goes past the bound.
    entryCount = static_cast<int>(qMin<qint64>(entryCount, ExifLimits::MaxIfdEntries));
    int result = 0;
    for (int i = 0; i < entryCount; ++i)
    {
        // Each entry advances the device by 12 bytes; every value read below goes through ReadAt,
        // which restores the position, so the next iteration lands on the next entry.
        const ExifEntry entry(ExifBytes::ReadClamped(device, 12), m_LittleEndian);
        if (!entry.IsComplete())
        {
            break;  // end of the region: the remaining entries cannot match anything
        }
        const qint64 size = entry.DataSize();
        QByteArray value;

        // The container's hook sees each entry before the shared tags, including entries that are
        // counted in result below.
        if (own)
        {
            own(entry, device);
        }
        if (mainTags)
        {
            if (entry.Is(ExifTag::UserComment))
            {
                const qint64 count = entry.Count();
                // Only a comment of at least 8 bytes is read, since its first 8 bytes hold the
                // character code that DecodeUserComment needs.
                if (count >= 8
                    && TakeValue(entry, device, QStringLiteral("UserComment"), count, ExifLimits::MaxUserCommentBytes,
                                 value))
                {
                    QString text;
                    if (ExifEntry::DecodeUserComment(value, m_LittleEndian, text))
                    {
                        m_Metadata->m_UserComment = text;
                    }
                }
            }
            else if (entry.Is(ExifTag::DateTime))
            {
                // Reads between 4 and 20 bytes: a 20-byte DateTime reads 20, a 2-byte one reads
                // its 4-byte value field, and anything longer is cut to 20. UpToNul then drops the
                // terminator and any bytes after it.
                if (TakeValue(entry, device, QStringLiteral("DateTime"), qMin<qint64>(20, qMax<qint64>(size, 4)), 20,
                              value)
                    && !value.isEmpty())
                {
                    m_Metadata->m_DateTime = QString::fromUtf8(ExifEntry::UpToNul(value));
                    m_HasDateTime = true;
                }
            }
            else if (entry.Is(ExifTag::ExifIfdPointer))
            {
                // Only noted here; the caller walks the Exif IFD through ExifIfdOffset.
                m_ExifIfdOffset = entry.PointedOffset();
            }
        }

        // Make and Model are checked in every directory, not only when mainTags is set.
        if (entry.Is(ExifTag::Make) || entry.Is(ExifTag::Model))
        {
            const bool isMake = entry.Is(ExifTag::Make);
            const qint64 count = entry.Count();
            // Four bytes or fewer live in the value field itself, so all 4 of its bytes are stored
            // whatever the count.
            if (count <= 4)
            {
                value = entry.ValueField();
            }
            else
            {
                QString reason;
                if (!ExifBytes::ReadBounded(device, m_Base + entry.Offset4(), count, ExifLimits::MaxNameBytes,
                                            m_Region, value, reason))
                {
                    Refuse(QStringLiteral("the %1 value %2").arg(isMake ? QStringLiteral("Make") : QStringLiteral("Model"),
                                                                 reason));
                    if (!isMake)
                    {
                        // A Model that cannot be read is skipped and not counted; the walk goes
                        // on.
                        continue;
                    }
                    // A Make that long names no unit of the maker: the file is not read on.
                    m_IsOwnMaker = false;
                    return result;
                }
            }
            if (isMake)
            {
                m_Metadata->m_Make = value;
                m_IsOwnMaker = ExifEntry::NamesMaker(value);
                if (!m_IsOwnMaker)
                {
                    // Returns at once: later entries of this directory are not read, and
                    // IsOwnMaker() tells the caller to stop.
                    return result;
                }
            }
            else
            {
                m_Metadata->m_Model = value;
            }
            ++result;
        }
        else if (entry.Is(ExifTag::PrivateFF2E))
        {
            // Bounded by MaxSingleNumberBytes, so a large value is refused instead of being read.
            if (TakeValue(entry, device, QStringLiteral("0xFF2E"), size, ExifLimits::MaxSingleNumberBytes, value))
            {
                m_Metadata->m_PrivateTagFF2E = value;
                ++result;
            }
        }
        else if (entry.Is(ExifTag::ExposureTime))
        {
            // One RATIONAL (the first of several). Bytes of another type would
            // be written back as a RATIONAL of the wrong size.
            if (entry.TypeCode() != ExifType::Rational || entry.Count() < 1)
            {
                Refuse(QStringLiteral("the ExposureTime value of type %1 and count %2 is no RATIONAL")
                           .arg(entry.TypeCode())
                           .arg(entry.Count()));
            }
            else if (TakeValue(entry, device, QStringLiteral("ExposureTime"), 8, ExifLimits::MaxSingleNumberBytes,
                               value))
            {
                m_Metadata->m_ExposureTime = value;
                ++result;
            }
        }
        else if (entry.Is(ExifTag::ExposureProgram))
        {
            // Stored as the raw 4-byte value field, in the block's byte order; the same holds for
            // the other raw fields below.
            m_Metadata->m_ExposureProgram = entry.ValueField();
            ++result;
        }
        else if (entry.Is(ExifTag::DateTimeOriginal))
        {
            if (TakeValue(entry, device, QStringLiteral("DateTimeOriginal"), entry.Count(),
                          ExifLimits::MaxDateTextBytes, value))
            {
                m_Metadata->m_DateTimeOriginal = value;
                ++result;
            }
        }
        else if (entry.Is(ExifTag::ExposureBiasValue))
        {
            // Reads exactly 8 bytes, one RATIONAL; unlike ExposureTime, the type and count are not
            // checked.
            if (TakeValue(entry, device, QStringLiteral("ExposureBiasValue"), 8, ExifLimits::MaxSingleNumberBytes,
                          value))
            {
                m_Metadata->m_ExposureBiasValue = value;
                ++result;
            }
        }
        else if (entry.Is(ExifTag::MeteringMode))
        {
            m_Metadata->m_MeteringMode = entry.ValueField();
            ++result;
        }
        else if (entry.Is(ExifTag::ExposureMode))
        {
            m_Metadata->m_ExposureMode = entry.ValueField();
            ++result;
        }
        else if (entry.Is(ExifTag::WhiteBalance))
        {
            m_Metadata->m_WhiteBalance = entry.ValueField();
            ++result;
        }
        else if (entry.Is(ExifTag::SceneCaptureType))
        {
            m_Metadata->m_SceneCaptureType = entry.ValueField();
            ++result;
        }
        else if (entry.Is(ExifTag::MakerNote))
        {
            const qint64 count = entry.Count();
            // Eight header bytes, a 2-byte count and one 12-byte entry take 22 bytes, so a note of
            // 21 or fewer cannot hold an entry; -1 ends the whole walk.
            if (m_ShortMakerNoteEndsWalk && count <= 21)
            {
                return -1;
            }
            // Below 8 bytes nothing is read, value stays empty and the parser is not called.
            if (count >= 8)
            {
                // The 8-byte header is skipped: the directory starts behind it.
                QString reason;
                if (ExifBytes::ReadBounded(device, m_Base + entry.Offset4(), count, ExifLimits::MaxMakerNoteBytes,
                                           m_Region, value, reason))
                {
                    value.remove(0, 8);
                }
                else
                {
                    Refuse(QStringLiteral("the maker note %1").arg(reason));
                }
            }
            MakerNote parser;
            // Only a note that parses is counted; a refused or empty one adds nothing to result.
            if (!value.isEmpty() && parser.Parse(m_Metadata, value, m_LittleEndian))
            {
                ++result;
            }
        }
    }
    return result;
}

qint64 ExifDirectoryWalker::ExifIfdOffset() const
{
    // 0 until an ExifIfdPointer is met; 0 is what EnterDirectory treats as no directory.
    return m_ExifIfdOffset;
}

void ExifDirectoryWalker::ClearExifIfdOffset()
{
    // Resetting to 0 makes a later EnterDirectory with this offset find no directory.
    m_ExifIfdOffset = 0;
}

bool ExifDirectoryWalker::HasDateTime() const
{
    return m_HasDateTime;
}

bool ExifDirectoryWalker::IsOwnMaker() const
{
    return m_IsOwnMaker;
}
