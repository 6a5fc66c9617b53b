/*
 * Lets lines through in windows of one interval, timed by one timer: at most burst per window,
 * each held-back call counted and that count handed to the next line let through.
 */
#include "device/CMLogThrottle.h"

#include <QtGlobal>

CMLogThrottle::CMLogThrottle(qint64 intervalMs, int burst) : m_iIntervalMs(intervalMs), m_iBurst(qMax(1, burst)) {}

bool CMLogThrottle::Allow(int* suppressed)
{
    // An invalid timer means the first call; a window opens only when a call comes, so a quiet
    // spell does not reset the count.
    if (!m_Timer.isValid() || m_Timer.elapsed() >= m_iIntervalMs) {
        m_Timer.start();
        m_iPassed = 0;
    }
    // With burst 1 and 1000 ms: calls at 0, 300, 600 and 1100 ms give true, false, false, then
    // true with suppressed set to 2.
    if (m_iPassed < m_iBurst) {
        ++m_iPassed;
        if (suppressed) {
            *suppressed = m_iSuppressed;
        }
        m_iSuppressed = 0;
        return true;
    }
    ++m_iSuppressed;
    return false;
}
