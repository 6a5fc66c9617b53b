#include "device/CMLogThrottle.h"

CMLogThrottle::CMLogThrottle(qint64 intervalMs) : m_iIntervalMs(intervalMs) {}

bool CMLogThrottle::Allow(int* suppressed)
{
    if (!m_Timer.isValid() || m_Timer.elapsed() >= m_iIntervalMs) {
        if (suppressed) {
            *suppressed = m_iSuppressed;
        }
        m_iSuppressed = 0;
        m_Timer.start();
        return true;
    }
    ++m_iSuppressed;
    return false;
}
