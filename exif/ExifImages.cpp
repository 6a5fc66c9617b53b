/*
 * Decodes and encodes pictures with QImageReader and QImage. Before read allocates an image, the
 * size the reader takes from the header is checked against a side bound and a pixel bound.
 * DecodeThumbnail and MakeThumbnailFromFile serve the readers, and EncodeJpeg and ScaleToThumbnail
 * serve writing.
 */
#include "exif/ExifImages.h"

#include "core/CMRegularFile.h"
#include "exif/ExifTags.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace
{
// Invalid or zero sizes are rejected, and the pixel product is formed in 64 bits, so 32767 x 32767
// cannot overflow int.
bool SizeWithin(const QSize& size, int maxSide, qint64 maxPixels)
{
    return size.isValid() && size.width() > 0 && size.height() > 0 && size.width() <= maxSide
        && size.height() <= maxSide && static_cast<qint64>(size.width()) * size.height() <= maxPixels;
}
}  // namespace

QImage ExifImages::DecodeThumbnail(const QByteArray& data)
{
    if (data.isEmpty())
    {
        return QImage();
    }
    // QBuffer takes a non-const array, so the input is copied first.
    QByteArray copy(data);
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
    {
        return QImage();
    }
    // An embedded thumbnail is JPEG (compression 6); no other decoder sees the bytes.
    QImageReader reader(&buffer, "jpeg");
    const int side = ExifLimits::MaxThumbnailSide;
    // The pixel bound is the side squared, 1024 x 1024, so a thumbnail passes whenever both of its
    // sides do.
    if (!SizeWithin(reader.size(), side, static_cast<qint64>(side) * side))
    {
        return QImage();
    }
    return reader.read();
}

QImage ExifImages::MakeThumbnailFromFile(const QString& path)
{
    QFile file;
    if (!CMRegularFile::Open(file, path))
    {
        return QImage();
    }
    QImageReader reader(&file);
    if (!SizeWithin(reader.size(), ExifLimits::MaxDecodeSide, ExifLimits::MaxDecodePixels))
    {
        return QImage();
    }
    const QImage full = reader.read();
    if (full.isNull())
    {
        return QImage();
    }
    // The scaled image is converted to RGB32, and the full picture is then painted over its whole
    // rect, so the result is always 320 x 240 whatever the source aspect.
    QImage thumbnail = full.scaled(QSize(ExifLimits::ThumbnailWidth, ExifLimits::ThumbnailHeight),
                                   Qt::IgnoreAspectRatio, Qt::FastTransformation)
                           .convertToFormat(QImage::Format_RGB32);
    QPainter painter(&thumbnail);
    painter.drawImage(thumbnail.rect(), full, full.rect());
    painter.end();
    return thumbnail;
}

QByteArray ExifImages::EncodeJpeg(const QImage& image, int quality)
{
    if (image.isNull())
    {
        return QByteArray();
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
    {
        return QByteArray();
    }
    // The "jpg" format picks the JPEG writer, and a failure returns an empty array instead of a
    // partial buffer.
    if (!image.save(&buffer, "jpg", quality))
    {
        return QByteArray();
    }
    buffer.close();
    return bytes;
}

QImage ExifImages::ScaleToThumbnail(const QImage& image)
{
    if (image.isNull())
    {
        return QImage();
    }
    return image.scaled(QSize(ExifLimits::ThumbnailWidth, ExifLimits::ThumbnailHeight), Qt::KeepAspectRatio,
                        Qt::SmoothTransformation);
}
