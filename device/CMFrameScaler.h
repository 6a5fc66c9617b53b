#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>

// Scales a decoded live picture (RGB32) to the size the pane draws it at,
// bilinear, with libyuv's SIMD code: once per frame, off the window's thread,
// so that the window only copies it.
class CMFrameScaler
{
public:
    // Each side of a result, at most (any screen's).
    static constexpr int MAX_SIDE = 16384;

    // Scales source into target at `size`; target's memory is reused when no
    // one else holds it and it has that size. False (target untouched) for a
    // source that is not RGB32 or a size out of range.
    static bool Scale(const QImage& source, QImage& target, const QSize& size);

    // As Scale, with the source spread over the rectangle at `origin` of
    // `drawn` target pixels, which may begin and end between pixels: each
    // target pixel takes the source where its centre falls, as Qt's smooth
    // drawing of the source into that rectangle samples it (edges repeated).
    static bool ScalePlaced(const QImage& source, QImage& target, const QSize& size, const QPointF& origin,
                            const QSizeF& drawn);
};
