#pragma once

#include "exif/ExifDirectoryWalker.h"
#include "exif/ExifMetadata.h"
#include "exif/ExifWriteInfo.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

class CameraParameters;
class ExifEntry;
class FileDataBase;
class QBuffer;
class QIODevice;
class Results;

// EXIF metadata of TIFF files: IFD0 with the camera tags, the Exif sub-IFD,
// and IFD1 holding the thumbnail as one uncompressed RGB strip. Offsets count
// from the start of the file. A reader or writer object serves one operation.
class TifExifReadWrite : public QObject
{
    Q_OBJECT
public:
    explicit TifExifReadWrite(QObject* parent = nullptr);
    ~TifExifReadWrite() override;

    // Why the operation gave up on a damaged file or refused a write, or
    // which value of the file it refused to read (the first; later ones are
    // counted); empty when it did not, or when the file simply has nothing to
    // read (another maker, no thumbnail). The layer logs nothing: the caller may.
    QString RefusalReason() const;

    // Reading
    bool GetThumbnail(QString path, QBuffer** thumbnail);
    Results* CheckExif(QString path);
    FileDataBase* ReadFileDataBase(QString directory, QString fileName, bool makeThumbnail);

    int BytesToInt(QByteArray bytes, int count, bool littleEndian);
    qint64 GetDataSize(QByteArray type, QByteArray count, bool littleEndian);
    int ReadIfd(int entryCount, QIODevice* device, bool thumbnailIfd);

    // Writing
    bool MakeExifData(QBuffer** out, QImage image, ExifWriteInfo settings, CameraParameters* camera,
                      ExifMetadata* metadata);
    FileDataBase* SaveExifFile(QString directory, QString fileName, QImage image, ExifWriteInfo settings,
                               CameraParameters* camera);
    FileDataBase* WriteExifFile(QString directory, QString fileName, QImage image, ExifWriteInfo settings,
                                FileDataBase* source);

    QByteArray IntToBytes(int value, int length, bool littleEndian);
    QByteArray IntTo4Bytes(int value);
    QByteArray StringToBytes(QByteArray tagAndType, QString text);
    QByteArray DoubleToBytes(QByteArray tagAndType, double value);
    QByteArray RationalToBytes(QByteArray tagAndType, int numerator, int denominator);
    QByteArray MakeOffsetBytes(int size);
    QByteArray MakeEntry(QByteArray tagAndType, int count, QByteArray value, bool littleEndian);
    QByteArray ShiftOffsetAt(QByteArray data, int position, int entries);

private:
    struct StripLayout;
    bool OpenStructure(QIODevice* device, qint64& ifd0Offset, int& ifd0Count);
    qint64 ReadNextIfdOffset(QIODevice* device, qint64 ifd0Offset, int ifd0Count);
    int WalkDirectory(QIODevice* device, const QString& name, qint64 offset, bool thumbnailIfd);
    void CollectStripField(const ExifEntry& entry, QIODevice* device, StripLayout& layout);
    QImage ReadStrip(QIODevice* device, const StripLayout& layout);
    bool BuildFile(QByteArray& file, const QImage& image, const ExifWriteInfo& settings, CameraParameters* camera,
                   FileDataBase* source, ExifMetadata* metadata);
    // Builds the file (from the camera record or the source record) and stores it.
    FileDataBase* SaveFile(const QString& directory, const QString& fileName, const QImage& image,
                           const ExifWriteInfo& settings, CameraParameters* camera, FileDataBase* source);
    FileDataBase* StoreFile(const QString& path, const QByteArray& bytes, const ExifMetadata& block);

    ExifMetadata m_Metadata;
    // Directory walks and what they refused (the writer's refusals too).
    ExifDirectoryWalker m_Walker;
    ExifDirectoryWalker::EntryHook m_OwnMainEntry;
    int m_DataOffset;
    bool m_LittleEndian;
    bool m_HasThumbnail;
};
