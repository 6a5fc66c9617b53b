#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <functional>

// Tests await events, never times. This limit only lets a test whose event
// never comes end with a message instead of being killed by ctest's time-out
// (each test gets at least 15 minutes, cmake/KxTest.cmake). A CI machine
// loaded to several times its cores stretched a wait that succeeds past a
// minute: three are far above that.
constexpr int KX_AWAIT_MSEC = 180000;

// QtTest's QTRY_ macros run a wait that failed again for twice its time, to
// tell whether its limit was too short: at this suite's limits a failing
// wait would hold its test for nine minutes instead of three. The limits are
// far above any wait that succeeds, so a wait ends at its own limit.
#undef QTRY_TIMEOUT_DEBUG_IMPL
#define QTRY_TIMEOUT_DEBUG_IMPL(expr, timeoutValue, step)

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

// Runs a real event loop, idle between events as the program's own is, until
// done() or the time-out; false on time-out. QTest's waits sleep 10 ms
// between event batches, which would pace a peer's answers in a benchmark.
inline bool KxLoopUntil(const std::function<bool()>& done, int timeoutMsec)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMsec, &loop, &QEventLoop::quit);
    check.start(1);
    if (!done()) {
        loop.exec();
    }
    return done();
}

// Runs a real event loop for `msec`.
inline void KxLoopFor(int msec)
{
    QEventLoop loop;
    QTimer::singleShot(msec, &loop, &QEventLoop::quit);
    loop.exec();
}
