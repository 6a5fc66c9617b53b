#include "device/CMFrameScaler.h"

#include <libyuv/cpu_id.h>
#include <libyuv/row.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_row.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using InterpolateRowFn = void (*)(uint8_t*, const uint8_t*, ptrdiff_t, int, int);
using FilterColsFn = void (*)(uint8_t*, const uint8_t*, int, int, int);

// libyuv's own row kernels for its bilinear scale, the fastest this CPU has.
InterpolateRowFn InterpolateRow()
{
#if defined(HAS_INTERPOLATEROW_AVX2)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2)) {
        return libyuv::InterpolateRow_Any_AVX2;
    }
#endif
#if defined(HAS_INTERPOLATEROW_SSSE3)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3)) {
        return libyuv::InterpolateRow_Any_SSSE3;
    }
#endif
    return libyuv::InterpolateRow_C;
}

FilterColsFn FilterCols()
{
#if defined(HAS_SCALEARGBFILTERCOLS_SSSE3)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3)) {
        return libyuv::ScaleARGBFilterCols_SSSE3;
    }
#endif
    return libyuv::ScaleARGBFilterCols_C;
}

bool PrepareTarget(const QImage& source, QImage& target, const QSize& size)
{
    if (source.isNull() || source.format() != QImage::Format_RGB32 || size.isEmpty() ||
        size.width() > CMFrameScaler::MAX_SIDE || size.height() > CMFrameScaler::MAX_SIDE) {
        return false;
    }
    if (target.size() != size || target.format() != QImage::Format_RGB32 || !target.isDetached()) {
        target = QImage(size, QImage::Format_RGB32);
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
    return result == 0;
}

bool CMFrameScaler::ScalePlaced(const QImage& source, QImage& target, const QSize& size, const QPointF& origin,
                                const QSizeF& drawn)
{
    // libyuv's ARGBScale lays the picture on whole pixels; the pane's fit
    // puts its edges between pixels as often as not, and half a pixel off
    // shows on fine detail. So its bilinear row kernels are driven here with
    // the positions Qt samples at.
    if (!(drawn.width() >= 1.0 && drawn.height() >= 1.0) || !std::isfinite(origin.x()) ||
        !std::isfinite(origin.y()) || std::fabs(origin.x()) > MAX_SIDE || std::fabs(origin.y()) > MAX_SIDE ||
        drawn.width() > 4.0 * MAX_SIDE || drawn.height() > 4.0 * MAX_SIDE) {
        return false;
    }
    if (!PrepareTarget(source, target, size)) {
        return false;
    }
    const int sw = source.width();
    const int sh = source.height();
    // The kernels take 16.16 positions: the source's side stays far below 32768.
    if (sw >= 16384 || sh >= 16384) {
        return Scale(source, target, size);
    }
    const double stepX = sw / drawn.width();
    const double stepY = sh / drawn.height();
    // A source row between two edge copies, so that a centre past either
    // edge takes the edge pixel, as Qt's drawing does.
    std::vector<quint32> row(size_t(sw) + 3);
    const InterpolateRowFn interpolate = InterpolateRow();
    const FilterColsFn filterCols = FilterCols();
    // Position in the padded row (one pixel in) of the first target pixel.
    const double firstX = qBound(0.0, (0.5 - origin.x()) * stepX - 0.5 + 1.0, double(sw) + 0.5);
    const int x = int(std::lround(firstX * 65536.0));
    const int dx = int(std::lround(stepX * 65536.0));
    // The last target pixel must stay within the row and its edge copy.
    const double lastX = firstX + (size.width() - 1) * stepX;
    if (lastX > double(sw) + 0.999) {
        return Scale(source, target, size);
    }
    const uchar* bits = source.constBits();
    const qsizetype stride = source.bytesPerLine();
    uint8_t* middle = reinterpret_cast<uint8_t*>(row.data() + 1);
    const auto copyEdges = [&]() {
        row[0] = row[1];
        row[size_t(sw) + 1] = row[size_t(sw)];
        row[size_t(sw) + 2] = row[size_t(sw)];
    };
    const int width = size.width();
    // Taller than the source, each source row serves several target rows:
    // each is scaled across once, and the target rows blend two of those.
    const bool rowsOnce = size.height() > sh;
    std::vector<quint32> across(rowsOnce ? size_t(width) * 2 : 0);
    uint8_t* acrossRows[2] = {nullptr, nullptr};
    int acrossY[2] = {-1, -1};
    // Source row y scaled across, kept in one of the two slots.
    const auto scaledAcross = [&](int y, int avoid) {
        for (int slot = 0; slot < 2; ++slot) {
            if (acrossY[slot] == y) {
                return acrossRows[slot];
            }
        }
        const int slot = acrossY[0] == avoid ? 1 : 0;
        acrossRows[slot] = reinterpret_cast<uint8_t*>(across.data() + size_t(width) * slot);
        acrossY[slot] = y;
        std::memcpy(middle, bits + stride * y, size_t(sw) * 4);
        copyEdges();
        filterCols(acrossRows[slot], reinterpret_cast<const uint8_t*>(row.data()), width, x, dx);
        return acrossRows[slot];
    };
    for (int j = 0; j < size.height(); ++j) {
        const double v = qBound(0.0, (j + 0.5 - origin.y()) * stepY - 0.5, double(sh - 1));
        int y = int(v);
        int fraction = int(std::lround((v - y) * 256.0));
        if (fraction >= 256) {
            ++y;
            fraction = 0;
        }
        if (y >= sh - 1) {
            y = sh - 1;
            fraction = 0;
        }
        uint8_t* line = target.scanLine(j);
        if (rowsOnce) {
            const uint8_t* upper = scaledAcross(y, y + 1);
            if (fraction == 0) {
                std::memcpy(line, upper, size_t(width) * 4);
            } else {
                const uint8_t* lower = scaledAcross(y + 1, y);
                interpolate(line, upper, lower - upper, width * 4, fraction);
            }
            continue;
        }
        interpolate(middle, bits + stride * y, stride, sw * 4, fraction);
        copyEdges();
        filterCols(line, reinterpret_cast<const uint8_t*>(row.data()), width, x, dx);
    }
    return true;
}
