#pragma once

#include "exif/ExifMetadata.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>

class CameraParameters;
class ExifWriteInfo;
class FileDataBase;

// What the JPEG and TIFF writers share: the camera values, the maker note, the
// texts, and the entries of IFD0 and the Exif sub-IFD in file order with the
// metadata each copies. The writers add their container's own entries and lay
// out the bytes around them.
class ExifWritePlan
{
public:
    // One entry to write: tag-and-type, count, value bytes, and where a copy of the
    // value goes in the metadata block (counter 1: IFD0, 2: Exif sub-IFD).
    struct Entry
    {
        QByteArray tagAndType;
        int count;
        QByteArray value;
        QByteArray ExifMetadata::*field;
        int counter;
    };

    // The built entries of IFD0 (ending with the Exif IFD pointer) and of the
    // Exif sub-IFD, each with its values longer than 4 bytes in entry order.
    struct Directories
    {
        QByteArray ifd0Entries;
        QByteArray ifd0Values;
        QByteArray exifEntries;
        QByteArray exifValues;
    };

    // Whether a rewrite from a source record writes a maker note built from it
    // always (JPEG) or only when the source had maker-note entries (TIFF).
    enum class SourceMakerNote
    {
        Always,
        WhenPresent,
    };

    // `metadata` (may be null) receives what is written.
    ExifWritePlan(ExifMetadata* metadata, SourceMakerNote sourceMakerNote);
    ExifWritePlan(const ExifWritePlan&) = delete;
    ExifWritePlan& operator=(const ExifWritePlan&) = delete;

    // Refuses a big-endian source, makes the camera values and the maker note,
    // and gives the block the thumbnail picture, the user comment and the write
    // time. False with the reason in `refusal`.
    bool PrepareValues(const QImage& image, const ExifWriteInfo& settings, CameraParameters* camera,
                       FileDataBase* source, QString& refusal);

    // The entries both containers write: from the settings and the camera
    // record, or, with a source, from the source's values.
    void PlanEntries(const ExifWriteInfo& settings, CameraParameters* camera, FileDataBase* source);

    // Places container entries right behind the planned entry of `tag`.
    void InsertAfter(quint16 tag, const QList<Entry>& entries);

    // Every value must have exactly the size its entry states; `longValues`
    // receives the size of the values longer than 4 bytes. False with the reason
    // in `refusal`.
    bool CheckSizes(qint64& longValues, QString& refusal) const;

    // Builds the entries in file order with `makeEntry`, which places each long
    // value at `dataOffset` and advances it. IFD0 ends with the Exif IFD pointer
    // to the end of its values; `dataOffset` then skips the Exif directory, so
    // that its first long value lands right behind it. Each planned copy goes
    // into the block and is counted there.
    Directories Build(int& dataOffset, const std::function<QByteArray(const Entry&)>& makeEntry);

    const QList<Entry>& Ifd0() const;
    const QList<Entry>& Exif() const;
    const QImage& ThumbnailPicture() const;

private:
    void Record(const Entry& entry);

    SourceMakerNote m_SourceMakerNote;
    ExifMetadata m_Scratch;
    ExifMetadata* m_Metadata;
    ExifMetadata* m_Block;
    QImage m_ThumbnailPicture;
    QByteArray m_ExposureTime;
    QByteArray m_ExposureBias;
    QByteArray m_Metering;
    QByteArray m_ExposureMode;
    QByteArray m_MakerNote;
    QByteArray m_UserComment;
    QByteArray m_WriteTime;
    QList<Entry> m_Ifd0;
    QList<Entry> m_Exif;
};
