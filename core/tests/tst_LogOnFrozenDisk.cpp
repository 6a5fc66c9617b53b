// The log's disk frozen for real (fsfreeze on a small loop-mounted ext4 file
// system) for 5 s while the GUI thread and a worker log: the GUI thread's
// loop goes on answering, and the log takes lines again after the thaw.
// Skipped where the machine cannot mount one (not root, no loop devices).
#include "core/CMEventLoopProbe.h"
#include "core/CMLog.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFrozenDisk.h"
#include "testsupport/KxTestMain.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace
{
// Long enough that a loaded machine hands over all the worker's lines while
// the disk is still frozen.
constexpr int FREEZE_SECONDS = 10;

QByteArray ReadLog()
{
    QFile file(LogFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}

class TestLogOnFrozenDisk : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<KxFrozenDisk> m_pDisk;

private slots:
    void initTestCase()
    {
        QVERIFY2(LogDirectoryPath().isEmpty(), "the log must not be set up before this test");
        m_pDisk.reset(new KxFrozenDisk(QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Log"));
        QString why;
        if (!m_pDisk->Mount(&why)) {
            QSKIP(qPrintable(why));
        }
        SetLogFileName(QStringLiteral("/KXM9Viewer.log"));
        LogInfo("before the freeze", "void initTestCase()", LOG_INDENT);
        QVERIFY(ReadLog().contains("before the freeze"));
    }

    void cleanupTestCase() { m_pDisk.reset(); }

    void frozenDiskHoldsNoCaller()
    {
        QString why;
        if (!m_pDisk->FreezeFor(FREEZE_SECONDS, &why)) {
            QSKIP(qPrintable(why));
        }

        CMEventLoopProbe probe;
        probe.Start();

        // The worker (the reassembly thread's part) floods the log; then
        // waits until its lines are written, which is after the thaw.
        std::atomic<bool> writtenDuringFreeze{true};
        std::atomic<bool> done{false};
        QThread* worker = QThread::create([&] {
            for (int i = 0; i < 3 * LOG_MAX_QUEUED_LINES; ++i) {
                LogTrace(QStringLiteral("worker line %1").arg(i), "void worker()", LOG_INDENT);
            }
            writtenDuringFreeze = FlushLog(500);
            FlushLog(KX_AWAIT_MSEC);
            done = true;
        });
        worker->start();

        // The GUI thread logs all the while.
        int guiLines = 0;
        QTimer timer;
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [&guiLines] {
            LogInfo(QStringLiteral("gui line %1").arg(guiLines++), "void gui()", LOG_INDENT);
        });
        timer.start();
        QVERIFY(QTest::qWaitFor([&done] { return done.load(); }, KX_AWAIT_MSEC));
        timer.stop();
        // The thread's own share: a loaded machine may keep it from a CPU.
        const qint64 longest = probe.LongestOwnStallMsec();
        probe.Stop();
        QVERIFY(worker->wait(KX_AWAIT_MSEC));
        delete worker;

        qInfo("GUI thread's longest wait: %lld ms, %d lines logged by it", longest, guiLines);
        QVERIFY2(longest < 1000, qPrintable(QString("the GUI thread waited %1 ms").arg(longest)));
        QVERIFY(guiLines > 0);
        // The worker's lines were still waiting for the disk after it had
        // handed them all over.
        QVERIFY2(!writtenDuringFreeze, "the disk was not frozen");
        LogInfo("after the thaw", "void frozenDiskHoldsNoCaller()", LOG_INDENT);
        const QByteArray text = ReadLog();
        QVERIFY(text.contains("after the thaw"));
        QVERIFY(text.contains("messages due to a full event buffer"));
    }
};

KX_TEST_GUILESS_MAIN(TestLogOnFrozenDisk)
#include "tst_LogOnFrozenDisk.moc"
