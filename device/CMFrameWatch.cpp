/*
 * Records frame arrival times and keeps the last INTERVALS gaps between frames in a ring. The
 * median of those gaps sets how long the picture may go without a frame before it counts as stale.
 * Frame adds a gap, Sampled only moves the last-frame time forward, and Reset forgets both.
 */
#include "device/CMFrameWatch.h"

void CMFrameWatch::Reset()
{
    m_bHasFrame = false;
    m_iLastFrame = 0;
    m_iIntervalCount = 0;
    m_iNextInterval = 0;
}

void CMFrameWatch::Frame(qint64 nowMsec)
{
    if (m_bHasFrame) {
        // The first frame after Reset adds no gap. A clock reading earlier than the last frame
        // gives a gap of 0.
        m_aIntervals[m_iNextInterval] = qMax<qint64>(0, nowMsec - m_iLastFrame);
        m_iNextInterval = (m_iNextInterval + 1) % INTERVALS;
        m_iIntervalCount = qMin(m_iIntervalCount + 1, INTERVALS);
    }
    m_bHasFrame = true;
    m_iLastFrame = nowMsec;
}

void CMFrameWatch::Sampled(qint64 nowMsec)
{
    // A sample never moves the last-frame time back, and it adds no gap.
    m_iLastFrame = m_bHasFrame ? qMax(m_iLastFrame, nowMsec) : nowMsec;
    m_bHasFrame = true;
}

qint64 CMFrameWatch::UsualInterval() const
{
    if (m_iIntervalCount == 0) {
        return 0;
    }
    // Insertion sort of the filled entries only. Example: gaps 40, 40, 2000, 40, 40 sort to 40,
    // 40, 40, 40, 2000, giving a median of 40. With four gaps the index m_iIntervalCount / 2 = 2
    // takes the upper middle one.
    qint64 sorted[INTERVALS] = {};
    for (int i = 0; i < m_iIntervalCount; ++i) {
        int j = i;
        for (; j > 0 && sorted[j - 1] > m_aIntervals[i]; --j) {
            sorted[j] = sorted[j - 1];
        }
        sorted[j] = m_aIntervals[i];
    }
    return sorted[m_iIntervalCount / 2];
}

qint64 CMFrameWatch::Limit() const
{
    // Example: usual 40 gives 120, which raises to 3000. Usual 2000 gives 6000. Usual 20000 gives
    // 60000, which is capped at 30000.
    return qMax(m_iStaleMsec, qMin(MAX_LIMIT_MSEC, INTERVAL_FACTOR * UsualInterval()));
}

bool CMFrameWatch::IsStale(qint64 nowMsec) const
{
    return !m_bHasFrame || nowMsec - m_iLastFrame >= Limit();
}
