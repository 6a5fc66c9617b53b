#include "core/CMManualResetEvent.h"

#include <QThread>

CMManualResetEvent::CMManualResetEvent(bool initialState, QObject* parent)
    : QObject(parent)
    , m_Flag(initialState)
{
}

CMManualResetEvent::~CMManualResetEvent()
{
    m_Flag.store(true);
}

void CMManualResetEvent::Set()
{
    m_Flag.store(true);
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
    const unsigned int steps = PollSteps(msec);
    if (steps == 0) {
        return m_Flag.load();
    }
    for (unsigned int done = 0; done < steps;) {
        QThread::msleep(POLL_MSEC);
        ++done;
        if (m_Flag.load()) {
            break;
        }
    }
    return m_Flag.load();
}
