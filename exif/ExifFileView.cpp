/*
 * Serves reads of one regular file through a small cache of regions. readData looks for the held
 * region that covers the current position and copies from it. On a miss it either reads straight
 * into the caller's buffer, for requests of RegionBytes or more, or fetches one region through
 * Fetch and loops. Load fills a range ahead of time, LimitTo moves the view's end and trims held
 * bytes to match, and close drops the regions and the size. ReadFile is the only code that touches
 * the file, counting each seek and each read as a work call.
 */
#include "exif/ExifFileView.h"

#include "core/CMRegularFile.h"
#include "core/CMWorkCounters.h"

#include <cstring>
#include <limits>

ExifFileView::ExifFileView(const QString& path)
    : m_File(path)
    , m_Size(-1)
{
}

ExifFileView::~ExifFileView() = default;

bool ExifFileView::open(OpenMode mode)
{
    // Any write bit, Append or Truncate is refused, as is a second open, and the file is left
    // untouched.
    if ((mode & ReadWrite) != ReadOnly || (mode & (Append | Truncate)) != 0 || isOpen())
    {
        return false;
    }
    QString reason;
    if (!CMRegularFile::Open(m_File, m_File.fileName(), &reason))
    {
        setErrorString(reason);
        return false;
    }
    // The size is taken once here, and size, ReadFile and Fetch all clamp against this value, so
    // growth of the file after opening is never seen.
    m_Size = m_File.size();
    return QIODevice::open(ReadOnly | Unbuffered);
}

void ExifFileView::close()
{
    QIODevice::close();
    m_File.close();
    m_Regions.clear();
    m_Size = -1;
}

bool ExifFileView::isSequential() const
{
    return false;
}

qint64 ExifFileView::size() const
{
    return isOpen() ? m_Size : 0;
}

void ExifFileView::Load(qint64 position, qint64 length)
{
    if (!isOpen() || position < 0 || length <= 0)
    {
        return;
    }
    // Held ranges are skipped: Load(0, 100) with a region at [0, 40) jumps to 40 and fetches [40,
    // 100) in one call, and the next pass finds that new region and ends.
    length = qMin(length, MaxLoadBytes);
    qint64 at = position;
    const qint64 end = position + length;
    while (at < end)
    {
        const Region* region = Find(at);
        if (region != nullptr)
        {
            at = region->start + region->bytes.size();
            continue;
        }
        if (!Fetch(at, end - at))
        {
            return;
        }
    }
}

void ExifFileView::LimitTo(qint64 end)
{
    if (isOpen() && end >= 0 && end < m_Size)
    {
        m_Size = end;
        for (Region& region : m_Regions)
        {
            // Each region keeps only the bytes before end: a region that starts at 100 with 50
            // bytes keeps 20 for end 120, and one that starts at or after end keeps none, so Find
            // never matches it.
            region.bytes.truncate(static_cast<int>(qBound<qint64>(0, end - region.start, region.bytes.size())));
        }
    }
}

qint64 ExifFileView::HeldBytes() const
{
    qint64 held = 0;
    for (const Region& region : m_Regions)
    {
        held += region.bytes.size();
    }
    return held;
}

qint64 ExifFileView::readData(char* data, qint64 maxSize)
{
    qint64 at = pos();
    qint64 done = 0;
    while (done < maxSize)
    {
        const Region* region = Find(at);
        if (region != nullptr)
        {
            const qint64 n = qMin(maxSize - done, region->start + region->bytes.size() - at);
            std::memcpy(data + done, region->bytes.constData() + (at - region->start), static_cast<size_t>(n));
            at += n;
            done += n;
            continue;
        }
        if (at >= m_Size)
        {
            break;
        }
        const qint64 wanted = maxSize - done;
        // A miss of RegionBytes or more bypasses the cache and ends the call with whatever the
        // file gave; a shorter miss fetches a region and loops to copy from it.
        if (wanted >= RegionBytes)
        {
            const qint64 n = ReadFile(at, data + done, wanted);
            if (n > 0)
            {
                done += n;
            }
            break;
        }
        if (!Fetch(at, RegionBytes))
        {
            break;
        }
    }
    return done;
}

qint64 ExifFileView::writeData(const char* data, qint64 maxSize)
{
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    return -1;
}

const ExifFileView::Region* ExifFileView::Find(qint64 position) const
{
    for (const Region& region : m_Regions)
    {
        if (position >= region.start && position < region.start + region.bytes.size())
        {
            return &region;
        }
    }
    return nullptr;
}

qint64 ExifFileView::ReadFile(qint64 position, char* data, qint64 length)
{
    // Clamping to m_Size means no read goes past the end set by LimitTo.
    length = qMin(length, m_Size - position);
    if (length <= 0)
    {
        return 0;
    }
    // The seek is skipped when the file already sits at position, for example after a read that
    // ended there.
    if (m_File.pos() != position)
    {
        CMWorkCounters::Add(CMWorkCounters::EXIF_FILE_CALLS);
        if (!m_File.seek(position))
        {
            return -1;
        }
    }
    CMWorkCounters::Add(CMWorkCounters::EXIF_FILE_CALLS);
    return m_File.read(data, length);
}

bool ExifFileView::Fetch(qint64 position, qint64 length)
{
    length = qMin(length, m_Size - position);
    // QByteArray sizes are int, so a longer length is refused rather than truncated.
    if (length <= 0 || length > std::numeric_limits<int>::max())
    {
        return false;
    }
    QByteArray bytes(static_cast<int>(length), Qt::Uninitialized);
    const qint64 n = ReadFile(position, bytes.data(), length);
    if (n <= 0)
    {
        return false;
    }
    bytes.resize(static_cast<int>(n));
    // The oldest region is dropped first once MaxRegions are held, which keeps held memory
    // bounded.
    if (static_cast<int>(m_Regions.size()) >= MaxRegions)
    {
        m_Regions.pop_front();
    }
    m_Regions.push_back(Region{position, bytes});
    return true;
}
