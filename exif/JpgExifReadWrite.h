#pragma once

#include "exif/ExifMetadata.h"
#include "exif/ExifWriteInfo.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVector>

class CameraParameters;
class ExifEntry;
class FileDataBase;
class QBuffer;
class QIODevice;
class Results;

// EXIF block of JPEG files: the APP1 segment right after the start-of-image
// marker. A reader or writer object serves one operation.
class JpgExifReadWrite : public QObject
{
    Q_OBJECT
public:
    explicit JpgExifReadWrite(QObject* parent = nullptr);
    ~JpgExifReadWrite() override;

    // Why the operation gave up on a damaged file or refused a write, or
    // which value of the file it refused to read (the first; later ones are
    // counted); empty when it did not, or when the file simply has nothing to
    // read (another maker, no thumbnail). The layer logs nothing: the caller may.
    QString RefusalReason() const;

    // Reading
    bool GetThumbnail(QString path, QBuffer** thumbnail);
    Results* CheckExif(QString path);
    FileDataBase* ReadFileDataBase(QString directory, QString fileName, bool makeThumbnail);
    bool SaveDicomFile(QString directory, QString fileName, QImage image);
    void MakeFolder(const QString& path);
    QString GetDataFolder();

    int BytesToInt(QByteArray bytes, int count, bool littleEndian);
    qint64 GetDataSize(QByteArray type, QByteArray count, bool littleEndian);
    int ReadIfd(int entryCount, QIODevice* device);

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

private:
    bool OpenBlock(QIODevice* device, int& ifd0Count);
    // Notes why something in the file was not read: the first reason is
    // kept, later ones are counted.
    void Refuse(const QString& reason);
    // The entries to walk of the directory that starts (with its count) at
    // `position`: at most the entry bound and those inside the segment; -1
    // for a directory read before.
    qint64 TakeDirectory(QIODevice* device, const QString& name, qint64 position, qint64 count);
    // The `length` bytes of an entry's value, when at most `limit` and inside
    // the segment; refuses the value otherwise.
    bool TakeValue(const ExifEntry& entry, QIODevice* device, const QString& name, qint64 length, qint64 limit,
                   QByteArray& value);
    qint64 ReadNextIfdOffset(QIODevice* device, int ifd0Count);
    int WalkDirectory(QIODevice* device, const QString& name, qint64 offset);
    void ReadThumbnailEntry(QIODevice* device, qint64 offset);
    bool BuildFile(QByteArray& app1, QByteArray& imagePart, const QImage& image, const ExifWriteInfo& settings,
                   CameraParameters* camera, FileDataBase* source, ExifMetadata* metadata);
    // Builds the file (from the camera record or the source record) and stores it.
    FileDataBase* SaveFile(const QString& directory, const QString& fileName, const QImage& image,
                           const ExifWriteInfo& settings, CameraParameters* camera, FileDataBase* source);
    FileDataBase* StoreFile(const QString& path, const QByteArray& app1, const QByteArray& imagePart,
                            const ExifMetadata& block);

    qint64 m_ExifIfdOffset;
    ExifMetadata m_Metadata;
    int m_DataOffset;
    bool m_LittleEndian;
    bool m_HasThumbnail;
    bool m_HasDateTime;
    bool m_IsOwnMaker;
    int m_MoreRefusals;
    // File positions of the directories read, so that none is read twice.
    QVector<qint64> m_Directories;
    QString m_RefusalReason;
};
