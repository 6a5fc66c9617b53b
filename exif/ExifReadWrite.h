#pragma once

#include "exif/ExifWriteInfo.h"

#include <QImage>
#include <QObject>
#include <QString>

class CameraParameters;
class FileDataBase;
class JpgExifReadWrite;
class QBuffer;
class Results;

// Entry point of the EXIF subsystem: chooses the JPEG or TIFF implementation by
// the file name's last four characters and forwards to a fresh instance.
// Instances that outlive a call (their records and buffers hang on them) are
// children of the facade and are freed with it.
class ExifReadWrite : public QObject
{
    Q_OBJECT
public:
    explicit ExifReadWrite(QObject* parent = nullptr);
    ~ExifReadWrite() override;

    bool GetThumbnail(QString path, QBuffer** thumbnail);
    // What the last GetThumbnail refused in a damaged file: the reason it gave
    // up, or a value it left unread while it still found the thumbnail. Empty
    // for a sound file, with a thumbnail or without; for the caller to log.
    QString RefusalReason() const;
    Results* CheckExif(QString path);
    FileDataBase* ReadFileDataBase(QString directory, QString fileName, bool makeThumbnail);

    FileDataBase* SaveExifFile(QString directory, QString fileName, QImage image, ExifWriteInfo settings,
                               CameraParameters* camera);
    FileDataBase* WriteExifFile(QString directory, QString fileName, QImage image, ExifWriteInfo settings,
                                FileDataBase* source);
    bool MakeExifData(QBuffer** out, QImage image, ExifWriteInfo settings, CameraParameters* camera);

private:
    enum class Kind
    {
        Jpeg,
        Tiff,
        Dicom,
        Other,
    };
    static Kind KindOf(const QString& name, bool withDicom);

    template <typename Reader>
    bool ReadThumbnail(const QString& path, QBuffer** thumbnail);

    // Picks the writer for a file name and sets its kind bit in the settings; a
    // DICOM name is written as its JPEG companion. `write(writer, name, settings)`
    // makes the call.
    template <typename Write>
    FileDataBase* ForwardWrite(const QString& directory, QString fileName, const QImage& image,
                               ExifWriteInfo settings, const Write& write);

    JpgExifReadWrite* m_LastJpgReader;
    QString m_RefusalReason;
};
