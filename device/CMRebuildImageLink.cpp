/*
 * Wraps a pointer to the frame reassembly behind one mutex, so feeders on several threads can pass
 * it fragments, wake it and restart its session while Detach may clear it. Every method takes the
 * lock first, so a Detach waits for any call already using the pointer to finish.
 */
#include "device/CMRebuildImageLink.h"

#include "device/CMRebuildImage.h"

CMRebuildImageLink::CMRebuildImageLink(CMRebuildImage* pRebuildImage) : m_pRebuildImage(pRebuildImage) {}

bool CMRebuildImageLink::Feed(const QVariantMap& fragment, qint64 arrivedAt, bool* deferredWake)
{
    QMutexLocker lock(&m_Mutex);
    if (!m_pRebuildImage) {
        return false;
    }
    if (m_pRebuildImage->AddData(fragment, arrivedAt)) {
        if (deferredWake) {
            *deferredWake = true;
        } else {
            // Emitted under the lock, so Detach cannot clear the pointer between the check above
            // and this emit.
            emit m_pRebuildImage->Add();
        }
    }
    return true;
}

void CMRebuildImageLink::Wake()
{
    QMutexLocker lock(&m_Mutex);
    if (m_pRebuildImage) {
        emit m_pRebuildImage->Add();
    }
}

bool CMRebuildImageLink::StartSession(const QHostAddress& unitAddress)
{
    QMutexLocker lock(&m_Mutex);
    // The address is kept even when detached, so UnitAddress reports the latest log-in either way.
    m_UnitAddress = unitAddress;
    if (!m_pRebuildImage) {
        return false;
    }
    m_pRebuildImage->ResetSession();
    return true;
}

QHostAddress CMRebuildImageLink::UnitAddress() const
{
    QMutexLocker lock(&m_Mutex);
    return m_UnitAddress;
}

bool CMRebuildImageLink::IsAttached() const
{
    QMutexLocker lock(&m_Mutex);
    return m_pRebuildImage != nullptr;
}

void CMRebuildImageLink::Detach()
{
    QMutexLocker lock(&m_Mutex);
    m_pRebuildImage = nullptr;
}
