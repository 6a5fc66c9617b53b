#pragma once

#include <QtGlobal>

// Tells whether the live picture is current: no frame for STALE_MSEC, or for
// three times the stream's usual frame interval where that is longer (at most
// MAX_LIMIT_MSEC), means the picture on screen is frozen. The unit's pace is
// learnt at either live speed. Times are milliseconds of one monotonic clock.
class CMFrameWatch
{
public:
    static constexpr qint64 STALE_MSEC = 3000;
    static constexpr int INTERVAL_FACTOR = 3;
    // The unit's own pace never makes a frozen picture wait longer than this.
    static constexpr qint64 MAX_LIMIT_MSEC = 30000;
    // Recent frame intervals kept; their median is the usual interval, so a
    // pause or two among them does not stretch it.
    static constexpr int INTERVALS = 5;

    // Forgets every frame: the picture counts as stale until the next one.
    void Reset();
    void Frame(qint64 nowMsec);
    // A frame known to have come by nowMsec, seen by a look now and then
    // rather than at each frame: the pace learnt from the frames stays.
    void Sampled(qint64 nowMsec);
    // The time without a frame after which the picture is stale.
    qint64 Limit() const;
    bool IsStale(qint64 nowMsec) const;
    bool HasFrame() const { return m_bHasFrame; }
    // When the last frame came.
    qint64 LastFrameAt() const { return m_iLastFrame; }

    // For tests; the default is STALE_MSEC.
    void SetStaleMsec(qint64 msec) { m_iStaleMsec = msec; }

private:
    qint64 UsualInterval() const;

    qint64 m_iStaleMsec = STALE_MSEC;
    bool m_bHasFrame = false;
    qint64 m_iLastFrame = 0;
    qint64 m_aIntervals[INTERVALS] = {};
    int m_iIntervalCount = 0;
    int m_iNextInterval = 0;
};
