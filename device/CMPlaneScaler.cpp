/*
 * Scales a picture's three decoded colour planes straight into an RGB32 target while their rows
 * arrive from the decoder a band at a time. Prepare only records the target and where the picture
 * lies in it. Begin checks the planes and that placement, readies one column filter per plane and
 * works out, for every target row, the source row pair each plane blends and the weight of the
 * lower row in 1/256. Take then writes each target row once every plane has decoded the rows that
 * row needs, and FirstNeeded tells the decoder the lowest row each plane still needs. Begin
 * without an earlier Prepare reports INVALID.
 */
#include "device/CMPlaneScaler.h"

#include "core/CMWorkCounters.h"
#include "device/CMFrameScaler.h"
#include "device/CMSamplePlace.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>

namespace
{
// Where target pixel i's centre falls in a plane, in its samples (sample k's
// centre at k): `step` picture pixels a target pixel, `origin` where the
// picture starts in the target, `span` picture pixels a sample spans.
double PlanePosition(int i, double origin, double step, int span)
{
    // Centre of target pixel i, shifted by origin and scaled to picture pixels; dividing by span
    // and taking 0.5 off puts sample k's centre at k. Example: i 0, origin 0, step 2, span 2 gives
    // picture 1, then 1 / 2 - 0.5 = 0, the centre of sample 0.
    const double picture = (i + 0.5 - origin) * step;
    return picture / span - 0.5;
}
} // namespace

void CMPlaneScaler::Prepare(QImage& target, const QSize& size, const QPointF& origin, const QSizeF& drawn)
{
    // Only stored here; clearing m_pTarget keeps Take and FirstNeeded idle until a later Begin
    // succeeds.
    m_pPrepared = &target;
    m_Size = size;
    m_Origin = origin;
    m_Drawn = drawn;
    m_pTarget = nullptr;
    m_eStarted = INVALID;
}

bool CMPlaneScaler::Begin(const CMJpegDecoder::Planes& planes)
{
    // Cleared before Start, so a failed start leaves Take doing nothing.
    m_pTarget = nullptr;
    m_iNext = 0;
    m_eStarted = m_pPrepared != nullptr ? Start(planes) : INVALID;
    return m_eStarted == STARTED;
}

CMPlaneScaler::EN_START CMPlaneScaler::Start(const CMJpegDecoder::Planes& planes)
{
    constexpr int MAX_SIDE = CMFrameScaler::MAX_SIDE;
    const QSize source = planes.size;
    const QSize& size = m_Size;
    const QPointF& origin = m_Origin;
    const QSizeF& drawn = m_Drawn;
    // Drawn sizes are tested as !(>= 1.0), so a NaN width or height is refused along with a small
    // one.
    if (!(drawn.width() >= 1.0 && drawn.height() >= 1.0) || !std::isfinite(origin.x()) ||
        !std::isfinite(origin.y()) || std::fabs(origin.x()) > MAX_SIDE || std::fabs(origin.y()) > MAX_SIDE ||
        drawn.width() > 4.0 * MAX_SIDE || drawn.height() > 4.0 * MAX_SIDE || source.isEmpty() || size.isEmpty() ||
        size.width() > MAX_SIDE || size.height() > MAX_SIDE) {
        return INVALID;
    }
    // Picture pixels per target pixel; a picture drawn at half its size gives 2.0.
    const double stepX = source.width() / drawn.width();
    const double stepY = source.height() / drawn.height();
    for (int c = 0; c < 3; ++c) {
        const int span = planes.across[c];
        // Each plane needs at least two rows, SOURCE_SLACK bytes beyond its width in every row,
        // and stride × rows bytes in all.
        if (span < 1 || planes.down[c] < 1 || planes.width[c] < 1 || planes.height[c] < 1 || planes.rows[c] < 2 ||
            planes.stride[c] < planes.width[c] + CMPlaneColumnFilter::SOURCE_SLACK ||
            planes.bytes[c].size() < size_t(planes.stride[c]) * size_t(planes.rows[c])) {
            return INVALID;
        }
        // The filter starts at target column 0's place in this plane's samples and moves stepX /
        // span samples per target pixel; when it refuses that step the result is NOT_HANDLED,
        // returned before the target is touched.
        if (!m_Filter[c].Prepare(size.width(), planes.width[c], PlanePosition(0, origin.x(), stepX, span),
                                 stepX / span)) {
            return NOT_HANDLED;
        }
    }
    QImage& target = *m_pPrepared;
    // The target keeps its memory only when it already has this size and format and nothing else
    // shares it.
    if (target.size() != size || target.format() != QImage::Format_RGB32 || !target.isDetached()) {
        target = QImage(size, QImage::Format_RGB32);
        CMWorkCounters::Add(CMWorkCounters::PICTURE_BUFFERS_MADE);
        if (target.isNull()) {
            return INVALID;
        }
    }
    // Each horizontally filtered row has TARGET_GROUP spare pixels beyond the target width.
    const size_t across = size_t(size.width()) + CMPlaneColumnFilter::TARGET_GROUP;
    for (int c = 0; c < 3; ++c) {
        const int rows = planes.height[c];
        m_Height[c] = rows;
        m_Lines[c].resize(size_t(size.height()));
        for (int j = 0; j < size.height(); ++j) {
            const CMSamplePlace place =
                CMSamplePlace::At(PlanePosition(j, origin.y(), stepY, planes.down[c]), rows, 256);
            m_Lines[c][size_t(j)] = Line{place.index, place.fraction};
        }
        // A blended row gets the same SOURCE_SLACK as a plane row, so the filter can read it the
        // way it reads a row in the plane.
        m_Down[c].resize(size_t(planes.width[c]) + CMPlaneColumnFilter::SOURCE_SLACK);
        m_Across[c].resize(across);
    }
    m_pTarget = &target;
    return STARTED;
}

int CMPlaneScaler::FirstNeeded(int plane) const
{
    // When not started or finished, it returns the plane's height, a row index past the plane's
    // last row.
    if (m_pTarget == nullptr || Done()) {
        return m_Height[plane];
    }
    // The upper source row of the next target row still to be written.
    return m_Lines[plane][size_t(m_iNext)].y;
}

void CMPlaneScaler::Take(const CMJpegDecoder::Planes& planes, const int decoded[3])
{
    if (m_pTarget == nullptr) {
        return;
    }
    const int width = m_pTarget->width();
    // m_iNext carries across calls, so each call resumes at the first target row not yet written.
    for (; m_iNext < m_pTarget->height(); ++m_iNext) {
        const size_t j = size_t(m_iNext);
        for (int c = 0; c < 3; ++c) {
            const Line line = m_Lines[c][j];
            // A row with a lower-row weight also needs the next source row; if any plane lacks a
            // needed row, the loop stops and this target row waits for the next band.
            if ((line.fraction == 0 ? line.y : line.y + 1) >= decoded[c]) {
                return;
            }
        }
        for (int c = 0; c < 3; ++c) {
            const Line line = m_Lines[c][j];
            const uint8_t* row = planes.Row(c, line.y);
            // With weight 0 the upper row is filtered directly and no blend is done.
            if (line.fraction != 0) {
                // Upper and lower rows are blended into m_Down, with the lower row weighted
                // fraction / 256.
                libyuv::InterpolatePlane(row, 0, planes.Row(c, line.y + 1), 0, m_Down[c].data(), 0, planes.width[c],
                                         1, line.fraction);
                row = m_Down[c].data();
            }
            // The vertically blended row is filtered across to the target's width in m_Across.
            m_Filter[c].Filter(m_Across[c].data(), row);
        }
        // Full-range BT.601, as JPEG stores colour; libyuv's ARGB is RGB32's
        // bytes, opaque.
        libyuv::J444ToARGB(m_Across[0].data(), 0, m_Across[1].data(), 0, m_Across[2].data(), 0,
                           m_pTarget->scanLine(m_iNext), 0, width, 1);
    }
}
