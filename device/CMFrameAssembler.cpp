#include "device/CMFrameAssembler.h"

#include <QDate>
#include <QElapsedTimer>
#include <QVector>

#include <algorithm>

#include "core/CMCommonDef.h"

#include <cstring>

#ifdef Q_OS_LINUX
#include <time.h>
#endif

qint64 CMFrameAssembler::MonotonicMsec()
{
#ifdef Q_OS_LINUX
    // Counts the time the system was suspended, as the unit's clock does: a
    // frame after a resume is not taken for one stamped in the future.
    struct timespec now = {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#else
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
#endif
}

void CMFrameAssembler::SetClock(Clock clock)
{
    m_Clock = std::move(clock);
}

void CMFrameAssembler::ExpireFrames(qint64 now)
{
    for (auto it = m_Frames.begin(); it != m_Frames.end();) {
        if (now - it.value().iLastGrowth >= FRAME_EXPIRY_MS) {
            it = m_Frames.erase(it);
            ++m_iEvicted;
        } else {
            ++it;
        }
    }
}

void CMFrameAssembler::DropStalestFrame()
{
    auto stalest = m_Frames.begin();
    for (auto it = m_Frames.begin(); it != m_Frames.end(); ++it) {
        if (it.value().iGrowthOrder < stalest.value().iGrowthOrder) {
            stalest = it;
        }
    }
    if (stalest != m_Frames.end()) {
        m_Frames.erase(stalest);
        ++m_iEvicted;
    }
}

bool CMFrameAssembler::IsClockStep(qint64 now)
{
    if (m_iStaleRun == 0) {
        m_iStaleSince = now;
    }
    ++m_iStaleRun;
    return m_iStaleRun >= CLOCK_STEP_FRAMES || now - m_iStaleSince >= CLOCK_STEP_MS;
}

bool CMFrameAssembler::StampMs(const QString& datetime, qint64* ms)
{
    static const char PATTERN[] = "0000/00/00 00:00:00.000";
    constexpr int LENGTH = sizeof(PATTERN) - 1;
    if (datetime.size() != LENGTH) {
        return false;
    }
    for (int i = 0; i < LENGTH; ++i) {
        const QChar c = datetime.at(i);
        const bool ok = PATTERN[i] == '0' ? (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                                          : c == QLatin1Char(PATTERN[i]);
        if (!ok) {
            return false;
        }
    }
    const auto number = [&datetime](int from, int digits) {
        int value = 0;
        for (int i = from; i < from + digits; ++i) {
            value = value * 10 + (datetime.at(i).unicode() - '0');
        }
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    *ms = ((date.toJulianDay() * 24 + hour) * 60 + minute) * 60000 + second * 1000 + number(20, 3);
    return true;
}

bool CMFrameAssembler::IsHeldAhead(const QString& datetime, qint64 now)
{
    if (m_strLastDatetime.isEmpty() || !m_bLastStampValid) {
        return false;   // nothing to measure against
    }
    qint64 ms = 0;
    const bool valid = StampMs(datetime, &ms);
    if (valid && ms - m_iLastStampMs <= now - m_iLastShownAt + MAX_CLOCK_LEAD_MS) {
        return false;
    }
    // Ahead of the stream: it counts only if it follows on from the frame
    // ahead before it, as the frames of a clock that stepped forward do.
    bool agrees = false;
    if (m_iAheadRun > 0 && !(datetime < m_strAheadDatetime)) {
        if (valid && m_bAheadStampValid) {
            agrees = ms - m_iAheadStampMs <= now - m_iAheadAt + MAX_CLOCK_LEAD_MS;
        } else {
            agrees = !valid && !m_bAheadStampValid;
        }
    }
    if (!agrees) {
        EndAheadRun(datetime);
        m_iAheadSince = now;
    }
    ++m_iAheadRun;
    m_strAheadDatetime = datetime;
    m_bAheadStampValid = valid;
    m_iAheadStampMs = ms;
    m_iAheadAt = now;
    return m_iAheadRun < CLOCK_JUMP_FRAMES || now - m_iAheadSince < CLOCK_JUMP_MS;
}

void CMFrameAssembler::Frame::Join()
{
    if (parts.isEmpty()) {
        return;
    }
    // The parts tile the frame exactly (checked when it completed).
    baData = QByteArray(iSize, Qt::Uninitialized);
    char* out = baData.data();
    for (const auto& part : qAsConst(parts)) {
        memcpy(out + part.first, part.second.constData(), static_cast<size_t>(part.second.size()));
    }
    parts.clear();
}

CMFrameAssembler::Fragment CMFrameAssembler::ReadFragment(const QVariantMap& map)
{
    Fragment f;
    f.strDatetime = map.value(KEY_DATETIME).toString();
    f.iCount = map.value(KEY_COUNT).toInt();
    f.iNumber = map.value(KEY_NUMBER).toInt();
    f.iTotalSize = map.value(KEY_TOTAL_SIZE).toInt();
    f.iStartPos = map.value(KEY_START_POS).toInt();
    f.iDataSize = map.value(KEY_DATA_SIZE).toInt();
    f.baData = map.value(KEY_DATA).toByteArray();
    f.iCameraMode = map.value(KEY_CAMERA_MODE).toInt();
    f.iCameraGain = map.value(KEY_CAMERA_GAIN).toInt();
    f.iCameraEV = map.value(KEY_CAMERA_EV).toInt();
    f.bAELock = map.value(KEY_CAMERA_AE_LOCK).toBool();
    return f;
}

bool CMFrameAssembler::Check(const Fragment& f, QString* reason)
{
    QString why;
    if (f.iCount < 1 || f.iCount > MAX_FRAGMENT_COUNT) {
        why = QStringLiteral("Count(%1) out of range").arg(f.iCount);
    } else if (f.iNumber < 1 || f.iNumber > f.iCount) {
        why = QStringLiteral("Number(%1) out of 1..%2").arg(f.iNumber).arg(f.iCount);
    } else if (f.iTotalSize < 1 || f.iTotalSize > MAX_FRAME_SIZE) {
        why = QStringLiteral("TotalSize(%1) out of range").arg(f.iTotalSize);
    } else if (f.iStartPos < 0) {
        why = QStringLiteral("StartPos(%1) negative").arg(f.iStartPos);
    } else if (f.iDataSize != f.baData.size()) {
        why = QStringLiteral("DataSize(%1) != Data.Size(%2)").arg(f.iDataSize).arg(f.baData.size());
    } else if (static_cast<qint64>(f.iStartPos) + f.iDataSize > f.iTotalSize) {
        why = QStringLiteral("StartPos(%1) + DataSize(%2) > TotalSize(%3)")
                  .arg(f.iStartPos)
                  .arg(f.iDataSize)
                  .arg(f.iTotalSize);
    }
    if (why.isEmpty()) {
        return true;
    }
    if (reason) {
        *reason = why;
    }
    return false;
}

CMFrameAssembler::EN_ADD_RESULT CMFrameAssembler::Add(const Fragment& f, Frame& frame, QString* reason)
{
    if (!Check(f, reason)) {
        return ADD_REJECTED;
    }
    // A fragment that waited in a buffer while the receiver was busy counts
    // from when it arrived: frames taken together after a stall keep the
    // spacing they were sent with, and the newest of them is not taken for
    // one stamped in the future.
    qint64 now = m_Clock ? m_Clock() : MonotonicMsec();
    if (f.iArrivedAt >= 0 && f.iArrivedAt < now) {
        now = qMax(f.iArrivedAt, m_iLastNow);
    }
    m_iLastNow = now;
    ExpireFrames(now);
    // Older than the last one shown: kept only to notice a clock step.
    const bool stale = !m_strLastDatetime.isEmpty() && m_strLastDatetime > f.strDatetime;

    auto it = m_Frames.find(f.strDatetime);
    if (it == m_Frames.end()) {
        if (m_Frames.size() >= MAX_FRAMES_IN_PROGRESS) {
            if (stale) {
                return ADD_SKIPPED;  // never makes room for itself
            }
            // Fragments that only repeat what is held do not keep a frame
            // here: whoever sends them cannot hold the table against frames
            // that are still growing.
            DropStalestFrame();
        }
        Pending pending;
        pending.iCount = f.iCount;
        pending.iTotalSize = f.iTotalSize;
        pending.iLastGrowth = now;
        pending.iGrowthOrder = ++m_iGrowthCount;
        it = m_Frames.insert(f.strDatetime, pending);
    }
    Pending& pending = it.value();
    if (pending.iCount != f.iCount || pending.iTotalSize != f.iTotalSize) {
        if (reason) {
            *reason = QStringLiteral("Count(%1)/TotalSize(%2) differ from the frame's %3/%4")
                          .arg(f.iCount)
                          .arg(f.iTotalSize)
                          .arg(pending.iCount)
                          .arg(pending.iTotalSize);
        }
        return ADD_REJECTED;
    }
    const auto old = pending.fragments.constFind(f.iNumber);
    const bool newNumber = old == pending.fragments.constEnd();
    const qint64 replaced = newNumber ? 0 : old.value().iDataSize;
    if (pending.iStoredBytes - replaced + f.iDataSize > pending.iTotalSize) {
        if (reason) {
            *reason = QStringLiteral("fragments exceed TotalSize(%1)").arg(pending.iTotalSize);
        }
        return ADD_REJECTED;
    }
    // Only a kept fragment that adds bytes keeps its frame from expiring; a
    // repeat or a corrected copy does not.
    if (newNumber && f.iDataSize > 0) {
        pending.iLastGrowth = now;
        pending.iGrowthOrder = ++m_iGrowthCount;
    }
    pending.iStoredBytes += f.iDataSize - replaced;
    pending.fragments.insert(f.iNumber, f);
    if (pending.fragments.size() < pending.iCount) {
        return stale ? ADD_SKIPPED : ADD_STORED;
    }

    // Every fragment number is held; their byte ranges must tile the frame
    // exactly, or the picture would have zero-filled holes.
    QVector<QPair<qint64, qint64> > ranges;
    ranges.reserve(pending.fragments.size());
    for (const Fragment& part : qAsConst(pending.fragments)) {
        ranges.append(qMakePair(static_cast<qint64>(part.iStartPos), static_cast<qint64>(part.iDataSize)));
    }
    std::sort(ranges.begin(), ranges.end());
    qint64 covered = 0;
    for (const auto& range : qAsConst(ranges)) {
        if (range.first != covered) {
            break;
        }
        covered += range.second;
    }
    if (covered != pending.iTotalSize) {
        if (reason) {
            *reason = QStringLiteral("fragments do not cover TotalSize(%1)").arg(pending.iTotalSize);
        }
        return ADD_REJECTED;
    }

    // A frame older than the last one shown is shown only after a clock
    // step back, one far ahead only after a step forward.
    if (stale) {
        m_iAheadRun = 0;
        if (!IsClockStep(now)) {
            m_Frames.erase(it);
            return ADD_SKIPPED;
        }
    } else if (IsHeldAhead(f.strDatetime, now)) {
        m_Frames.erase(it);
        return ADD_AHEAD;
    }
    m_iStaleRun = 0;
    EndAheadRun(f.strDatetime);

    // Join by offset.
    frame = Frame();
    frame.strDatetime = f.strDatetime;
    frame.iSize = pending.iTotalSize;
    for (const Fragment& part : qAsConst(pending.fragments)) {
        if (part.iDataSize > 0) {
            frame.parts.append(qMakePair(part.iStartPos, part.baData));
        }
        if (part.iNumber == part.iCount) {
            frame.iCameraMode = part.iCameraMode;
            frame.iCameraGain = part.iCameraGain;
            frame.iCameraEV = part.iCameraEV;
            frame.bAELock = part.bAELock;
            frame.bHasCameraState = true;
        }
    }
    if (m_bJoining) {
        frame.Join();
    }
    m_strLastDatetime = f.strDatetime;
    m_bLastStampValid = StampMs(m_strLastDatetime, &m_iLastStampMs);
    m_iLastShownAt = now;
    // This frame and every older one are done.
    auto drop = m_Frames.begin();
    while (drop != m_Frames.end() && !(m_strLastDatetime < drop.key())) {
        drop = m_Frames.erase(drop);
    }
    return ADD_COMPLETE;
}

void CMFrameAssembler::Reset()
{
    m_Frames.clear();
    m_strLastDatetime.clear();
    m_bLastStampValid = false;
    m_iStaleRun = 0;
    m_iAheadRun = 0;
    m_bUnfollowed = false;
}

void CMFrameAssembler::EndAheadRun(const QString& datetime)
{
    // The frames of a clock that stepped forward are reached by the stream;
    // a frame the stream goes on below was stamped ahead of it.
    if (m_iAheadRun > 0 && datetime < m_strAheadDatetime) {
        m_bUnfollowed = true;
        m_strUnfollowed = m_strAheadDatetime;
    }
    m_iAheadRun = 0;
}

bool CMFrameAssembler::TakeUnfollowedAhead(QString* datetime)
{
    if (!m_bUnfollowed) {
        return false;
    }
    m_bUnfollowed = false;
    *datetime = m_strUnfollowed;
    return true;
}
