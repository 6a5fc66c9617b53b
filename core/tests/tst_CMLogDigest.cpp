#include "core/CMLog.h"
#include "core/CMLogDigest.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxTimesLogged.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

// The sums of repeated lines: the first of a kind after a change of state
// whole, the rest counted, the counts written once an interval, at a change
// of state and at the end, none lost between threads.
class TestCMLogDigest : public QObject
{
    Q_OBJECT

private:
    static qint64 LogSize()
    {
        FlushLog(LOG_READ_FLUSH_MSEC);
        return QFile(LogFilePath()).size();
    }

    static QString Since(qint64 offset)
    {
        FlushLog(LOG_READ_FLUSH_MSEC);
        return QString::fromUtf8(KxLogSince(offset));
    }

private slots:
    void initTestCase()
    {
        SetLogFileName(QStringLiteral("/KXM9Viewer.log"));
        LogInfo("start", "void start()", LOG_INDENT);
    }

    void init()
    {
        CMLogDigest::SetSumMsec(CMLogDigest::SUM_MSEC);
        CMLogDigest::StateChanged();
    }

    void firstWholeThenCountedWithAmounts()
    {
        const qint64 offset = LogSize();
        QVERIFY(CMLogDigest::Repeat(QStringLiteral("a kind"), 10));
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!CMLogDigest::Repeat(QStringLiteral("a kind"), 10));
        }
        QVERIFY(!Since(offset).contains(QStringLiteral("Repeated lines")));
        CMLogDigest::Flush();
        QVERIFY2(Since(offset).contains(QStringLiteral("3 x \"a kind\" (30 bytes)")),
                 qPrintable(QStringLiteral("no sum of the counted lines written at a flush:\n") + Since(offset)));
        // Counted since the sum only.
        QVERIFY(!CMLogDigest::Repeat(QStringLiteral("a kind")));
        CMLogDigest::Flush();
        QCOMPARE(Since(offset).count(QStringLiteral("1 x \"a kind\"")), 1);
    }

    // The counts before a change of state are written with it, and each
    // kind's next line is whole again.
    void changeOfState()
    {
        const qint64 offset = LogSize();
        CMLogDigest::Trace(QStringLiteral("tick"), "void tick()");
        CMLogDigest::Trace(QStringLiteral("tick"), "void tick()");
        CMLogDigest::StateChanged();
        LogTrace("the change", "void change()", LOG_INDENT);
        CMLogDigest::Trace(QStringLiteral("tick"), "void tick()");
        const QString log = Since(offset);
        QCOMPARE(log.count(QStringLiteral(" - tick (void tick())")), 2);
        const int sum = log.indexOf(QStringLiteral("1 x \"tick\""));
        QVERIFY2(sum >= 0 && sum < log.indexOf(QStringLiteral("the change")),
                 qPrintable(QStringLiteral("no sum of the counted lines before the change of state:\n") + log));
        QCOMPARE(KxTimesLogged(log, QStringLiteral("tick")), 3);
    }

    // One sum an interval, written by the next line counted after it.
    void sumAnInterval()
    {
        const int interval = 50;
        CMLogDigest::SetSumMsec(interval);
        const qint64 offset = LogSize();
        QVERIFY(CMLogDigest::Repeat(QStringLiteral("poll")));
        for (int sums = 1; sums <= 3; ++sums) {
            // The digest's interval began before this clock started.
            QElapsedTimer clock;
            clock.start();
            QVERIFY(QTest::qWaitFor([&clock] { return clock.elapsed() > interval; }, KX_AWAIT_MSEC));
            QVERIFY(!CMLogDigest::Repeat(QStringLiteral("poll")));
            const QString log = Since(offset);
            QVERIFY2(log.count(QStringLiteral("Repeated lines in")) == sums &&
                         log.count(QStringLiteral("1 x \"poll\"")) == sums,
                     qPrintable(QStringLiteral("no sum written by the line counted %1 ms after the last:\n%2")
                                    .arg(clock.elapsed())
                                    .arg(log)));
        }
    }

    // A kind beyond the bound is not kept: its lines are written whole.
    void kindsBeyondTheBound()
    {
        for (int i = 0; i < CMLogDigest::MAX_KINDS; ++i) {
            QVERIFY(CMLogDigest::Repeat(QStringLiteral("kind %1").arg(i)));
        }
        QVERIFY(!CMLogDigest::Repeat(QStringLiteral("kind 0")));
        QVERIFY(CMLogDigest::Repeat(QStringLiteral("one too many")));
        QVERIFY(CMLogDigest::Repeat(QStringLiteral("one too many")));
    }

    // Lines counted from two threads at once: none lost.
    void twoThreads()
    {
        const qint64 offset = LogSize();
        const int each = 20000;
        const auto count = [each] {
            for (int i = 0; i < each; ++i) {
                CMLogDigest::Trace(QStringLiteral("busy"), "void busy()");
            }
        };
        QThread* a = QThread::create(count);
        QThread* b = QThread::create(count);
        a->start();
        b->start();
        QVERIFY(a->wait(KX_AWAIT_MSEC));
        QVERIFY(b->wait(KX_AWAIT_MSEC));
        delete a;
        delete b;
        CMLogDigest::Flush();
        QCOMPARE(KxTimesLogged(Since(offset), QStringLiteral("busy")), 2 * each);
    }
};

KX_TEST_GUILESS_MAIN(TestCMLogDigest)
#include "tst_CMLogDigest.moc"
