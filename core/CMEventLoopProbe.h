#pragma once

#include "core/CMThreadOwner.h"

#include <QObject>

#include <condition_variable>
#include <mutex>

#include <sys/types.h>
#include <time.h>

// Measures how long the thread that owns the probe goes without running its
// event loop, the way a window manager's ping does: a watcher thread posts a
// ping, waits for the owner's loop to answer it, and keeps the longest wait.
// One ping is out at a time, so a stall of N ms shows as a wait of about N ms.
//
// On a loaded machine a wait also holds the time the owner was ready to run
// but had no CPU. The probe reads the owner's own clocks (time on a CPU, time
// waiting for one) at the ping and at the answer, so that the owner's own
// share of a wait (working or blocked) can be told apart from the machine's.
class CMEventLoopProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int DEFAULT_INTERVAL_MSEC = 20;
    // Names the threshold in ms above which the program logs a warning.
    static const char* const ENVIRONMENT_VARIABLE;

    explicit CMEventLoopProbe(QObject* parent = nullptr, int intervalMsec = DEFAULT_INTERVAL_MSEC);
    ~CMEventLoopProbe() override;

    void Start();
    void Stop();
    // Longest time a ping waited since Start or Reset, a ping still waiting included.
    qint64 LongestStallMsec() const;
    // The longest of the waits less the time the owner waited for a CPU in
    // each (at least its CPU time in it): what the owner itself spent
    // (working, or blocked on a lock or a disk), whatever else the machine
    // runs. Where the kernel does not say how long a thread waited for a
    // CPU, the owner's CPU time alone.
    qint64 LongestOwnStallMsec() const;
    // The owner's CPU time during the wait of the most CPU time.
    qint64 LongestStallCpuMsec() const;
    // Pings answered since Start or Reset.
    qint64 AnsweredPings() const;
    void Reset();
    // A ping that waited longer than this is logged as a warning, at most once
    // a second (the others counted); 0 logs nothing.
    void SetWarnAboveMsec(int msec);

    // Starts a probe on the calling thread when the environment variable holds
    // a threshold above 0; otherwise returns nullptr.
    static CMEventLoopProbe* StartFromEnvironment(QObject* parent);

private:
    // The owner's clocks, in ns; -1 where unknown.
    struct ThreadTimes
    {
        qint64 cpuNsec = -1;
        qint64 runQueueNsec = -1;
    };
    ThreadTimes OwnerTimes() const;
    // Owner's time of its own during a wait of waitedNsec between two readings.
    static qint64 OwnNsec(qint64 waitedNsec, const ThreadTimes& from, const ThreadTimes& to);
    void Watch();
    void Answer(quint64 sequence);

    const int m_iIntervalMsec;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bRunning = false;
    quint64 m_iSequence = 0;   // the ping out, 0 when none
    qint64 m_iSentAtNsec = 0;
    ThreadTimes m_SentTimes;
    qint64 m_iAnsweredAtNsec = 0;
    ThreadTimes m_AnsweredTimes;
    qint64 m_iLongestNsec = 0;
    qint64 m_iLongestOwnNsec = 0;
    qint64 m_iLongestCpuNsec = 0;
    // The owner thread, whose clocks are read.
    pid_t m_iOwnerTid = 0;
    clockid_t m_OwnerClock = 0;
    bool m_bOwnerClock = false;
    qint64 m_iAnswered = 0;
    int m_iWarnAboveMsec = 0;
    // The watcher; it pings this object's thread, which it never is.
    CMThreadOwner m_Thread{QStringLiteral("event-loop watcher")};
};
