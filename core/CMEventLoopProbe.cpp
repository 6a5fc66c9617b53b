/*
 * A watcher thread measures how long this object's thread takes to run a queued call. Watch, on
 * the watcher, stamps a ping with a sequence number, the time and the owner's clocks, queues
 * Answer on the owner and waits on m_Changed until Answer clears the sequence. It then folds the
 * wait into the longest figures and sleeps one interval. m_Mutex guards every shared field, and
 * the Longest readers add a ping still out to their result.
 */
#include "core/CMEventLoopProbe.h"

#include "core/CMLog.h"

#include <QMetaObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
const char* const SIGNATURE = "void CMEventLoopProbe::Watch()";

qint64 NowNsec()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Nanoseconds a thread waited on a run queue (ready, without a CPU), from
// the kernel's schedstat; -1 where it does not say.
qint64 RunQueueNsec(pid_t tid)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/schedstat", int(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[128];
    const ssize_t got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (got <= 0) {
        return -1;
    }
    text[got] = '\0';
    // "<on a CPU> <waiting for one> <slices>"
    char* end = nullptr;
    // The first field, time on a CPU, is parsed only to find where the second, the run-queue wait,
    // begins; either field missing gives -1.
    std::strtoull(text, &end, 10);
    if (end == text) {
        return -1;
    }
    const char* second = end;
    const unsigned long long waited = std::strtoull(second, &end, 10);
    return end == second ? -1 : qint64(waited);
}
}

const char* const CMEventLoopProbe::ENVIRONMENT_VARIABLE = "KX_GUI_STALL_WARN_MSEC";

CMEventLoopProbe::CMEventLoopProbe(QObject* parent, int intervalMsec)
    : QObject(parent), m_iIntervalMsec(qMax(1, intervalMsec))
{
    // The thread that makes the probe owns it and answers its pings.
    m_iOwnerTid = pid_t(::syscall(SYS_gettid));
    // Where the thread's CPU clock cannot be had, cpuNsec stays -1 and the figures fall back as
    // OwnNsec shows.
    m_bOwnerClock = pthread_getcpuclockid(pthread_self(), &m_OwnerClock) == 0;
}

CMEventLoopProbe::~CMEventLoopProbe()
{
    Stop();
}

void CMEventLoopProbe::Start()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A second Start while running does nothing; the sequence is reset so no earlier ping
        // counts as out.
        if (m_bRunning) {
            return;
        }
        m_bRunning = true;
        m_iSequence = 0;
    }
    // One ended by an abrupt end is joined first.
    m_Thread.Stop();
    // The callback clears m_bRunning and wakes every wait on m_Changed; Watch leaves its loop only
    // on seeing m_bRunning false.
    m_Thread.Start(new QObject(), [this]() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bRunning = false;
        }
        m_Changed.notify_all();
    });
    // Watch runs on the watcher thread, while the owner's event loop must keep running to answer.
    m_Thread.Post([this]() { Watch(); });
}

void CMEventLoopProbe::Stop()
{
    m_Thread.Stop();
}

qint64 CMEventLoopProbe::LongestStallMsec() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    qint64 longest = m_iLongestNsec;
    // A ping still out counts with its wait so far, so a loop stuck right now shows before it
    // answers. Division truncates: 1999999 ns gives 1 ms.
    if (m_iSequence != 0) {
        longest = qMax(longest, NowNsec() - m_iSentAtNsec);
    }
    return longest / 1000000;
}

CMEventLoopProbe::ThreadTimes CMEventLoopProbe::OwnerTimes() const
{
    ThreadTimes times;
    timespec cpu = {};
    if (m_bOwnerClock && clock_gettime(m_OwnerClock, &cpu) == 0) {
        times.cpuNsec = qint64(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec;
    }
    times.runQueueNsec = RunQueueNsec(m_iOwnerTid);
    return times;
}

qint64 CMEventLoopProbe::OwnNsec(qint64 waitedNsec, const ThreadTimes& from, const ThreadTimes& to)
{
    // Worked case: a 100 ms wait with 70 ms more run-queue wait and 20 ms more CPU gives ready 30
    // and cpu 20, so 30; had the run queue grown by 120 ms, ready clamps to 0 and the CPU time 20
    // is kept.
    const qint64 cpu = from.cpuNsec >= 0 && to.cpuNsec >= from.cpuNsec ? qMin(waitedNsec, to.cpuNsec - from.cpuNsec)
                                                                        : -1;
    if (from.runQueueNsec >= 0 && to.runQueueNsec >= from.runQueueNsec) {
        // The kernel adds a wait for a CPU when it ends, also the part of it
        // before the ping: the difference may leave out too much, never too
        // little. The time on a CPU is the owner's in any case.
        const qint64 ready = qBound<qint64>(0, waitedNsec - (to.runQueueNsec - from.runQueueNsec), waitedNsec);
        return qMax(ready, cpu);
    }
    return cpu >= 0 ? cpu : waitedNsec;
}

qint64 CMEventLoopProbe::LongestOwnStallMsec() const
{
    // The owner's clocks are read before the lock is taken, keeping the file read out of the time
    // Answer and Watch may wait for the lock.
    const ThreadTimes now = OwnerTimes();
    std::lock_guard<std::mutex> lock(m_Mutex);
    qint64 longest = m_iLongestOwnNsec;
    if (m_iSequence != 0) {
        longest = qMax(longest, OwnNsec(NowNsec() - m_iSentAtNsec, m_SentTimes, now));
    }
    return longest / 1000000;
}

qint64 CMEventLoopProbe::LongestStallCpuMsec() const
{
    const ThreadTimes now = OwnerTimes();
    std::lock_guard<std::mutex> lock(m_Mutex);
    qint64 longest = m_iLongestCpuNsec;
    if (m_iSequence != 0 && m_SentTimes.cpuNsec >= 0 && now.cpuNsec >= m_SentTimes.cpuNsec) {
        longest = qMax(longest, now.cpuNsec - m_SentTimes.cpuNsec);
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
    m_iLongestOwnNsec = 0;
    m_iLongestCpuNsec = 0;
    m_iAnswered = 0;
    // A ping still out restarts its wait from now, so time before the Reset is not counted.
    if (m_iSequence != 0) {
        m_iSentAtNsec = NowNsec();
        m_SentTimes = OwnerTimes();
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
    // Unset, not a number, zero or negative all mean no probe; a value of 250 logs each wait above
    // 250 ms.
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
    // Read here, on the owner: the watcher may itself wait for a CPU before
    // it sees the answer.
    const qint64 now = NowNsec();
    const ThreadTimes times = OwnerTimes();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // An answer for a ping that is no longer out, as after Watch has ended and set the
        // sequence to 0, is dropped.
        if (sequence != m_iSequence) {
            return;
        }
        m_iSequence = 0;
        m_iAnsweredAtNsec = now;
        m_AnsweredTimes = times;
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
        lock.unlock();
        const ThreadTimes sent = OwnerTimes();
        lock.lock();
        m_iSequence = sequence;
        m_SentTimes = sent;
        m_iSentAtNsec = NowNsec();
        lock.unlock();
        // The queued call runs Answer on the thread this object belongs to, after whatever that
        // loop is doing now; the lock is free here so Answer can take it.
        QMetaObject::invokeMethod(this, [this, sequence]() { Answer(sequence); }, Qt::QueuedConnection);
        lock.lock();
        m_Changed.wait(lock, [this, sequence]() { return !m_bRunning || m_iSequence != sequence; });
        if (!m_bRunning) {
            break;
        }
        const qint64 waited = qMax<qint64>(0, m_iAnsweredAtNsec - m_iSentAtNsec);
        m_iLongestNsec = qMax(m_iLongestNsec, waited);
        m_iLongestOwnNsec = qMax(m_iLongestOwnNsec, OwnNsec(waited, m_SentTimes, m_AnsweredTimes));
        if (m_SentTimes.cpuNsec >= 0 && m_AnsweredTimes.cpuNsec >= m_SentTimes.cpuNsec) {
            m_iLongestCpuNsec = qMax(m_iLongestCpuNsec, m_AnsweredTimes.cpuNsec - m_SentTimes.cpuNsec);
        }
        ++m_iAnswered;
        if (m_iWarnAboveMsec > 0 && waited / 1000000 > m_iWarnAboveMsec) {
            const qint64 now = NowNsec();
            // At most one warning a second; the waits in between are counted and named in the next
            // line, as in " (2 more such waits not logged)".
            if (lastWarnNsec == 0 || now - lastWarnNsec >= 1000000000LL) {
                const int held = unwarned;
                unwarned = 0;
                lastWarnNsec = now;
                // The lock is dropped while logging, so Answer and the readers are not held up by
                // the log.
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
    // Cleared on leaving, so readers do not add an ever-growing wait for a ping that no one will
    // take up.
    m_iSequence = 0;
}
