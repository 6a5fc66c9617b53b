#include "core/CMLog.h"
#include "core/CMManualResetEvent.h"
#include "testsupport/KxTestMain.h"

#include <QElapsedTimer>
#include <QThread>

#include <limits>

// A flag another thread waits on.
class TestCMManualResetEvent : public QObject
{
    Q_OBJECT

private:
    // Some 50 days of polls: in effect no limit.
    static constexpr unsigned int WAIT_WITHOUT_END = std::numeric_limits<unsigned int>::max();

private slots:
    void initTestCase() { EnsureLogInitialized(); }

    void waitEventZeroDoesNotBlock()
    {
        CMManualResetEvent unset(false);
        QVERIFY(!unset.Wait(0));
    }

    void waitEventSetReturnsAtOnce()
    {
        // A set flag is answered at once: a wait without end returns.
        CMManualResetEvent event(true);
        QVERIFY(event.Wait(WAIT_WITHOUT_END));
    }

    void waitEventTimesOutAndSeesSet()
    {
        CMManualResetEvent event(false);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!event.Wait(250));
        QVERIFY(clock.elapsed() >= 200);

        event.Reset();
        QThread* setter = QThread::create([&event] {
            QThread::msleep(150);
            event.Set();
        });
        setter->start();
        // Ends only by the Set; a missed one hangs until ctest's timeout.
        QVERIFY(event.Wait(WAIT_WITHOUT_END));
        setter->wait();
        delete setter;
    }
};

KX_TEST_GUILESS_MAIN(TestCMManualResetEvent)
#include "tst_CMManualResetEvent.moc"
