/*
 * Relays the timer's own timeout to two signals, one plain and one with the id. The relay
 * connection is made at most once, can be dropped, and is remade by Initialize, which also resets
 * the id to zero.
 */
#include "core/CMQTimer.h"

CMQTimer::CMQTimer(QObject* parent)
    : QTimer(parent)
{
    SignalSlotConnect();
}

CMQTimer::CMQTimer(int id, QObject* parent)
    : CMQTimer(parent)
{
    m_Id = id;
}

void CMQTimer::SignalSlotConnect()
{
    // An empty connection handle means no link exists, so repeated calls never make each timeout
    // emit twice.
    if (!m_Connection) {
        m_Connection = connect(this, &QTimer::timeout, this, &CMQTimer::OnBaseTimeout);
    }
}

void CMQTimer::SignalSlotDisconnect()
{
    disconnect(m_Connection);
    m_Connection = QMetaObject::Connection();
}

void CMQTimer::Initialize()
{
    m_Id = 0;
    SignalSlotConnect();
}

void CMQTimer::OnBaseTimeout()
{
    emit TimeoutEvent();
    emit TimeoutExEvent(m_Id);
}
