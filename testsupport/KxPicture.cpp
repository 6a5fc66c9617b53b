#include "testsupport/KxPicture.h"

#include <QBuffer>
#include <QImageWriter>

QImage KxPicture::Filled(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray KxPicture::Encoded(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    return writer.write(image) ? bytes : QByteArray();
}

QByteArray KxPicture::Jpeg(int width, int height, const QColor& colour)
{
    return Encoded(Filled(width, height, colour));
}
