// A disk that stalls under the log while the GUI thread and a worker (the
// reassembly thread's part) log: no caller waits for the disk, the lines the
// queue cannot hold are dropped and counted, and the count is written once
// the disk takes lines again.
#include "core/CMEventLoopProbe.h"
#include "core/CMLog.h"
#include "core/CMLogAppender.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace
{
QSemaphore g_Entered;
QSemaphore g_Release;
std::atomic<bool> g_Armed{false};
std::atomic<bool> g_Stalled{false};
std::atomic<bool> g_WriteReached{false};
std::atomic<bool> g_WrittenByCaller{false};
// Set in the threads that log: a write there is a caller waiting for the disk.
thread_local bool t_Caller = false;

// The next write hangs until released, as a write on a frozen file system
// does (released after the hang guard's limit at the latest). A write on a
// thread that logs is only noted: it would hang the caller itself.
void StallOnce()
{
    if (t_Caller) {
        g_WrittenByCaller = true;
        if (g_Armed.exchange(false)) {
            g_WriteReached = true;
            g_Entered.release();
        }
        return;
    }
    if (g_Armed.exchange(false)) {
        g_WriteReached = true;
        g_Stalled = true;
        g_Entered.release();
        g_Release.tryAcquire(1, KX_AWAIT_MSEC);
        g_Stalled = false;
    }
}

QByteArray ReadLog()
{
    QFile file(LogFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}

class TestLogStall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        t_Caller = true;
        SetLogFileName(QStringLiteral("/KXM9Viewer.log"));
        CMLogAppender::SetBeforeWriteHook(&StallOnce);
        LogInfo("before the stall", "void initTestCase()", LOG_INDENT);
        const QByteArray text = ReadLog();
        QVERIFY2(!g_WrittenByCaller, "the log wrote a line in the thread that logged it: the caller waits for the disk");
        QVERIFY(text.contains("before the stall"));
    }

    void stalledWriteHoldsNoCaller()
    {
        // The worker's line is the one the disk hangs in.
        g_Armed = true;
        const int workerLines = 3000;
        std::atomic<int> workerDone{0};
        QThread* worker = QThread::create([&workerDone] {
            t_Caller = true;
            LogInfo("worker line that stalls", "void worker()", LOG_INDENT);
            if (!g_Entered.tryAcquire(1, KX_AWAIT_MSEC)) {
                return;
            }
            for (int i = 0; i < workerLines; ++i) {
                LogTrace(QStringLiteral("worker line %1").arg(i), "void worker()", LOG_INDENT);
                workerDone = i + 1;
            }
        });
        worker->start();
        // Whatever fails below, the worker is let go and ends before its
        // variables do.
        const auto joinWorker = qScopeGuard([worker] {
            g_Release.release();
            worker->wait();
            delete worker;
        });
        QTRY_VERIFY_WITH_TIMEOUT(g_WriteReached, KX_AWAIT_MSEC);
        QVERIFY2(!g_WrittenByCaller, "the log wrote a line in the thread that logged it: the caller waits for the disk");

        // The GUI thread logs on a timer while the write hangs, and its loop
        // is probed.
        CMEventLoopProbe probe;
        probe.Start();
        const int guiLines = 300;
        int guiDone = 0;
        QTimer timer;
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, this, [&guiDone] {
            if (g_Stalled && guiDone < guiLines) {
                LogInfo(QStringLiteral("gui line %1").arg(guiDone), "void gui()", LOG_INDENT);
                ++guiDone;
            }
        });
        timer.start();
        QVERIFY(QTest::qWaitFor([&] { return guiDone == guiLines && worker->isFinished(); }, KX_AWAIT_MSEC));
        timer.stop();
        // The thread's own share: a loaded machine may keep it from a CPU.
        const qint64 longest = probe.LongestOwnStallMsec();
        probe.Stop();
        // Every line was handed over while the write still hung.
        QVERIFY(g_Stalled);
        QCOMPARE(workerDone.load(), workerLines);
        QVERIFY2(longest < 1000, qPrintable(QString("the GUI thread waited %1 ms").arg(longest)));

        g_Release.release();
        QVERIFY(QTest::qWaitFor([worker] { return worker->isFinished(); }, KX_AWAIT_MSEC));
        QVERIFY2(!g_WrittenByCaller, "the log wrote a line in a thread that logged it");
        const QByteArray text = ReadLog();
        QVERIFY(text.contains("worker line that stalls"));
        // The queue kept its bound of lines; the rest was counted once the
        // disk moved again, and the log goes on.
        const int dropped = workerLines + guiLines - LOG_MAX_QUEUED_LINES;
        QVERIFY2(text.contains(QStringLiteral("Discarded %1 messages due to a full event buffer").arg(dropped).toUtf8()),
                 text.right(2000).constData());
        LogInfo("after the stall", "void stalledWriteHoldsNoCaller()", LOG_INDENT);
        QVERIFY(ReadLog().contains("after the stall"));
    }
};

KX_TEST_GUILESS_MAIN(TestLogStall)
#include "tst_LogStall.moc"
