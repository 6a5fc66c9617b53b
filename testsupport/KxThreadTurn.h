#pragma once

#include "testsupport/KxAwait.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <memory>

// Awaits a turn of the thread `object` lives in: returns once that thread has
// run everything posted to it before this call (also by this thread's own
// posted events, handled first), and this thread has taken what it sent here
// meanwhile (its queued signals). A request made of it before is then done
// or refused, so a check right after judges the outcome at once, whichever
// it is; a wait for the good outcome alone would run to its limit when it
// never comes. False when the turn did not come (that thread is stuck).
inline bool KxAwaitThreadTurn(QObject* object, int msec = KX_AWAIT_MSEC)
{
    // What this thread still has to hand on (a layout's resize) first.
    QCoreApplication::sendPostedEvents();
    // Shared: the call may run after a wait that gave up.
    const auto ran = std::make_shared<QAtomicInt>(0);
    QMetaObject::invokeMethod(object, [ran]() { ran->storeRelease(1); }, Qt::QueuedConnection);
    if (!QTest::qWaitFor([&ran]() { return ran->loadAcquire() != 0; }, msec)) {
        return false;
    }
    // What it posted here before its turn ended.
    QCoreApplication::sendPostedEvents();
    return true;
}
