#include "core/CMLog.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

// The log on a disk that is full or gone: lines are lost, the program goes
// on, and lines are written again once there is room.
class TestCMLogFull : public QObject
{
    Q_OBJECT

private:
    QString m_LogDir;
    QString m_LogFile;

    static void LogMany(int count, const QString& tag)
    {
        for (int i = 0; i < count; ++i) {
            LogInfo(QStringLiteral("%1 line %2 %3").arg(tag).arg(i).arg(QString(40, QLatin1Char('x'))),
                    "void LogMany(int, const QString&)", LOG_INDENT);
        }
    }

    static void LogManyInThreads(int threads, int count, const QString& tag)
    {
        QList<QThread*> running;
        for (int t = 0; t < threads; ++t) {
            running.append(QThread::create([count, tag, t]() { LogMany(count, tag + QString::number(t)); }));
            running.last()->start();
        }
        for (QThread* thread : qAsConst(running)) {
            thread->wait();
            delete thread;
        }
    }

    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Logs the marker and tells whether it reached the file; awaited in a
    // loop, since the log opens its file again only now and then.
    static bool LogReaches(const QString& path, const QString& marker)
    {
        LogWarn(marker, "bool LogReaches(const QString&, const QString&)", LOG_INDENT);
        return Read(path).contains(marker.toUtf8() + " (bool LogReaches(");
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(LogFilePath().isEmpty(), "the log must not be set up before this test");
        std::signal(SIGXFSZ, SIG_IGN);
        m_LogDir = QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/Log");
        m_LogFile = m_LogDir + QStringLiteral("/KXM9Viewer.log");
        QVERIFY(QDir().mkpath(m_LogDir));
    }

    // Full from the first line on, then a folder that cannot be made at
    // all, then room again.
    void fullAtStart()
    {
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit before = limit;
        limit.rlim_cur = 0;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        SetLogFileName(QStringLiteral("/KXM9Viewer.log"));
        LogMany(3000, QStringLiteral("full"));
        QCOMPARE(LogFilePath(), m_LogFile);
        QCOMPARE(QFileInfo(m_LogFile).size(), qint64(0));
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &before), 0);

        // Now a file stands where the folder was.
        QVERIFY(QDir(m_LogDir).removeRecursively());
        QFile blocker(m_LogDir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The log looks at its file's name, and opens it again, at most once
        // a second: lines over more than that.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(KxRunTimersDueWithin(1100));
            LogManyInThreads(3, 300, QStringLiteral("gone"));
            LogMany(300, QStringLiteral("gone"));
            QVERIFY(FlushLog(KX_AWAIT_MSEC));
        }
        QVERIFY(QFileInfo(m_LogDir).isFile());

        QVERIFY(QFile::remove(m_LogDir));
        QTRY_VERIFY_WITH_TIMEOUT(LogReaches(m_LogFile, QString("room again")), KX_AWAIT_MSEC);
        const QByteArray text = Read(m_LogFile);
        QVERIFY(!text.contains("full line"));
        QVERIFY(!text.contains("gone line"));
        QVERIFY(text.startsWith("20"));
        // The loss is counted, with its reason.
        QVERIFY2(text.contains("WARN  - Log lines lost: "), text.constData());
        QVERIFY2(text.contains("/Log] is not a folder)"), text.constData());
    }

    // The disk fills while lines are written from several threads, and
    // room comes back.
    void fillsWhileRunning()
    {
        QTRY_VERIFY_WITH_TIMEOUT(LogReaches(m_LogFile, QString("before filling")), KX_AWAIT_MSEC);
        const qint64 size = QFileInfo(m_LogFile).size();
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit before = limit;
        limit.rlim_cur = rlim_t(size + 4096);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);

        LogManyInThreads(3, 1000, QStringLiteral("filling"));
        LogMany(1000, QStringLiteral("filling"));
        QVERIFY(QFileInfo(m_LogFile).size() <= size + 4096);
        QVERIFY(Read(m_LogFile).contains("filling"));

        QCOMPARE(setrlimit(RLIMIT_FSIZE, &before), 0);
        QTRY_VERIFY_WITH_TIMEOUT(LogReaches(m_LogFile, QString("room after filling")), KX_AWAIT_MSEC);
    }
};

KX_TEST_GUILESS_MAIN(TestCMLogFull)
#include "tst_CMLogFull.moc"
