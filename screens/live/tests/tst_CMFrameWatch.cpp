/*
 * Checks when CMFrameWatch judges the live picture frozen. Frames are fed as millisecond stamps
 * through Frame(), and Limit() and IsStale() are asked at the edge of the expected limit. Reset()
 * and SetStaleMsec() are checked for how they change that limit. Each CMFrameWatch starts empty,
 * so the cases share no state.
 */
#include "screens/live/CMFrameWatch.h"

#include "testsupport/KxTestMain.h"

#include <QTest>

// When the live picture counts as frozen: no frame for 3 s, or at the low
// live speed for three times the usual frame interval where that is longer.
class TestCMFrameWatch : public QObject
{
    Q_OBJECT

private slots:
    void staleAfter_data()
    {
        QTest::addColumn<QList<qint64>>("frames");
        QTest::addColumn<bool>("lowSpeed");
        QTest::addColumn<qint64>("limit");
        // 10 fps.
        const QList<qint64> fast{0, 100, 200, 300, 400, 500};
        // One frame every 2 s.
        const QList<qint64> slow{0, 2000, 4000, 6000, 8000, 10000};
        // With no frame the test returns before Limit() is read, so this row's limit of 0 is never
        // compared.
        QTest::newRow("no frame yet") << QList<qint64>{} << false << qint64(0);
        QTest::newRow("one frame") << QList<qint64>{0} << false << qint64(3000);
        QTest::newRow("high speed, fast unit") << fast << false << qint64(3000);
        // Three times the 100 ms interval is 300 ms, shorter than 3000, so the 3000 ms floor
        // holds.
        QTest::newRow("low speed, fast unit") << fast << true << qint64(3000);
        QTest::newRow("high speed, slow unit") << slow << false << qint64(3000);
        // Three times the 2000 ms interval is 6000, longer than 3000, so it wins.
        QTest::newRow("low speed, slow unit") << slow << true << qint64(6000);
        // A pause of 25 s among them does not stretch the usual interval.
        QTest::newRow("low speed, after a pause")
            << QList<qint64>{0, 2000, 4000, 29000, 31000, 33000} << true << qint64(6000);
        // The intervals are 2000 four times and then 22000; the limit is still 6000.
        QTest::newRow("low speed, the last interval a pause")
            << QList<qint64>{0, 2000, 4000, 6000, 8000, 30000} << true << qint64(6000);
        // A last interval of 100 ms does not shorten the limit below three times the usual 2000.
        QTest::newRow("low speed, the last interval short")
            << QList<qint64>{0, 2000, 4000, 6000, 8000, 8100} << true << qint64(6000);
        QTest::newRow("low speed, two pauses")
            << QList<qint64>{0, 2000, 30000, 32000, 60000, 62000} << true << qint64(6000);
    }

    void staleAfter()
    {
        QFETCH(QList<qint64>, frames);
        QFETCH(bool, lowSpeed);
        QFETCH(qint64, limit);
        CMFrameWatch watch;
        for (qint64 t : frames) {
            watch.Frame(t);
        }
        const qint64 last = frames.isEmpty() ? 0 : frames.last();
        if (frames.isEmpty()) {
            QVERIFY(watch.IsStale(last, lowSpeed));
            return;
        }
        QCOMPARE(watch.Limit(lowSpeed), limit);
        // For example, in the slow row at low speed the last frame is at 10000 and the limit is
        // 6000. The picture is fresh at 15999 and stale from 16000, so the bound is inclusive at
        // last plus limit.
        QVERIFY(!watch.IsStale(last, lowSpeed));
        QVERIFY(!watch.IsStale(last + limit - 1, lowSpeed));
        QVERIFY(watch.IsStale(last + limit, lowSpeed));
    }

    void resetForgetsFrames()
    {
        CMFrameWatch watch;
        for (qint64 t : {0, 2000, 4000, 6000}) {
            watch.Frame(t);
        }
        QCOMPARE(watch.Limit(true), qint64(6000));
        watch.Reset();
        QVERIFY(!watch.HasFrame());
        // With no frame left, any time counts as stale.
        QVERIFY(watch.IsStale(6001, true));
        watch.Frame(7000);
        // A single frame after Reset() gives no interval, so the limit falls back to 3000.
        QCOMPARE(watch.Limit(true), qint64(3000));
    }

    void injectedLimit()
    {
        CMFrameWatch watch;
        // The injected 200 ms replaces the 3000 ms floor.
        watch.SetStaleMsec(200);
        watch.Frame(0);
        QVERIFY(!watch.IsStale(199, false));
        QVERIFY(watch.IsStale(200, false));
    }
};

KX_TEST_GUILESS_MAIN(TestCMFrameWatch)
#include "tst_CMFrameWatch.moc"
