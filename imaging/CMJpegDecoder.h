#pragma once

#include <QImage>
#include <QString>

#include <functional>

class QIODevice;

// Decodes a JPEG picture a few lines at a time with libjpeg, so that a decode
// nobody waits for any more stops between two batches of lines instead of
// running to its end (a 100-megapixel picture takes seconds). It gives what
// Qt's own reader gives: RGB32 for colour, Grayscale8 for one channel, the
// same pixels, resolution and colour space. Four-channel (CMYK) pictures are
// left to Qt's reader. The picture's size is checked against CMImageIO's
// bounds before anything is allocated.
class CMJpegDecoder
{
public:
    enum EN_RESULT
    {
        DECODED,       // the picture is in `image`
        STOPPED,       // stop() said so between two batches; `image` is null
        FAILED,        // not decodable, or beyond the bounds; `image` is null, `error` says why
        NOT_HANDLED,   // a kind this decoder leaves to Qt's reader; nothing decoded
    };
    // Lines decoded between two calls of stop().
    static constexpr int LINES_PER_BATCH = 16;

    // Reads from the device's current position. stop may be empty.
    static EN_RESULT Decode(QIODevice& device, QImage& image, const std::function<bool()>& stop, QString& error);
};
