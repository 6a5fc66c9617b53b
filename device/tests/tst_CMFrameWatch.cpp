#include "device/CMFrameWatch.h"

#include "testsupport/KxTestMain.h"

#include <QTest>

// When the live picture counts as frozen: no frame for 3 s, or for three
// times the stream's usual frame interval where that is longer, but never more
// than 30 s. The live speed the log-in asked for plays no part: a unit may send
// slowly at either.
class TestCMFrameWatch : public QObject
{
    Q_OBJECT

private slots:
    void staleAfter_data()
    {
        QTest::addColumn<QList<qint64>>("frames");
        QTest::addColumn<qint64>("limit");
        // 10 fps.
        const QList<qint64> fast{0, 100, 200, 300, 400, 500};
        // One frame every 2 s.
        const QList<qint64> slow{0, 2000, 4000, 6000, 8000, 10000};
        QTest::newRow("no frame yet") << QList<qint64>{} << qint64(0);
        QTest::newRow("one frame") << QList<qint64>{0} << qint64(3000);
        QTest::newRow("fast unit") << fast << qint64(3000);
        QTest::newRow("slow unit") << slow << qint64(6000);
        // One frame every 3.5 s, as a busy unit sends at the high speed.
        QTest::newRow("slower than the 3 s rule")
            << QList<qint64>{0, 3500, 7000, 10500, 14000} << qint64(10500);
        // A pause of 25 s among them does not stretch the usual interval.
        QTest::newRow("after a pause") << QList<qint64>{0, 2000, 4000, 29000, 31000, 33000} << qint64(6000);
        QTest::newRow("the last interval a pause") << QList<qint64>{0, 2000, 4000, 6000, 8000, 30000} << qint64(6000);
        QTest::newRow("the last interval short") << QList<qint64>{0, 2000, 4000, 6000, 8000, 8100} << qint64(6000);
        // However slowly the unit sends, a frozen picture is told within 30 s.
        QTest::newRow("a frame a minute") << QList<qint64>{0, 60000, 120000, 180000, 240000, 300000}
                                          << qint64(30000);
        QTest::newRow("two pauses") << QList<qint64>{0, 2000, 30000, 32000, 60000, 62000} << qint64(6000);
    }

    void staleAfter()
    {
        QFETCH(QList<qint64>, frames);
        QFETCH(qint64, limit);
        CMFrameWatch watch;
        for (qint64 t : frames) {
            watch.Frame(t);
        }
        const qint64 last = frames.isEmpty() ? 0 : frames.last();
        if (frames.isEmpty()) {
            QVERIFY(watch.IsStale(last));
            return;
        }
        QCOMPARE(watch.Limit(), limit);
        QVERIFY(!watch.IsStale(last));
        QVERIFY(!watch.IsStale(last + limit - 1));
        QVERIFY(watch.IsStale(last + limit));
    }

    // Frames seen only now and then (the picture hidden, a look at each
    // camera check): the pace learnt from each frame stays, and the picture
    // is stale that long after the last frame seen.
    void sampledFramesKeepThePace_data()
    {
        QTest::addColumn<QList<qint64>>("frames");
        QTest::addColumn<QList<qint64>>("sampled");
        QTest::addColumn<qint64>("limit");
        const QList<qint64> fast{0, 100, 200, 300, 400, 500};
        const QList<qint64> slow{0, 2000, 4000, 6000, 8000, 10000};
        const QList<qint64> looks{2000, 3500, 5000, 6500, 8000, 9500};
        QTest::newRow("fast unit") << fast << looks << qint64(3000);
        QTest::newRow("slow unit") << slow << QList<qint64>{11500, 13000, 14500, 16000, 17500} << qint64(6000);
        QTest::newRow("none seen one by one") << QList<qint64>{} << looks << qint64(3000);
        QTest::newRow("a look older than the last frame") << fast << QList<qint64>{400} << qint64(3000);
    }

    void sampledFramesKeepThePace()
    {
        QFETCH(QList<qint64>, frames);
        QFETCH(QList<qint64>, sampled);
        QFETCH(qint64, limit);
        CMFrameWatch watch;
        for (qint64 t : frames) {
            watch.Frame(t);
        }
        for (qint64 t : sampled) {
            watch.Sampled(t);
        }
        const qint64 last = qMax(frames.isEmpty() ? 0 : frames.last(), sampled.last());
        QVERIFY(watch.HasFrame());
        QVERIFY2(watch.Limit() == limit, qPrintable(QStringLiteral("the limit became %1 ms after looks %2 ms apart, "
                                                                   "was %3 ms")
                                                        .arg(watch.Limit())
                                                        .arg(sampled.size() > 1 ? sampled.at(1) - sampled.at(0) : 0)
                                                        .arg(limit)));
        QVERIFY2(!watch.IsStale(last + limit - 1), "stale before the limit after the last frame seen");
        QVERIFY(watch.IsStale(last + limit));
    }

    void resetForgetsFrames()
    {
        CMFrameWatch watch;
        for (qint64 t : {0, 2000, 4000, 6000}) {
            watch.Frame(t);
        }
        QCOMPARE(watch.Limit(), qint64(6000));
        watch.Reset();
        QVERIFY(!watch.HasFrame());
        QVERIFY(watch.IsStale(6001));
        watch.Frame(7000);
        QCOMPARE(watch.Limit(), qint64(3000));
    }

    void injectedLimit()
    {
        CMFrameWatch watch;
        watch.SetStaleMsec(200);
        watch.Frame(0);
        QVERIFY(!watch.IsStale(199));
        QVERIFY(watch.IsStale(200));
    }
};

KX_TEST_GUILESS_MAIN(TestCMFrameWatch)
#include "tst_CMFrameWatch.moc"
