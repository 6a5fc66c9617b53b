#pragma once

#include "device/CMRowScaler.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QByteArray;
class QIODevice;

// Decodes a JPEG picture a few lines at a time with libjpeg, so that a decode
// nobody waits for any more stops between two batches of lines instead of
// running to its end (a 100-megapixel picture takes seconds). It gives what
// Qt's own reader gives: RGB32 for colour, Grayscale8 for one channel, the
// same pixels, resolution and colour space. Four-channel (CMYK) pictures are
// left to Qt's reader. The picture's size is checked against the caller's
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
    // Scales the decode can make on its own, as the divisor of each side.
    static constexpr int MAX_SCALE_DIVISOR = 8;

    struct Request
    {
        int iMaxSide = 0;          // each side of the stored picture, at most
        qint64 iMaxPixels = 0;     // its pixels, at most
        // The smallest picture wanted: the decode picks the smallest of 1,
        // 1/2, 1/4 and 1/8 of the stored size whose sides are both at least
        // this large. Empty: the stored size.
        QSize atLeast;
        // RGB32 whatever the channels (grey too), for the screen.
        bool bScreenFormat = false;
        // Resolution and colour space, as Qt's reader sets them.
        bool bMetadata = true;
        // Colour taken once for each block of pixels it is stored for, not
        // blended across the blocks' edges (libjpeg's merged upsampling):
        // about an eighth less work, for a picture shown smaller than
        // decoded, where the blend is mostly scaled away.
        bool bBlockChroma = false;
    };

    // Takes a picture's rows as DecodeRows decodes them.
    class RowSink
    {
    public:
        virtual ~RowSink() = default;
        // The decoded size, before any row; false: not decoded (NOT_HANDLED).
        virtual bool Begin(const QSize& size) = 0;
        // Rows [0, decoded) are decoded, the newest of them in `rows`;
        // returns the first row that must stay there for the next call.
        virtual int Take(const CMRowScaler::Rows& rows, int decoded) = 0;
    };
    // Rows of the ring DecodeRows decodes into.
    static constexpr int RING_ROWS = 2 * LINES_PER_BATCH;

    // A picture's YCbCr samples as stored, before any colour conversion:
    // luma, blue and red difference, each plane at its own size, decoded a
    // band at a time into a ring of rows.
    struct Planes
    {
        QSize size;   // the decoded picture's (the luma plane's)
        int width[3] = {};
        int height[3] = {};
        int stride[3] = {};
        int rows[3] = {};   // of each ring: row y at y % rows
        // Picture pixels one sample spans, across and down (1 or 2).
        int across[3] = {};
        int down[3] = {};
        std::vector<uint8_t> bytes[3];
        const uint8_t* Row(int plane, int y) const
        {
            return bytes[plane].data() + size_t(stride[plane]) * size_t(y % rows[plane]);
        }
    };
    // Takes the planes' rows as DecodePlanes decodes them.
    class PlaneSink
    {
    public:
        virtual ~PlaneSink() = default;
        // The planes' sizes, before any row; false: not decoded (NOT_HANDLED).
        virtual bool Begin(const Planes& planes) = 0;
        // Rows [0, decoded[c]) of each plane are decoded, the newest still
        // in its ring.
        virtual void Take(const Planes& planes, const int decoded[3]) = 0;
        // The first row of the plane that must stay in its ring.
        virtual int FirstNeeded(int plane) const = 0;
    };
    // Bands each plane's ring holds.
    static constexpr int RING_BANDS = 4;

    // Reads from the device's current position. stop may be empty.
    static EN_RESULT Decode(QIODevice& device, QImage& image, const std::function<bool()>& stop, QString& error,
                            const Request& request);
    // A picture in memory. `image`'s own memory is reused when no one else
    // holds it and it has the size and format of the result.
    // divisor: set to the scale's divisor of each side (1, 2, 4 or 8).
    static EN_RESULT Decode(const QByteArray& data, QImage& image, QString& error, const Request& request,
                            int* divisor = nullptr);
    // As Decode of a picture in memory, in the screen's format and without
    // metadata, a batch of lines at a time into a ring of RING_ROWS lines
    // that `sink` takes them from: the whole picture is never in memory.
    // `ring`'s memory is reused as `image`'s is by Decode.
    static EN_RESULT DecodeRows(const QByteArray& data, QImage& ring, RowSink& sink, QString& error,
                                const Request& request, int* divisor = nullptr);
    // As DecodeRows, into the picture's YCbCr planes (no colour conversion,
    // no smoothing of the colour planes), a band of rows at a time, which
    // `sink` takes. Pictures of another kind (grey, CMYK, RGB, other
    // samplings than 4:2:0, 4:2:2, 4:4:0 and 4:4:4) are NOT_HANDLED. Every
    // row holds CMPlaneColumnFilter::SOURCE_SLACK readable bytes past its
    // last sample. `planes`' memory is reused when large enough.
    static EN_RESULT DecodePlanes(const QByteArray& data, Planes& planes, PlaneSink& sink, QString& error,
                                  const Request& request, int* divisor = nullptr);
    // The stored picture's size, from its header alone (what Qt's reader
    // says); invalid when the header does not read.
    static QSize StoredSize(const QByteArray& data);
    // The divisor Decode picks for a stored picture of this size.
    static int ScaleDivisor(const QSize& stored, const QSize& atLeast);
};
