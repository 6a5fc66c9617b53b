#pragma once

#include <QObject>
#include <QTest>
#include <QTimer>

// Tests await events, never times. This limit only lets a test whose event
// never comes end with a message instead of being killed by ctest's time-out;
// it is far above what any load makes of a wait that succeeds.
constexpr int KX_AWAIT_MSEC = 60000;

// Runs the event loop until a timer of `msec`, started now, has fired.
// Timers are served in the order they fall due, so every timer of this thread
// that falls due before it (one started earlier with a shorter interval) has
// run by then, however slow the machine: use it before checking that such a
// timer did nothing.
inline bool KxRunTimersDueWithin(int msec)
{
    QObject context;
    bool fired = false;
    QTimer::singleShot(msec, Qt::PreciseTimer, &context, [&fired]() { fired = true; });
    return QTest::qWaitFor([&fired]() { return fired; }, msec + KX_AWAIT_MSEC);
}
