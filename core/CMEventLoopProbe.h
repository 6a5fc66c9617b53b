#pragma once

#include <QObject>

#include <condition_variable>
#include <mutex>
#include <thread>

// Measures how long the thread that owns the probe goes without running its
// event loop, the way a window manager's ping does: a watcher thread posts a
// ping, waits for the owner's loop to answer it, and keeps the longest wait.
// One ping is out at a time, so a stall of N ms shows as a wait of about N ms.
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
    void Watch();
    void Answer(quint64 sequence);

    const int m_iIntervalMsec;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::thread m_Watcher;
    bool m_bRunning = false;
    quint64 m_iSequence = 0;   // the ping out, 0 when none
    qint64 m_iSentAtNsec = 0;
    qint64 m_iLongestNsec = 0;
    qint64 m_iAnswered = 0;
    int m_iWarnAboveMsec = 0;
};
