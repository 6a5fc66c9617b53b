#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

class CMImageData;
class QImageReader;

// Image functions shared by the records and the storage access objects. All
// operations are static.
class CMImageIO : public QObject
{
public:
    // Pictures larger than this are refused before decoding.
    static constexpr qint64 MAX_IMAGE_PIXELS = 100LL * 1000 * 1000;
    static constexpr int MAX_IMAGE_SIDE = 32767;

    explicit CMImageIO(QObject* parent);
    ~CMImageIO() override;

    // 0 JPEG (".jpg"), 1 TIFF (".tif"), 2 anything else, from the last four
    // characters of the name, case ignored.
    static int GetFileType(QString name);
    // Both non-empty and exactly equal (file names are case-sensitive).
    static bool IsSameString(const QString& a, const QString& b);
    // The file name of an item key: the key without its one leading '?'.
    // A '?' inside the name is part of it (legal in Linux file names).
    static QString NameOfKey(const QString& key);
    // Decodes bytes into image with a format hint. False for null or empty
    // bytes, for bytes that give no picture (or one over the limits) and for
    // a failure raised while decoding; image is then null.
    static bool ConvByteArray2Image(const QByteArray& bytes, QImage& image, const char* format);
    static const QImage& GetTimeOutImage();
    static const QImage& GetNoThumbnailImage();
    // The thumbnail picture of a record: the decoded bytes when the status is
    // 0 and they decode, else the "No Thumbnail" picture; "Time Out" for a
    // null record. Never a null image.
    static QImage GetImage(CMImageData* pdata);
    static bool ConvImage2ByteArray(const QImage& image, QByteArray& bytes, const char* format);
    // A new record for the local file dir/name with its embedded EXIF
    // thumbnail (status 0) or without (status -1); never null, caller owns.
    static CMImageData* ReadExifThumbnail(const QString& dir, QString name);

    // Reads a picture through the reader after checking its announced size;
    // a picture over the limits is refused (null image, logged).
    static QImage ReadBounded(QImageReader& reader);
    // A path of the unit's storage that stays inside the folder it is joined
    // to: not empty, no "." or ".." part, no backslash, no leading '/', no
    // NUL; with allowSubFolders false also no '/'.
    static bool IsSafeName(const QString& name, bool allowSubFolders);
    // A file name of the local folder: every name Linux allows in one folder
    // ("\\", '?', ',', line feeds, blanks all count), that is anything but
    // empty, "." or ".." and names holding '/' or NUL.
    static bool IsLocalName(const QString& name);

private:
    static QImage DrawTextImage(const QString& text, double fontSize);
};
