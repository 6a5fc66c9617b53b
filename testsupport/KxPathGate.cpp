/*
 * Records each passing path's file name and blocks the worker while the gate is held and the path
 * is picked; Release opens it for good and wakes every waiter.
 */
#include "testsupport/KxPathGate.h"

#include <QFileInfo>
#include <QMutexLocker>

KxPathGate::KxPathGate(Pick holds, Action first) : m_Holds(std::move(holds)), m_First(std::move(first)) {}

KxPathGate::~KxPathGate()
{
    Release();
}

void KxPathGate::Pass(const QString& path)
{
    QMutexLocker lock(&m_Mutex);
    m_Started.append(QFileInfo(path).fileName());
    if (m_First) {
        m_First(path);
    }
    // The wait gives up m_Mutex, so Release and Started can run meanwhile; the loop rechecks after
    // each wake.
    while (m_bHeld && (!m_Holds || m_Holds(path))) {
        m_Released.wait(&m_Mutex);
    }
}

KxPathGate::Action KxPathGate::Hook()
{
    return [this](const QString& path) { Pass(path); };
}

void KxPathGate::Release()
{
    QMutexLocker lock(&m_Mutex);
    m_bHeld = false;
    m_Released.wakeAll();
}

QStringList KxPathGate::Started() const
{
    QMutexLocker lock(&m_Mutex);
    return m_Started;
}
