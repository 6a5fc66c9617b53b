#include "core/CMEventLoopProbe.h"

#include "core/CMLog.h"

#include <QMetaObject>

#include <chrono>

namespace
{
const char* const SIGNATURE = "void CMEventLoopProbe::Watch()";

qint64 NowNsec()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}
}

const char* const CMEventLoopProbe::ENVIRONMENT_VARIABLE = "KX_GUI_STALL_WARN_MSEC";

CMEventLoopProbe::CMEventLoopProbe(QObject* parent, int intervalMsec)
    : QObject(parent), m_iIntervalMsec(qMax(1, intervalMsec))
{
}

CMEventLoopProbe::~CMEventLoopProbe()
{
    Stop();
}

void CMEventLoopProbe::Start()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bRunning) {
        return;
    }
    m_bRunning = true;
    m_iSequence = 0;
    m_Watcher = std::thread([this]() { Watch(); });
}

void CMEventLoopProbe::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bRunning) {
            return;
        }
        m_bRunning = false;
    }
    m_Changed.notify_all();
    m_Watcher.join();
}

qint64 CMEventLoopProbe::LongestStallMsec() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    qint64 longest = m_iLongestNsec;
    if (m_iSequence != 0) {
        longest = qMax(longest, NowNsec() - m_iSentAtNsec);
    }
    return longest / 1000000;
}

qint64 CMEventLoopProbe::AnsweredPings() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_iAnswered;
}

void CMEventLoopProbe::Reset()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_iLongestNsec = 0;
    m_iAnswered = 0;
    if (m_iSequence != 0) {
        m_iSentAtNsec = NowNsec();
    }
}

void CMEventLoopProbe::SetWarnAboveMsec(int msec)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_iWarnAboveMsec = qMax(0, msec);
}

CMEventLoopProbe* CMEventLoopProbe::StartFromEnvironment(QObject* parent)
{
    bool ok = false;
    const int threshold = qEnvironmentVariableIntValue(ENVIRONMENT_VARIABLE, &ok);
    if (!ok || threshold <= 0) {
        return nullptr;
    }
    auto* probe = new CMEventLoopProbe(parent);
    probe->SetWarnAboveMsec(threshold);
    probe->Start();
    LogInfo(QStringLiteral("The window's answer time is watched: a wait above %1 ms is logged").arg(threshold),
            "CMEventLoopProbe* CMEventLoopProbe::StartFromEnvironment(QObject*)", LOG_INDENT);
    return probe;
}

void CMEventLoopProbe::Answer(quint64 sequence)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (sequence != m_iSequence) {
            return;
        }
        m_iSequence = 0;
    }
    m_Changed.notify_all();
}

void CMEventLoopProbe::Watch()
{
    const auto interval = std::chrono::milliseconds(m_iIntervalMsec);
    qint64 lastWarnNsec = 0;
    int unwarned = 0;
    quint64 next = 0;
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (m_bRunning) {
        const quint64 sequence = ++next;
        m_iSequence = sequence;
        m_iSentAtNsec = NowNsec();
        lock.unlock();
        QMetaObject::invokeMethod(this, [this, sequence]() { Answer(sequence); }, Qt::QueuedConnection);
        lock.lock();
        m_Changed.wait(lock, [this, sequence]() { return !m_bRunning || m_iSequence != sequence; });
        if (!m_bRunning) {
            break;
        }
        const qint64 waited = NowNsec() - m_iSentAtNsec;
        m_iLongestNsec = qMax(m_iLongestNsec, waited);
        ++m_iAnswered;
        if (m_iWarnAboveMsec > 0 && waited / 1000000 > m_iWarnAboveMsec) {
            const qint64 now = NowNsec();
            if (lastWarnNsec == 0 || now - lastWarnNsec >= 1000000000LL) {
                const int held = unwarned;
                unwarned = 0;
                lastWarnNsec = now;
                lock.unlock();
                QString line = QStringLiteral("The window did not answer for %1 ms").arg(waited / 1000000);
                if (held > 0) {
                    line += QStringLiteral(" (%1 more such waits not logged)").arg(held);
                }
                LogWarn(line, SIGNATURE, LOG_INDENT);
                lock.lock();
            } else {
                ++unwarned;
            }
        }
        m_Changed.wait_for(lock, interval, [this]() { return !m_bRunning; });
    }
    m_iSequence = 0;
}
