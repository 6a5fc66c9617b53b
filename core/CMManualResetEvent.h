#pragma once

#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <atomic>

// A set/reset flag that one thread sets and another waits for, up to a time
// limit. A waiter wakes as soon as the flag is set.
class CMManualResetEvent : public QObject
{
    Q_OBJECT
public:
    explicit CMManualResetEvent(bool initialState = false, QObject* parent = nullptr);
    ~CMManualResetEvent() override;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until the flag is set or the time is up; returns the flag.
    bool Wait(unsigned int msec);

private:
    std::atomic<bool> m_Flag;
    QMutex m_Mutex;
    QWaitCondition m_Changed;
};
