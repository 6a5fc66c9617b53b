#pragma once

#include <QString>
#include <QVector>

#include <functional>

class ExifEntry;
class ExifMetadata;
class QIODevice;

// Walks the image file directories of one EXIF structure into a metadata
// block, under the bounds every reader keeps: entries per directory, no
// directory read twice, every value bounded by its size and by the region it
// must end inside. The container (JPEG APP1 segment, TIFF file) gives the
// base its offsets count from, the region's name and the tags of its own.
class ExifDirectoryWalker
{
public:
    // The container's own tags: called for each entry before the shared ones;
    // it leaves the device where it found it.
    using EntryHook = std::function<void(const ExifEntry& entry, QIODevice* device)>;

    // `base`: file position of the TIFF header; `region`: what every value
    // must end inside, as the refusal reasons name it; `shortMakerNoteEndsWalk`:
    // a maker note too short for one entry ends the directory with -1.
    ExifDirectoryWalker(ExifMetadata* metadata, qint64 base, const QString& region, bool shortMakerNoteEndsWalk);

    void SetLittleEndian(bool littleEndian);

    // The first reason something was refused, with the number of later ones.
    QString RefusalReason() const;
    // Notes why something in the file was not read: the first reason is
    // kept, later ones are counted.
    void Refuse(const QString& reason);
    // The operation gives up for this reason, whatever was noted before.
    void GiveUp(const QString& reason);

    // The entries to walk of the directory that starts (with its count) at
    // file position `position`: at most the entry bound and those inside the
    // region; -1 for a directory read before.
    qint64 TakeDirectory(QIODevice* device, const QString& name, qint64 position, qint64 count);
    // The `length` bytes of an entry's value, when at most `limit` and inside
    // the region; refuses the value otherwise.
    bool TakeValue(const ExifEntry& entry, QIODevice* device, const QString& name, qint64 length, qint64 limit,
                   QByteArray& value);

    // Reads `entryCount` entries from the device's position; `mainTags`
    // takes UserComment, DateTime and the Exif IFD pointer. Returns the
    // entries counted, or -1 (a short maker note, when it ends the walk). A
    // Make that names another maker ends the walk at once and clears
    // IsOwnMaker(): the caller gives the file up.
    int ReadIfd(int entryCount, QIODevice* device, bool mainTags, const EntryHook& own);
    // Seeks to the first entry of the directory at `offset` (from the base)
    // and gives TakeDirectory's number of entries to walk; -1 for none.
    qint64 EnterDirectory(QIODevice* device, const QString& name, qint64 offset);
    // ReadIfd of the directory at `offset`, through EnterDirectory.
    int WalkDirectory(QIODevice* device, const QString& name, qint64 offset, bool mainTags, const EntryHook& own);

    qint64 ExifIfdOffset() const;
    void ClearExifIfdOffset();
    bool HasDateTime() const;
    bool IsOwnMaker() const;

private:
    ExifMetadata* m_Metadata;
    qint64 m_Base;
    QString m_Region;
    bool m_ShortMakerNoteEndsWalk;
    bool m_LittleEndian = false;
    qint64 m_ExifIfdOffset = 0;
    bool m_HasDateTime = false;
    bool m_IsOwnMaker = false;
    int m_MoreRefusals = 0;
    QString m_RefusalReason;
    // File positions of the directories read, so that none is read twice.
    QVector<qint64> m_Directories;
};
