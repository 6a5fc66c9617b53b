/*
 * Shared image helpers for the record producers and the storage workers. They check that names
 * stay inside a folder and within Linux length limits, decode pictures and thumbnails within size
 * bounds, draw the substitute "Time Out" and "No Thumbnail" pictures, and read a local file's EXIF
 * thumbnail into a new record. Producers get thumbnail bytes (from ReadExifThumbnail or the unit)
 * and call PrepareThumbnail in their worker to turn them into a scaled picture. Painting later
 * calls GetImage, which only chooses between that picture and a substitute. The refusal-log
 * throttle and the decode observer are process-wide, each guarded by its own mutex.
 */
#include "imaging/CMImageIO.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "device/CMLogThrottle.h"
#include "exif/ExifReadWrite.h"
#include "imaging/CMImageData.h"
#include "ui/CMScale.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <exception>
#include <memory>

namespace
{
const QString TEXT_TIME_OUT = QStringLiteral("Time Out");
const QString TEXT_NO_THUMBNAIL = QStringLiteral("No Thumbnail");

// The storage workers use what follows: none of it is destroyed at exit
// (trivial mutexes, objects never freed).
// Both access objects' workers refuse thumbnails: one throttle for all.
QBasicMutex s_RefusedMutex;
// One throttle shared by every caller of LogThumbnailRefused; it is touched only under
// s_RefusedMutex, and SetThumbnailWarnIntervalMsec replaces it in place.
CMLogThrottle& RefusedLog()
{
    static auto* log = new CMLogThrottle(1000);
    return *log;
}

QBasicMutex s_ObserverMutex;
// Empty until a test sets it; it is read and replaced only under s_ObserverMutex, so the observer
// runs while that mutex is held.
std::function<void(QThread*)>& DecodeObserver()
{
    static auto* observer = new std::function<void(QThread*)>();
    return *observer;
}
}

CMImageIO::CMImageIO(QObject* parent)
    : QObject(parent)
{
}

CMImageIO::~CMImageIO() = default;

QString CMImageIO::ContentExtension(const QByteArray& bytes)
{
    // Only the leading bytes decide, whatever the name says: bytes starting as a TIFF header give
    // "Tif" even for a file called .jpg, and fewer than two bytes give an empty result.
    if (bytes.startsWith("\xFF\xD8")) {
        return QStringLiteral("Jpg");
    }
    if (bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4))) {
        return QStringLiteral("Tif");
    }
    return QString();
}

int CMImageIO::GetFileType(QString name)
{
    // Names of three characters or fewer have no tail and give 2. As the tail is four characters,
    // containing ".jpg" means being equal to it: "a.JPG" gives 0, while "b.jpeg" has the tail
    // "jpeg" and gives 2.
    const QString tail = name.size() > 3 ? name.right(4) : QString();
    if (tail.contains(QLatin1String(".jpg"), Qt::CaseInsensitive)) {
        return 0;
    }
    if (tail.contains(QLatin1String(".tif"), Qt::CaseInsensitive)) {
        return 1;
    }
    return 2;
}

bool CMImageIO::IsSameString(const QString& a, const QString& b)
{
    // Two empty strings are not the same, so an unset name never matches another unset name.
    if (a.isEmpty() || b.isEmpty()) {
        return false;
    }
    return a == b;
}

QString CMImageIO::NameOfKey(const QString& key)
{
    return key.startsWith(QLatin1Char('?')) ? key.mid(1) : key;
}

QString CMImageIO::KeyOfName(const QString& name)
{
    // Not '?' + name: a prepend leaves room to grow, up to twice the size.
    QString key(name.size() + 1, Qt::Uninitialized);
    // Every one of the size + 1 units is written below, so none is left uninitialised: "a.jpg"
    // becomes the six units "?a.jpg".
    QChar* out = key.data();
    out[0] = QLatin1Char('?');
    std::copy(name.constBegin(), name.constEnd(), out + 1);
    return key;
}

CMJpegDecoder::Request CMImageIO::JpegRequest()
{
    CMJpegDecoder::Request request;
    // The same side and pixel bounds that ReadBounded checks.
    request.iMaxSide = MAX_IMAGE_SIDE;
    request.iMaxPixels = MAX_IMAGE_PIXELS;
    return request;
}

QImage CMImageIO::ReadBounded(QImageReader& reader)
{
    // Only the decoder named for the file: bytes of another format are not
    // tried against every other decoder.
    reader.setAutoDetectImageFormat(false);
    // The size comes from the header alone, so an oversized picture is refused before read
    // allocates its pixels.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        LogError(QStringLiteral("Image size unknown (%1), not decoded.")
                     .arg(CMLogText::Escape(reader.errorString())),
                 Q_FUNC_INFO, LOG_INDENT);
        return QImage();
    }
    // Widened to 64 bits because two sides of 32767 multiply past int. At 20000 x 6000 each side
    // passes, but 120 million pixels exceed the 100 million bound.
    const qint64 pixels = static_cast<qint64>(size.width()) * size.height();
    if (size.width() > MAX_IMAGE_SIDE || size.height() > MAX_IMAGE_SIDE || pixels > MAX_IMAGE_PIXELS) {
        LogError(QStringLiteral("Image too large (%1 x %2), not decoded.").arg(size.width()).arg(size.height()),
                 Q_FUNC_INFO, LOG_INDENT);
        return QImage();
    }
    return reader.read();
}

bool CMImageIO::IsNameLengthBounded(const QString& name)
{
    // Every UTF-16 unit is at least one byte: a longer text is refused
    // before anything is converted.
    if (name.size() > MAX_PATH_BYTES) {
        return false;
    }
    int total = 0;
    int part = 0;
    for (int i = 0; i < name.size(); ++i) {
        // A '/' costs one byte of the whole and starts a new part; other units count as UTF-8
        // would encode them. For example, "é/" followed by 255 ASCII characters is 2 + 1 + 255 =
        // 258 bytes with every part within 255, so it is accepted; a single part of 256 ASCII
        // characters is refused.
        const ushort unit = name.at(i).unicode();
        int bytes = 1;
        if (unit == '/') {
            part = 0;
            ++total;
            continue;
        }
        if (unit >= 0x800) {
            // A surrogate pair is 4 bytes in all: 2 for each half.
            bytes = QChar::isSurrogate(unit) ? 2 : 3;
        } else if (unit >= 0x80) {
            bytes = 2;
        }
        part += bytes;
        total += bytes;
        // Checked after every unit, so the walk stops at the first part or whole that grows too
        // long.
        if (part > MAX_NAME_PART_BYTES || total > MAX_PATH_BYTES) {
            return false;
        }
    }
    return true;
}

bool CMImageIO::IsSafeName(const QString& name, bool allowSubFolders)
{
    return CheckName(name, allowSubFolders) == NAME_SAFE;
}

CMImageIO::EN_NAME_CHECK CMImageIO::CheckName(const QString& name, bool allowSubFolders)
{
    // The length first: nothing below walks a name longer than a name is.
    if (!IsNameLengthBounded(name)) {
        return NAME_TOO_LONG;
    }
    // An absolute path, a backslash or a NUL each give NAME_UNSAFE; a name that is also too long
    // has already returned NAME_TOO_LONG above.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0))) {
        return NAME_UNSAFE;
    }
    if (!allowSubFolders && name.contains(QLatin1Char('/'))) {
        return NAME_UNSAFE;
    }
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        // Empty parts catch a doubled or trailing '/': "a//b" and "a/" are refused, as is
        // "a/../b".
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            return NAME_UNSAFE;
        }
    }
    return NAME_SAFE;
}

bool CMImageIO::IsLocalName(const QString& name)
{
    // Unlike IsSafeName, a backslash passes here: only empty, "." and "..", '/' and NUL are
    // refused.
    return IsNameLengthBounded(name) && !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool CMImageIO::ConvByteArray2Image(const QByteArray& bytes, QImage& image, const char* format)
{
    image.detach();
    if (bytes.isNull() || bytes.size() <= 0) {
        return false;
    }
    try {
        // QBuffer needs a non-const array, so it reads a copy of the bytes.
        QByteArray data = bytes;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        // The hint names the only decoder tried, and ReadBounded checks the announced size before
        // reading.
        image = ReadBounded(reader);
    } catch (const std::exception&) {
        image = QImage();
        image.detach();
        return false;
    }
    // Bytes that give no picture are a failure: callers show a substitute.
    return !image.isNull();
}

QImage CMImageIO::DrawTextImage(const QString& text, double fontSize)
{
    // The same 210 x 140 dp tile as ThumbnailKeepSize, filled dark grey; without a GUI application
    // it comes back as this plain tile with no text.
    QImage image(CMScale::DpToPxX(210), CMScale::DpToPxY(140), QImage::Format_ARGB32);
    image.fill(QColor(74, 74, 74, 255));
    // Text needs the fonts of a GUI application.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return image;
    }
    QFont font = QGuiApplication::font();
    // At least one pixel, so a font size that scales to zero still gives a usable font.
    font.setPixelSize(qMax(1, static_cast<int>(CMScale::PtToFontSize(fontSize))));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(244, 244, 244));
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    painter.end();
    return image;
}

const QImage& CMImageIO::GetTimeOutImage()
{
    // Static initialisation is thread-safe: the first caller draws it.
    static const QImage* image = new QImage(DrawTextImage(TEXT_TIME_OUT, 20.0));
    return *image;
}

const QImage& CMImageIO::GetNoThumbnailImage()
{
    // Drawn once on the first call; the pointer is never freed, so the picture outlives every
    // painter at exit.
    static const QImage* image = new QImage(DrawTextImage(TEXT_NO_THUMBNAIL, 30.0));
    return *image;
}

QImage CMImageIO::GetImage(CMImageData* pdata)
{
    // A null record shows as timed out, with an error logged.
    if (pdata == nullptr) {
        LogError("pdata is NULL ", Q_FUNC_INFO, LOG_INDENT);
        return GetTimeOutImage();
    }
    if (pdata->GetDataStatus() == STATUS_TIME_OUT) {
        return GetTimeOutImage();
    }
    // Any status other than 0 and STATUS_TIME_OUT, -1 included, shows "No Thumbnail".
    if (pdata->GetDataStatus() != 0) {
        return GetNoThumbnailImage();
    }
    // Decoded by the producer in its worker: painting never decodes.
    const QImage& picture = pdata->GetThumbImage();
    // A status-0 record without a picture still gets the substitute.
    if (!picture.isNull()) {
        return picture;
    }
    LogError("ConvbyteArray2Image error", Q_FUNC_INFO, LOG_INDENT);
    return GetNoThumbnailImage();
}

QImage CMImageIO::DecodeThumbnail(const QByteArray& bytes, QString* reason)
{
    {
        // The observer is called under its mutex, so a test that swaps it waits for a decode in
        // progress to report.
        QMutexLocker locker(&s_ObserverMutex);
        if (DecodeObserver()) {
            DecodeObserver()(QThread::currentThread());
        }
    }
    QString why;
    QImage image;
    if (bytes.isEmpty()) {
        why = QStringLiteral("no bytes");
    } else if (bytes.size() > MAX_THUMBNAIL_BYTES) {
        why = QStringLiteral("%1 bytes, over %2").arg(bytes.size()).arg(MAX_THUMBNAIL_BYTES);
    } else {
        try {
            // The copy gives QBuffer the non-const array it needs.
            QByteArray data = bytes;
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            // A thumbnail is a JPEG by definition: no other decoder is tried.
            QImageReader reader(&buffer, "JPG");
            reader.setAutoDetectImageFormat(false);
            const QSize size = reader.size();
            if (!size.isValid() || size.isEmpty()) {
                why = QStringLiteral("no JPEG header");
            } else if (size.width() > MAX_THUMBNAIL_SIDE || size.height() > MAX_THUMBNAIL_SIDE) {
                why = QStringLiteral("declares %1 x %2 pixels, over %3 x %3")
                          .arg(QString::number(size.width()), QString::number(size.height()),
                               QString::number(MAX_THUMBNAIL_SIDE));
            } else {
                const QSize keep = ThumbnailKeepSize();
                // Pictures are only shrunk, never enlarged, and the reader scales while decoding.
                // For example, 320 x 240 fitted into 210 x 140 becomes 186 x 140; a 1024 x 1 strip
                // would scale to 210 x 0, which expandedTo lifts to 210 x 1.
                if (size.width() > keep.width() || size.height() > keep.height()) {
                    reader.setScaledSize(size.scaled(keep, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
                }
                image = reader.read();
                if (image.isNull()) {
                    why = QStringLiteral("does not decode");
                } else if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32) {
                    // Three bytes a pixel instead of four: a 186 x 140 picture drops from 104160
                    // to 78120 bytes.
                    image = image.convertToFormat(QImage::Format_RGB888);
                }
            }
        } catch (const std::exception&) {
            image = QImage();
            why = QStringLiteral("decoder failure");
        }
    }
    if (reason != nullptr) {
        *reason = why;
    }
    // Any reason set gives a null image, even if a picture was read before the failure.
    return why.isEmpty() ? image : QImage();
}

QSize CMImageIO::ThumbnailKeepSize()
{
    // Never below the tile's design size (also before the display is measured).
    return QSize(qMax(210, CMScale::DpToPxX(210)), qMax(140, CMScale::DpToPxY(140)));
}

void CMImageIO::PrepareThumbnail(CMImageData* record)
{
    if (record == nullptr) {
        return;
    }
    // Records of any other status are not decoded; only their bytes are dropped below.
    if (record->GetDataStatus() == 0) {
        QString reason;
        const QImage picture = DecodeThumbnail(record->m_baThumbData, &reason);
        if (picture.isNull()) {
            // The path is named when it is known, else the file name.
            LogThumbnailRefused(record->GetFilePath().isEmpty() ? record->GetFileName() : record->GetFilePath(),
                                reason);
            // Status -1 makes GetImage show "No Thumbnail"; the null picture is stored either way.
            record->SetDataStatus(-1);
        }
        record->SetThumbImage(picture);
    }
    // The picture is what is shown; the bytes are not kept.
    record->m_baThumbData = QByteArray();
}

void CMImageIO::LogThumbnailRefused(const QString& name, const QString& reason)
{
    int held = 0;
    {
        QMutexLocker locker(&s_RefusedMutex);
        // Allow reports in held how many lines were held back since the last one written; the line
        // itself is built after the lock is released.
        if (!RefusedLog().Allow(&held)) {
            return;
        }
    }
    QString line = QStringLiteral("Thumbnail refused: %1 (%2)").arg(CMLogText::Escape(name), CMLogText::Escape(reason));
    if (held > 0) {
        line += QStringLiteral(", %1 more held back").arg(held);
    }
    LogWarn(line, Q_FUNC_INFO, LOG_INDENT);
}

void CMImageIO::SetThumbnailWarnIntervalMsec(qint64 msec)
{
    QMutexLocker locker(&s_RefusedMutex);
    // A new throttle replaces the old one, so its count and timing start afresh.
    RefusedLog() = CMLogThrottle(msec);
}

void CMImageIO::SetThumbnailDecodeObserver(std::function<void(QThread*)> observer)
{
    QMutexLocker locker(&s_ObserverMutex);
    DecodeObserver() = std::move(observer);
}

bool CMImageIO::ConvImage2ByteArray(const QImage& image, QByteArray& bytes, const char* format)
{
    // Cleared first and again on every failure, so bytes is empty whenever false is returned.
    bytes.clear();
    if (image.isNull()) {
        return false;
    }
    try {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const bool saved = image.save(&buffer, format);
        buffer.close();
        if (!saved) {
            bytes.clear();
        }
        return saved;
    } catch (const std::exception&) {
        bytes.clear();
        return false;
    }
}

CMImageData* CMImageIO::ReadExifThumbnail(const QString& dir, QString name)
{
    // The unique_ptr frees the reader on every path out.
    std::unique_ptr<ExifReadWrite> exif(new ExifReadWrite(nullptr));
    // Accepts a key or a plain name: one leading '?' is dropped.
    name = NameOfKey(name);
    CMImageData temp;
    // The key form: the copy removes exactly this one '?'.
    temp.m_strFileName = KeyOfName(name);
    temp.m_strFilePath = dir + QLatin1Char('/') + name;
    temp.m_iFileType = GetFileType(name);
    temp.m_bFromLocalFile = true;

    EN_IMAGE_DATA_STATUS status = -1;
    // The name is checked before the path is opened, so a name holding '/' never leads into
    // another folder; the record is still returned, without a thumbnail.
    if (!IsLocalName(name)) {
        LogError(QStringLiteral("File name refused: %1").arg(CMLogText::Escape(name)), Q_FUNC_INFO, LOG_INDENT);
    } else {
        QBuffer* buffer = nullptr;
        // The buffer handed back is freed here after its bytes are copied.
        if (exif->GetThumbnail(temp.m_strFilePath, &buffer)) {
            status = 0;
            if (buffer != nullptr) {
                temp.m_baThumbData.append(buffer->data());
                delete buffer;
            }
        }
        // A reason can come with a kept thumbnail (a damaged value read past) or with a dropped
        // one.
        if (!exif->RefusalReason().isEmpty()) {
            LogWarn(QStringLiteral("EXIF thumbnail of %1 %2: %3")
                        .arg(CMLogText::Escape(temp.m_strFilePath),
                             status == 0 ? QStringLiteral("kept, a damaged value left unread") : QStringLiteral("dropped"),
                             exif->RefusalReason()),
                    Q_FUNC_INFO, LOG_INDENT);
        }
    }
    // Only a found thumbnail sets status 0; otherwise the record keeps the status it is built
    // with.
    CMImageData* record = new CMImageData(temp);
    if (status != -1) {
        record->SetDataStatus(status);
    }
    return record;
}
