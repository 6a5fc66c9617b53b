#include "device/CMRowScaler.h"

#include "core/CMWorkCounters.h"
#include "device/CMFrameScaler.h"
#include "device/CMSamplePlace.h"

#include <libyuv/cpu_id.h>
#include <libyuv/row.h>

#include <cmath>
#include <cstring>

namespace
{
using InterpolateRowFn = void (*)(uint8_t*, const uint8_t*, ptrdiff_t, int, int);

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
} // namespace

CMRowScaler::EN_START CMRowScaler::Start(const QSize& source, QImage& target, const QSize& size,
                                         const QPointF& origin, const QSizeF& drawn)
{
    // libyuv's ARGBScale lays the picture on whole pixels; the pane's fit
    // puts its edges between pixels as often as not, and half a pixel off
    // shows on fine detail. So its bilinear row kernels are driven here with
    // the positions Qt samples at.
    constexpr int MAX_SIDE = CMFrameScaler::MAX_SIDE;
    m_pTarget = nullptr;
    m_Lines.clear();
    m_iNext = 0;
    if (!(drawn.width() >= 1.0 && drawn.height() >= 1.0) || !std::isfinite(origin.x()) ||
        !std::isfinite(origin.y()) || std::fabs(origin.x()) > MAX_SIDE || std::fabs(origin.y()) > MAX_SIDE ||
        drawn.width() > 4.0 * MAX_SIDE || drawn.height() > 4.0 * MAX_SIDE || source.isEmpty() || size.isEmpty() ||
        size.width() > MAX_SIDE || size.height() > MAX_SIDE) {
        return INVALID;
    }
    const int sw = source.width();
    const int sh = source.height();
    // The kernels take 16.16 positions: the source's side stays far below 32768.
    if (sw >= 16384 || sh >= 16384) {
        return NOT_ROW_BY_ROW;
    }
    const double stepX = sw / drawn.width();
    const double stepY = sh / drawn.height();
    // Position in the padded row (one pixel in) of the first target pixel.
    const double firstX = qBound(0.0, (0.5 - origin.x()) * stepX - 0.5 + 1.0, double(sw) + 0.5);
    // The last target pixel must stay within the row and its edge copy.
    if (firstX + (size.width() - 1) * stepX > double(sw) + 0.999) {
        return NOT_ROW_BY_ROW;
    }
    if (target.size() != size || target.format() != QImage::Format_RGB32 || !target.isDetached()) {
        target = QImage(size, QImage::Format_RGB32);
        CMWorkCounters::Add(CMWorkCounters::PICTURE_BUFFERS_MADE);
        if (target.isNull()) {
            return INVALID;
        }
    }
    m_pTarget = &target;
    m_iSourceWidth = sw;
    m_iSourceHeight = sh;
    m_iWidth = size.width();
    m_iX = int(std::lround(firstX * 65536.0));
    m_iDx = int(std::lround(stepX * 65536.0));
    m_Filter.Prepare(m_iWidth, m_iX, m_iDx);
    // Taller than the source, each source row serves several target rows:
    // each is scaled across once, and the target rows blend two of those.
    m_bRowsOnce = size.height() > sh;
    m_Lines.resize(size_t(size.height()));
    for (int j = 0; j < size.height(); ++j) {
        const CMSamplePlace place = CMSamplePlace::At((j + 0.5 - origin.y()) * stepY - 0.5, sh, 256);
        m_Lines[size_t(j)] = Line{place.index, place.fraction};
    }
    m_Row.resize(size_t(sw) + 3);
    m_Across.resize(m_bRowsOnce ? size_t(m_iWidth) * 2 : 0);
    m_AcrossY[0] = -1;
    m_AcrossY[1] = -1;
    return STARTED;
}

int CMRowScaler::FirstNeeded() const
{
    return Done() ? m_iSourceHeight : m_Lines[size_t(m_iNext)].y;
}

void CMRowScaler::PadRow(const uchar* source)
{
    // Between edge copies, so that a centre past either edge takes the edge pixel,
    // as Qt's drawing does.
    std::memcpy(m_Row.data() + 1, source, size_t(m_iSourceWidth) * 4);
    CopyEdges();
}

void CMRowScaler::CopyEdges()
{
    const size_t sw = size_t(m_iSourceWidth);
    m_Row[0] = m_Row[1];
    m_Row[sw + 1] = m_Row[sw];
    m_Row[sw + 2] = m_Row[sw];
}

const uint8_t* CMRowScaler::ScaledAcross(const Rows& rows, int y, int avoid)
{
    for (int slot = 0; slot < 2; ++slot) {
        if (m_AcrossY[slot] == y) {
            return reinterpret_cast<const uint8_t*>(m_Across.data() + size_t(m_iWidth) * size_t(slot));
        }
    }
    const int slot = m_AcrossY[0] == avoid ? 1 : 0;
    uint8_t* across = reinterpret_cast<uint8_t*>(m_Across.data() + size_t(m_iWidth) * size_t(slot));
    m_AcrossY[slot] = y;
    PadRow(rows.At(y));
    m_Filter.Filter(across, reinterpret_cast<const uint8_t*>(m_Row.data()));
    return across;
}

void CMRowScaler::Feed(const Rows& rows, int available)
{
    if (m_pTarget == nullptr || rows.count <= 0) {
        return;
    }
    const InterpolateRowFn interpolate = InterpolateRow();
    uint8_t* middle = reinterpret_cast<uint8_t*>(m_Row.data() + 1);
    for (; m_iNext < int(m_Lines.size()); ++m_iNext) {
        const Line line = m_Lines[size_t(m_iNext)];
        const int last = line.fraction == 0 ? line.y : line.y + 1;
        if (last >= available) {
            return;
        }
        uint8_t* out = m_pTarget->scanLine(m_iNext);
        if (m_bRowsOnce) {
            const uint8_t* upper = ScaledAcross(rows, line.y, line.y + 1);
            if (line.fraction == 0) {
                std::memcpy(out, upper, size_t(m_iWidth) * 4);
            } else {
                const uint8_t* lower = ScaledAcross(rows, line.y + 1, line.y);
                interpolate(out, upper, lower - upper, m_iWidth * 4, line.fraction);
            }
            continue;
        }
        const uchar* upper = rows.At(line.y);
        const ptrdiff_t toLower = line.fraction == 0 ? 0 : rows.At(line.y + 1) - upper;
        interpolate(middle, upper, toLower, m_iSourceWidth * 4, line.fraction);
        CopyEdges();
        m_Filter.Filter(out, reinterpret_cast<const uint8_t*>(m_Row.data()));
    }
}
