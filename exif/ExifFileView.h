#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <deque>

// Read-only view of a file for the EXIF readers. A read that misses the bytes
// already held fetches a whole region with one system call and later reads of
// that region come from memory; the file size is asked once, at opening.
// Positions, sizes and results are those of reading the file itself, up to
// the end set by LimitTo. Only a regular file is opened, without blocking.
class ExifFileView : public QIODevice
{
public:
    // Bytes fetched at a time; longer reads go straight to the caller's memory.
    static constexpr qint64 RegionBytes = 16 * 1024;
    // Regions held at once, the oldest dropped first, so scattered reads of a
    // hostile file never pile up memory.
    static constexpr int MaxRegions = 8;
    // Most Load holds: SOI, a marker and the longest segment its length
    // field can give.
    static constexpr qint64 MaxLoadBytes = 4 + 65535;

    explicit ExifFileView(const QString& path);
    ~ExifFileView() override;

    // ReadOnly only; Unbuffered is implied.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override;
    qint64 size() const override;

    // Holds [position, position + length) in memory (clamped to the file and
    // to MaxLoadBytes), reading only what is not held yet, in one system call.
    void Load(qint64 position, qint64 length);

    // Makes `end` the end of the view when it lies before the file's end:
    // nothing behind it is read, and size() says where it lies.
    void LimitTo(qint64 end);

    // Bytes held in memory, for the bound on hostile files.
    qint64 HeldBytes() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    struct Region
    {
        qint64 start;
        QByteArray bytes;
    };

    const Region* Find(qint64 position) const;
    // Reads up to `length` bytes at `position` from the file.
    qint64 ReadFile(qint64 position, char* data, qint64 length);
    bool Fetch(qint64 position, qint64 length);

    QFile m_File;
    qint64 m_Size;
    std::deque<Region> m_Regions;
};
