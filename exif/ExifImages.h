#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Picture decoding and encoding for the EXIF readers and writers. Sizes are
// checked before any picture is allocated.
class ExifImages
{
public:
    // Decodes an embedded thumbnail; null when it is not a picture or larger
    // than the thumbnail bound.
    static QImage DecodeThumbnail(const QByteArray& data);

    // The full picture of a file scaled to exactly 320 x 240 (aspect ignored);
    // null when the file does not decode or is larger than the decode bound.
    static QImage MakeThumbnailFromFile(const QString& path);

    // JPEG encoding with the given quality; empty on failure.
    static QByteArray EncodeJpeg(const QImage& image, int quality);

    // Scaled to fit within 320 x 240, aspect kept, smooth.
    static QImage ScaleToThumbnail(const QImage& image);
};
