#pragma once

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QVector>
#include <QString>
#include <QVariantMap>

#include <functional>

// Joins "Live" fragments into whole JPEG frames by their byte offsets. Each
// fragment is checked before it is stored; a frame completes once every
// fragment number from 1 to its count is held.
//
// A frame older than the last one shown is not shown. When nothing but such
// frames completes for a while, the unit's clock has stepped back (or the
// last frame was forged with a future stamp): the newest one is shown and
// becomes the new reference.
//
// A frame whose stamp runs further ahead of the last one shown than the time
// that has passed since is not shown either: one forged frame stamped in the
// future must not make every real frame after it look old. Only when several
// such frames in a row agree with each other has the unit's clock stepped
// forward, and the stream follows it.
class CMFrameAssembler
{
public:
    static constexpr int MAX_FRAGMENT_COUNT = 4096;
    static constexpr qint32 MAX_FRAME_SIZE = 32 * 1024 * 1024;
    static constexpr int MAX_FRAMES_IN_PROGRESS = 8;
    // A frame in progress that gains no new bytes for this long is dropped.
    static constexpr qint64 FRAME_EXPIRY_MS = 1000;
    // Older frames completing for this long, or this many in a row, mean a clock step.
    static constexpr qint64 CLOCK_STEP_MS = 1000;
    static constexpr int CLOCK_STEP_FRAMES = 10;
    // How far a stamp may run ahead of the last frame shown beyond the time
    // passed since it was shown.
    static constexpr qint64 MAX_CLOCK_LEAD_MS = 500;
    // Frames running ahead that must complete in a row, each agreeing with
    // the one before, and for how long, before the stream follows them.
    static constexpr int CLOCK_JUMP_FRAMES = 5;
    static constexpr qint64 CLOCK_JUMP_MS = 500;

    // Camera state when the last fragment of a frame is missing.
    static constexpr int DEFAULT_CAMERA_MODE = 0;
    static constexpr int DEFAULT_CAMERA_GAIN = 100;
    static constexpr int DEFAULT_CAMERA_EV = -6;

    enum EN_ADD_RESULT
    {
        ADD_STORED = 0,   // kept; its frame is not complete yet
        ADD_COMPLETE,     // its frame is complete and handed out
        ADD_SKIPPED,      // belongs to a frame older than the last one shown; not shown
        ADD_REJECTED,     // failed a check; see the reason
        ADD_AHEAD,        // complete, but runs ahead of the stream's clock; not shown
    };

    struct Fragment
    {
        QString strDatetime;
        int iCount = 0;
        int iNumber = 0;
        int iTotalSize = 0;
        int iStartPos = 0;
        int iDataSize = 0;
        QByteArray baData;
        int iCameraMode = 0;
        int iCameraGain = 0;
        int iCameraEV = 0;
        bool bAELock = false;
        // When it reached this machine, on MonotonicMsec's clock; -1 when not known.
        qint64 iArrivedAt = -1;
    };

    struct Frame
    {
        QString strDatetime;
        QByteArray baData;
        int iCameraMode = DEFAULT_CAMERA_MODE;
        int iCameraGain = DEFAULT_CAMERA_GAIN;
        int iCameraEV = DEFAULT_CAMERA_EV;
        bool bAELock = false;
        bool bHasCameraState = false;
        // Not yet joined (SetJoining(false)): the fragments' bytes by offset,
        // which tile iSize bytes; baData is empty until Join.
        QVector<QPair<int, QByteArray> > parts;
        int iSize = 0;

        int Size() const { return parts.isEmpty() ? baData.size() : iSize; }
        // Joins the parts into baData; nothing when already joined.
        void Join();
    };

    // Reads the fields of a "Live" map; missing fields read as 0, empty or false.
    static Fragment ReadFragment(const QVariantMap& map);

    // Milliseconds from a monotonic clock; the default is the real one.
    using Clock = std::function<qint64()>;
    void SetClock(Clock clock);
    // The real clock, also for the arrival times of fragments; on Linux it
    // runs on while the system is suspended.
    static qint64 MonotonicMsec();

    // Whether a completed frame is joined at once (the default) or carries
    // its parts for a later Join: a frame that may never be shown costs no copy.
    void SetJoining(bool joining) { m_bJoining = joining; }

    // Stores one fragment. On ADD_COMPLETE, frame holds the joined data, or
    // its parts when not joining.
    // On ADD_REJECTED, reason says which check failed.
    EN_ADD_RESULT Add(const Fragment& fragment, Frame& frame, QString* reason = nullptr);

    // Forgets the last completed frame and every frame in progress.
    void Reset();

    const QString& LastDatetime() const { return m_strLastDatetime; }
    // True once when frames held back as running ahead were passed by, the
    // stream going on below their stamps (so they were not the unit's clock
    // stepping forward); datetime is the newest of them.
    bool TakeUnfollowedAhead(QString* datetime);
    int FramesInProgress() const { return m_Frames.size(); }
    // Frames in progress dropped to make room or for lack of new bytes.
    int EvictedFrames() const { return m_iEvicted; }

private:
    struct Pending
    {
        int iCount = 0;
        int iTotalSize = 0;
        qint64 iStoredBytes = 0;
        qint64 iLastGrowth = 0;      // clock time it last gained bytes
        quint64 iGrowthOrder = 0;    // m_iGrowthCount then
        QMap<int, Fragment> fragments;   // by fragment number; a duplicate replaces
    };

    static bool Check(const Fragment& fragment, QString* reason);
    void ExpireFrames(qint64 now);
    // Drops the frame in progress that has gone longest without new bytes.
    void DropStalestFrame();
    // Whether an older frame that just completed ends a run long enough to be a clock step.
    bool IsClockStep(qint64 now);
    // Whether a newer frame that just completed runs ahead of the stream and
    // is to be held back (see MAX_CLOCK_LEAD_MS and CLOCK_JUMP_FRAMES).
    bool IsHeldAhead(const QString& datetime, qint64 now);
    // Milliseconds of a stamp "yyyy/MM/dd hh:mm:ss.zzz"; false when it is not one.
    static bool StampMs(const QString& datetime, qint64* ms);
    // Ends the run of frames held ahead, at a frame with this stamp.
    void EndAheadRun(const QString& datetime);

    Clock m_Clock;
    bool m_bJoining = true;
    QMap<QString, Pending> m_Frames;
    QString m_strLastDatetime;
    int m_iEvicted = 0;
    quint64 m_iGrowthCount = 0;   // fragments that added bytes so far
    int m_iStaleRun = 0;         // older frames completed in a row
    qint64 m_iStaleSince = 0;    // when the first of them completed
    // The last frame completed: its stamp read as time, and when it completed.
    bool m_bLastStampValid = false;
    qint64 m_iLastStampMs = 0;
    qint64 m_iLastShownAt = 0;
    // The time the last fragment counted from (its arrival, when known).
    qint64 m_iLastNow = 0;
    // Frames running ahead completed in a row, and the last of them.
    int m_iAheadRun = 0;
    QString m_strAheadDatetime;
    bool m_bAheadStampValid = false;
    qint64 m_iAheadStampMs = 0;
    qint64 m_iAheadAt = 0;
    qint64 m_iAheadSince = 0;    // when the first of them completed
    // A run of them that the stream passed below, not yet taken.
    bool m_bUnfollowed = false;
    QString m_strUnfollowed;
};
