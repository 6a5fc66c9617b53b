#include "device/CMFrameScaler.h"

#include <libyuv/scale_argb.h>

bool CMFrameScaler::Scale(const QImage& source, QImage& target, const QSize& size)
{
    if (source.isNull() || source.format() != QImage::Format_RGB32 || size.isEmpty() || size.width() > MAX_SIDE ||
        size.height() > MAX_SIDE) {
        return false;
    }
    if (target.size() != size || target.format() != QImage::Format_RGB32 || !target.isDetached()) {
        target = QImage(size, QImage::Format_RGB32);
        if (target.isNull()) {
            return false;
        }
    }
    // RGB32's bytes are libyuv's ARGB (B, G, R, A in memory); the alpha
    // byte stays 0xFF, as bilinear blending of 0xFF gives 0xFF.
    const int result = libyuv::ARGBScale(source.constBits(), int(source.bytesPerLine()), source.width(),
                                         source.height(), target.bits(), int(target.bytesPerLine()), target.width(),
                                         target.height(), libyuv::kFilterBilinear);
    return result == 0;
}
