#include "imaging/CMImageIO.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "exif/ExifReadWrite.h"
#include "imaging/CMImageData.h"
#include "ui/CMScale.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>

#include <exception>
#include <memory>

namespace
{
const QString TEXT_TIME_OUT = QStringLiteral("Time Out");
const QString TEXT_NO_THUMBNAIL = QStringLiteral("No Thumbnail");
}

CMImageIO::CMImageIO(QObject* parent)
    : QObject(parent)
{
}

CMImageIO::~CMImageIO() = default;

int CMImageIO::GetFileType(QString name)
{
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
    if (a.isEmpty() || b.isEmpty()) {
        return false;
    }
    return a == b;
}

QString CMImageIO::NameOfKey(const QString& key)
{
    return key.startsWith(QLatin1Char('?')) ? key.mid(1) : key;
}

QImage CMImageIO::ReadBounded(QImageReader& reader)
{
    // Only the decoder named for the file: bytes of another format are not
    // tried against every other decoder.
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        LogError(QStringLiteral("Image size unknown (%1), not decoded.")
                     .arg(CMLogText::Escape(reader.errorString())),
                 Q_FUNC_INFO, LOG_INDENT);
        return QImage();
    }
    const qint64 pixels = static_cast<qint64>(size.width()) * size.height();
    if (size.width() > MAX_IMAGE_SIDE || size.height() > MAX_IMAGE_SIDE || pixels > MAX_IMAGE_PIXELS) {
        LogError(QStringLiteral("Image too large (%1 x %2), not decoded.").arg(size.width()).arg(size.height()),
                 Q_FUNC_INFO, LOG_INDENT);
        return QImage();
    }
    return reader.read();
}

bool CMImageIO::IsSafeName(const QString& name, bool allowSubFolders)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0))) {
        return false;
    }
    if (!allowSubFolders && name.contains(QLatin1Char('/'))) {
        return false;
    }
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            return false;
        }
    }
    return true;
}

bool CMImageIO::ConvByteArray2Image(const QByteArray& bytes, QImage& image, const char* format)
{
    image.detach();
    if (bytes.isNull() || bytes.size() <= 0) {
        return false;
    }
    try {
        QByteArray data = bytes;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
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
    QImage image(CMScale::DpToPxX(210), CMScale::DpToPxY(140), QImage::Format_ARGB32);
    image.fill(QColor(74, 74, 74, 255));
    // Text needs the fonts of a GUI application.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return image;
    }
    QFont font = QGuiApplication::font();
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
    static const QImage image = DrawTextImage(TEXT_TIME_OUT, 20.0);
    return image;
}

const QImage& CMImageIO::GetNoThumbnailImage()
{
    static const QImage image = DrawTextImage(TEXT_NO_THUMBNAIL, 30.0);
    return image;
}

QImage CMImageIO::GetImage(CMImageData* pdata)
{
    if (pdata == nullptr) {
        LogError("pdata is NULL ", Q_FUNC_INFO, LOG_INDENT);
        return GetTimeOutImage();
    }
    if (pdata->GetDataStatus() != 0) {
        return GetNoThumbnailImage();
    }
    QImage result;
    if (ConvByteArray2Image(pdata->GetThumbData(), result, "JPG")) {
        return result;
    }
    LogError("ConvbyteArray2Image error", Q_FUNC_INFO, LOG_INDENT);
    return GetNoThumbnailImage();
}

bool CMImageIO::ConvImage2ByteArray(const QImage& image, QByteArray& bytes, const char* format)
{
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
    std::unique_ptr<ExifReadWrite> exif(new ExifReadWrite(nullptr));
    name = NameOfKey(name);
    CMImageData temp;
    // The key form: the copy removes exactly this one '?'.
    temp.m_strFileName = QLatin1Char('?') + name;
    temp.m_strFilePath = dir + QLatin1Char('/') + name;
    temp.m_iFileType = GetFileType(name);
    temp.m_bFromLocalFile = true;

    EN_IMAGE_DATA_STATUS status = -1;
    if (!IsSafeName(name, false)) {
        LogError(QStringLiteral("File name refused: %1").arg(CMLogText::Escape(name)), Q_FUNC_INFO, LOG_INDENT);
    } else {
        QBuffer* buffer = nullptr;
        if (exif->GetThumbnail(temp.m_strFilePath, &buffer)) {
            status = 0;
            if (buffer != nullptr) {
                temp.m_baThumbData.append(buffer->data());
                delete buffer;
            }
        } else if (!exif->RefusalReason().isEmpty()) {
            LogWarn(QStringLiteral("EXIF thumbnail of %1 dropped: %2")
                        .arg(CMLogText::Escape(temp.m_strFilePath), exif->RefusalReason()),
                    Q_FUNC_INFO, LOG_INDENT);
        }
    }
    CMImageData* record = new CMImageData(temp);
    if (status != -1) {
        record->SetDataStatus(status);
    }
    return record;
}
