/*
 * Set raises the flag and wakes every waiter while holding the mutex. Wait returns at once when
 * the flag is already up; otherwise it sleeps on the condition under that mutex until the flag is
 * set or the deadline passes, then returns the flag.
 */
#include "core/CMManualResetEvent.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

CMManualResetEvent::CMManualResetEvent(bool initialState, QObject* parent)
    : QObject(parent)
    , m_Flag(initialState)
{
}

CMManualResetEvent::~CMManualResetEvent()
{
    // Setting the flag releases any thread still sleeping in Wait.
    Set();
}

void CMManualResetEvent::Set()
{
    // Under the mutex: a waiter between its check and its wait cannot miss it.
    QMutexLocker locker(&m_Mutex);
    m_Flag.store(true);
    m_Changed.wakeAll();
}

void CMManualResetEvent::Reset()
{
    m_Flag.store(false);
}

bool CMManualResetEvent::IsSet() const
{
    return m_Flag.load();
}

bool CMManualResetEvent::Wait(unsigned int msec)
{
    if (m_Flag.load()) {
        return true;
    }
    QDeadlineTimer deadline(static_cast<qint64>(msec));
    QMutexLocker locker(&m_Mutex);
    while (!m_Flag.load()) {
        if (!m_Changed.wait(&m_Mutex, deadline)) {
            break;
        }
    }
    return m_Flag.load();
}
