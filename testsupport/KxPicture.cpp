/*
 * Makes one-colour pictures, encodes them in memory through QImageWriter, and compares two
 * pictures by peak signal to noise ratio.
 */
#include "testsupport/KxPicture.h"

#include <QBuffer>
#include <QImageWriter>

#include <cmath>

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
    // Empty when the writer fails, for example with a format Qt has no plugin for.
    return writer.write(image) ? bytes : QByteArray();
}

QByteArray KxPicture::Jpeg(int width, int height, const QColor& colour)
{
    return Encoded(Filled(width, height, colour));
}

double KxPicture::Psnr(const QImage& a, const QImage& b)
{
    double sum = 0;
    // Walks a's size and reads both scanlines as QRgb, so b needs at least a's size and a 32-bit
    // format.
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int r = qRed(p[x]) - qRed(q[x]);
            const int g = qGreen(p[x]) - qGreen(q[x]);
            const int c = qBlue(p[x]) - qBlue(q[x]);
            sum += r * r + g * g + c * c;
        }
    }
    // The mean runs over three channels per pixel: every channel off by one gives mse 1 and 10
    // log10(65025), about 48.1 dB.
    const double mse = sum / (3.0 * a.width() * a.height());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
