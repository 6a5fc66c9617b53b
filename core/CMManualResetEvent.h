#pragma once

#include <QObject>

#include <atomic>

// A set/reset flag that one thread sets and another waits for, polling every
// 100 ms up to a time limit.
class CMManualResetEvent : public QObject
{
    Q_OBJECT
public:
    static constexpr unsigned int POLL_MSEC = 100;

    explicit CMManualResetEvent(bool initialState = false, QObject* parent = nullptr);
    ~CMManualResetEvent() override;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until the flag is set or the time is up; returns the flag.
    bool Wait(unsigned int msec);
    // The number of polls a wait of msec makes: none below one step.
    static constexpr unsigned int PollSteps(unsigned int msec) { return msec / POLL_MSEC; }

private:
    std::atomic<bool> m_Flag;
};
