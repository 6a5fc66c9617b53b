#pragma once

#include "device/CMJpegDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

class CMImageData;
class QImageReader;
class QThread;

// Image functions shared by the records and the storage access objects. All
// operations are static.
class CMImageIO : public QObject
{
public:
    // Pictures larger than this are refused before decoding.
    static constexpr qint64 MAX_IMAGE_PIXELS = 100LL * 1000 * 1000;
    static constexpr int MAX_IMAGE_SIDE = 32767;
    // A thumbnail (the unit's and the EXIF one) is a JPEG of a few KiB and a
    // few hundred pixels a side (the system writes at most 320 x 240); these
    // bounds leave room and are checked before decoding.
    static constexpr int MAX_THUMBNAIL_BYTES = 1024 * 1024;
    static constexpr int MAX_THUMBNAIL_SIDE = 1024;
    // Record status of a thumbnail the unit did not answer in time.
    static constexpr int STATUS_TIME_OUT = 2;

    explicit CMImageIO(QObject* parent);
    ~CMImageIO() override;

    // 0 JPEG (".jpg"), 1 TIFF (".tif"), 2 anything else, from the last four
    // characters of the name, case ignored.
    static int GetFileType(QString name);
    // The extension that bytes' own kind calls for: "Jpg", "Tif", or empty
    // for anything else.
    static QString ContentExtension(const QByteArray& bytes);
    // Both non-empty and exactly equal (file names are case-sensitive).
    static bool IsSameString(const QString& a, const QString& b);
    // The file name of an item key: the key without its one leading '?'.
    // A '?' inside the name is part of it (legal in Linux file names).
    static QString NameOfKey(const QString& key);
    // The key of a file name ('?' + name), held in exactly its own size.
    static QString KeyOfName(const QString& name);
    // Decodes bytes into image with a format hint. False for null or empty
    // bytes, for bytes that give no picture (or one over the limits) and for
    // a failure raised while decoding; image is then null.
    static bool ConvByteArray2Image(const QByteArray& bytes, QImage& image, const char* format);
    static const QImage& GetTimeOutImage();
    static const QImage& GetNoThumbnailImage();
    // The thumbnail picture of a record: its decoded picture when the status
    // is 0 and it has one, else the "No Thumbnail" picture; "Time Out" for a
    // null record. Never decodes and never a null image.
    static QImage GetImage(CMImageData* pdata);
    // Decodes thumbnail bytes as JPEG in the calling thread. Bytes over the
    // byte bound, a header declaring more than the side bound, or bytes that
    // give no picture are refused: null image and reason set. The picture is
    // kept no larger than the tile that shows it (ThumbnailKeepSize), in 24
    // bits a pixel: a record of the grid holds it until the grid lets it go.
    static QImage DecodeThumbnail(const QByteArray& bytes, QString* reason);
    // Turns a record's thumbnail bytes into its picture (status 0 only):
    // refused bytes give status -1 and a throttled WARN. The bytes are
    // released either way. Producers call it in their worker thread.
    static void PrepareThumbnail(CMImageData* record);
    // The grid's tile, 210 x 140 dp and at least 210 x 140 pixels: a decoded
    // thumbnail is scaled down to fit it (aspect kept).
    static QSize ThumbnailKeepSize();
    // Logs a refused thumbnail as a WARN, at most one line a second with the
    // number held back.
    static void LogThumbnailRefused(const QString& name, const QString& reason);
    // Sets the interval of that log throttle and starts it afresh.
    static void SetThumbnailWarnIntervalMsec(qint64 msec);
    // Test seam: called with the current thread at every thumbnail decode.
    static void SetThumbnailDecodeObserver(std::function<void(QThread*)> observer);
    static bool ConvImage2ByteArray(const QImage& image, QByteArray& bytes, const char* format);
    // A new record for the local file dir/name with its embedded EXIF
    // thumbnail (status 0) or without (status -1); never null, caller owns.
    static CMImageData* ReadExifThumbnail(const QString& dir, QString name);

    // Reads a picture through the reader after checking its announced size;
    // a picture over the limits is refused (null image, logged).
    static QImage ReadBounded(QImageReader& reader);
    // The JPEG decoder's request for a local picture: these bounds, full size.
    static CMJpegDecoder::Request JpegRequest();
    // A path of the unit's storage that stays inside the folder it is joined
    // to: of a name's length (IsNameLengthBounded), not empty, no "." or ".."
    // part, no backslash, no leading '/', no NUL; with allowSubFolders false
    // also no '/'.
    static bool IsSafeName(const QString& name, bool allowSubFolders);
    enum EN_NAME_CHECK
    {
        NAME_SAFE = 0,
        NAME_TOO_LONG = 1,
        NAME_UNSAFE = 2,
    };
    // IsSafeName with the reason of a refusal.
    static EN_NAME_CHECK CheckName(const QString& name, bool allowSubFolders);
    // What a name can be: each part at most 255 bytes and the whole at most
    // 4096 bytes in UTF-8 (as Linux and the unit's file systems allow).
    static constexpr int MAX_NAME_PART_BYTES = 255;
    static constexpr int MAX_PATH_BYTES = 4096;
    static bool IsNameLengthBounded(const QString& name);
    // A file name of the local folder: every name Linux allows in one folder
    // ("\\", '?', ',', line feeds, blanks all count), that is anything but
    // empty, "." or ".." and names holding '/' or NUL.
    static bool IsLocalName(const QString& name);

private:
    static QImage DrawTextImage(const QString& text, double fontSize);
};
