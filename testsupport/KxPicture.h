#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

// Pictures for tests, encoded by Qt's own writer, never by the code under test.
class KxPicture
{
public:
    // A width x height picture of one colour.
    static QImage Filled(int width, int height, const QColor& colour);
    // image in format ("JPG", "TIFF", "PNG"...), at quality (-1: the writer's
    // default); empty if the writer fails.
    static QByteArray Encoded(const QImage& image, const char* format = "JPG", int quality = -1);
    // A JPEG of a width x height picture of one colour.
    static QByteArray Jpeg(int width, int height, const QColor& colour);
    // Peak signal to noise ratio of two pictures of one size, over the three
    // colours, in dB (99 when equal).
    static double Psnr(const QImage& a, const QImage& b);
};
