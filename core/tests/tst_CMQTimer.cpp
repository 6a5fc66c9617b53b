/*
 * CMQTimer's TimeoutExEvent must carry the timer's id, 0 when built without one and 3 when given
 * it, while TimeoutEvent still fires alongside.
 */
#include "core/CMLog.h"
#include "core/CMQTimer.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QSignalSpy>

// A timer that names itself in its signal.
class TestCMQTimer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { EnsureLogInitialized(); }

    void timerReportsItsId()
    {
        CMQTimer plain(nullptr);
        CMQTimer withId(3, nullptr);
        QSignalSpy plainSpy(&plain, &CMQTimer::TimeoutExEvent);
        QSignalSpy idSpy(&withId, &CMQTimer::TimeoutExEvent);
        QSignalSpy bareSpy(&withId, &CMQTimer::TimeoutEvent);
        plain.setSingleShot(true);
        withId.setSingleShot(true);
        plain.start(1);
        withId.start(1);
        // Each QTRY runs the event loop until the count matches or KX_AWAIT_MSEC passes.
        QTRY_COMPARE_WITH_TIMEOUT(idSpy.count(), 1, KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(plainSpy.count(), 1, KX_AWAIT_MSEC);
        QCOMPARE(plainSpy.first().at(0).toInt(), 0);
        QCOMPARE(idSpy.first().at(0).toInt(), 3);
        // Checked after both waits: withId's single timeout also emitted the bare signal once.
        QCOMPARE(bareSpy.count(), 1);
    }
};

KX_TEST_GUILESS_MAIN(TestCMQTimer)
#include "tst_CMQTimer.moc"
