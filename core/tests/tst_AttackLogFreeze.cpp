// The log's disk frozen for real (fsfreeze on a small loop-mounted ext4 file
// system) for 5 s while the GUI thread and a worker log: the GUI thread's
// loop goes on answering, and the log takes lines again after the thaw.
// Skipped where the machine cannot mount one (not root, no loop devices).
#include "core/CMEventLoopProbe.h"
#include "core/CMLog.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int FREEZE_SECONDS = 5;

bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ran = process.waitForFinished(KX_AWAIT_MSEC) && process.exitStatus() == QProcess::NormalExit &&
                     process.exitCode() == 0;
    if (output != nullptr) {
        *output = QString::fromLocal8Bit(process.readAll());
    }
    return ran;
}

dev_t DeviceOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : dev_t(0);
}

QByteArray ReadLog()
{
    QFile file(LogFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}

class TestAttackLogFreeze : public QObject
{
    Q_OBJECT

private:
    QString m_LogDir;
    QString m_Image;
    bool m_bMounted = false;

private slots:
    void initTestCase()
    {
        QVERIFY2(LogDirectoryPath().isEmpty(), "the log must not be set up before this test");
        if (::geteuid() != 0) {
            QSKIP("mounting a file system needs root");
        }
        m_LogDir = QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Log";
        QVERIFY(QDir().mkpath(m_LogDir));
        m_Image = QDir::tempPath() + "/kx-log-disk.img";
        QFile image(m_Image);
        QVERIFY(image.open(QIODevice::WriteOnly));
        QVERIFY(image.resize(32 * 1024 * 1024));
        image.close();
        QString output;
        if (!Run("mkfs.ext4", {"-q", "-F", m_Image}, &output)) {
            QSKIP(qPrintable("no ext4 file system can be made here: " + output));
        }
        if (!Run("mount", {"-o", "loop", m_Image, m_LogDir}, &output)) {
            QSKIP(qPrintable("no loop file system can be mounted here: " + output));
        }
        m_bMounted = true;
        QVERIFY(DeviceOf(m_LogDir) != DeviceOf(QFileInfo(m_LogDir).path()));
        SetLogFileName(QStringLiteral("/KXM9Viewer.log"));
        LogInfo("before the freeze", "void initTestCase()", LOG_INDENT);
        QVERIFY(ReadLog().contains("before the freeze"));
    }

    void cleanupTestCase()
    {
        if (m_bMounted) {
            Run("fsfreeze", {"-u", m_LogDir});
            Run("umount", {"-l", m_LogDir});
        }
        if (!m_Image.isEmpty()) {
            QFile::remove(m_Image);
        }
    }

    void frozenDiskHoldsNoCaller()
    {
        QString output;
        if (!Run("fsfreeze", {"-f", m_LogDir}, &output)) {
            QSKIP(qPrintable("the file system cannot be frozen here: " + output));
        }
        // Thawed by a process of its own, also when this one dies.
        QVERIFY(QProcess::startDetached(
            "sh", {"-c", QStringLiteral("sleep %1; fsfreeze -u '%2'").arg(FREEZE_SECONDS).arg(m_LogDir)}));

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
        const qint64 longest = probe.LongestStallMsec();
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

KX_TEST_GUILESS_MAIN(TestAttackLogFreeze)
#include "tst_AttackLogFreeze.moc"
