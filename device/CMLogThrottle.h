#pragma once

#include <QElapsedTimer>

// Lets up to burst log lines through per interval and counts the ones held
// back. Not thread-safe: each user keeps its own, or guards it.
class CMLogThrottle
{
public:
    explicit CMLogThrottle(qint64 intervalMs = 1000, int burst = 1);

    // True when a line may be written now; suppressed is then the number of
    // lines held back since the last one let through.
    bool Allow(int* suppressed = nullptr);

private:
    QElapsedTimer m_Timer;
    qint64 m_iIntervalMs;
    int m_iBurst;
    int m_iPassed = 0;       // lines let through in the current interval
    int m_iSuppressed = 0;
};
