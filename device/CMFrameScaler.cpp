/*
 * Scales an RGB32 picture into a target image that is reused from call to call. Scale covers the
 * whole target with libyuv's bilinear ARGBScale. ScalePlaced places the source inside a rectangle
 * of the target through CMRowScaler, and falls back to Scale when that scaler cannot work row by
 * row. Both paths share one check of source and size, which makes a new target buffer only when
 * the old one cannot be reused and counts each new buffer in CMWorkCounters.
 */
#include "device/CMFrameScaler.h"

#include "core/CMWorkCounters.h"
#include "device/CMRowScaler.h"

#include <libyuv/scale_argb.h>

namespace
{
// Refuses a null or non-RGB32 source, an empty size, or a side above MAX_SIDE, and leaves target
// as it was. The final null check catches a QImage that could not be allocated.
bool PrepareTarget(const QImage& source, QImage& target, const QSize& size)
{
    if (source.isNull() || source.format() != QImage::Format_RGB32 || size.isEmpty() ||
        size.width() > CMFrameScaler::MAX_SIDE || size.height() > CMFrameScaler::MAX_SIDE) {
        return false;
    }
    // A shared target is replaced rather than written through bits(), which would first copy its
    // old pixels only to overwrite them.
    if (target.size() != size || target.format() != QImage::Format_RGB32 || !target.isDetached()) {
        target = QImage(size, QImage::Format_RGB32);
        CMWorkCounters::Add(CMWorkCounters::PICTURE_BUFFERS_MADE);
    }
    return !target.isNull();
}
} // namespace

bool CMFrameScaler::Scale(const QImage& source, QImage& target, const QSize& size)
{
    if (!PrepareTarget(source, target, size)) {
        return false;
    }
    // RGB32's bytes are libyuv's ARGB (B, G, R, A in memory); the alpha
    // byte stays 0xFF, as bilinear blending of 0xFF gives 0xFF.
    const int result = libyuv::ARGBScale(source.constBits(), int(source.bytesPerLine()), source.width(),
                                         source.height(), target.bits(), int(target.bytesPerLine()), target.width(),
                                         target.height(), libyuv::kFilterBilinear);
    // Any nonzero libyuv result is reported as failure.
    return result == 0;
}

bool CMFrameScaler::ScalePlaced(const QImage& source, QImage& target, const QSize& size, const QPointF& origin,
                                const QSizeF& drawn)
{
    if (source.isNull() || source.format() != QImage::Format_RGB32) {
        return false;
    }
    CMRowScaler scaler;
    // Start judges the source size, target size and placement together. NOT_ROW_BY_ROW falls back
    // to a plain scale to `size`, which does not use origin or drawn.
    switch (scaler.Start(source.size(), target, size, origin, drawn)) {
    case CMRowScaler::STARTED:
        break;
    case CMRowScaler::NOT_ROW_BY_ROW:
        return Scale(source, target, size);
    case CMRowScaler::INVALID:
        return false;
    }
    CMRowScaler::Rows rows;
    rows.first = source.constBits();
    rows.stride = source.bytesPerLine();
    rows.count = source.height();
    // The whole source is fed in one call, as a single block of all its rows. Done reports whether
    // the scaler finished.
    scaler.Feed(rows, source.height());
    return scaler.Done();
}
