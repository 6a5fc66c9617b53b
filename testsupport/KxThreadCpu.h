#pragma once

#include <QtGlobal>

#include <ctime>

// The calling thread's CPU time, in ns: the machine's load is not in it.
inline qint64 KxThreadCpuNsec()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}
