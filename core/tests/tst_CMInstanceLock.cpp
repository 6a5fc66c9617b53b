#include "core/CMInstanceLock.h"
#include "core/CMLog.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QProcess>

// The single-instance lock: a second holder is refused, a lock left by a
// process that ended is taken over, and lock files whose owner cannot be
// read are taken over once old, never while young or while their owner runs.
class TestCMInstanceLock : public QObject
{
    Q_OBJECT

private:
    static const char* Id() { return "kx-unreadable-lock"; }
    static QString Path() { return CMInstanceLock::DefaultLockFilePath(Id()); }
    static bool WriteLock(const QByteArray& content, qint64 ageMsec)
    {
        QFile f(Path());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size() || !f.flush()) {
            return false;
        }
        return f.setFileTime(QDateTime::currentDateTime().addMSecs(-ageMsec), QFileDevice::FileModificationTime);
    }
    static QByteArray ReadLock()
    {
        QFile f(Path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void Contents()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("\x01\xfe garbage\n\n", 12);
        QTest::newRow("no process id") << QByteArray("KXM9Viewer\nhost\n");
        QTest::newRow("process id 0") << QByteArray("0\nKXM9Viewer\nhost\n");
    }

private slots:
    void cleanup() { QFile::remove(Path()); }

    void oldUnreadableLockIsTakenOver_data() { Contents(); }
    void oldUnreadableLockIsTakenOver()
    {
        QFETCH(QByteArray, content);
        QVERIFY(WriteLock(content, 24LL * 3600 * 1000));
        CMInstanceLock lock(Id());
        QVERIFY(lock.TryLock());
        // Now it names this process.
        qint64 pid = 0;
        QString host;
        QString application;
        QVERIFY(QLockFile(Path()).getLockInfo(&pid, &host, &application));
        QCOMPARE(pid, QCoreApplication::applicationPid());
        QVERIFY(KxLogText().contains("WARN  - Lock file without a readable owner taken over [" + Path() + "]"));
        // And keeps a second start out.
        CMInstanceLock second(Id());
        QVERIFY(!second.TryLock());
    }

    // One being written just now by a starting instance is left alone.
    void youngUnreadableLockIsKept_data() { Contents(); }
    void youngUnreadableLockIsKept()
    {
        QFETCH(QByteArray, content);
        QVERIFY(WriteLock(content, 0));
        CMInstanceLock lock(Id());
        QVERIFY(!lock.TryLock());
        QCOMPARE(ReadLock(), content);
    }

    // An instance that runs keeps its lock, whatever its file holds by now
    // and however old it is.
    void runningOwnerKeepsItsLock_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("as written") << QByteArray();
        QTest::newRow("emptied") << QByteArray("");
        QTest::newRow("garbage") << QByteArray("garbage\n");
    }
    void runningOwnerKeepsItsLock()
    {
        QFETCH(QByteArray, content);
        CMInstanceLock owner(Id());
        QVERIFY(owner.TryLock());
        const QByteArray written = content.isNull() ? ReadLock() : content;
        QVERIFY(WriteLock(written, 24LL * 3600 * 1000));
        CMInstanceLock second(Id());
        QVERIFY(!second.TryLock());
        QVERIFY(QFile::exists(Path()));
        QCOMPARE(ReadLock(), written);
        QVERIFY(owner.IsLocked());
    }

    void instanceLock()
    {
        CMInstanceLock first("kx-test-lock");
        QVERIFY(first.TryLock());
        QVERIFY(first.LockFilePath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
        {
            CMInstanceLock second("kx-test-lock");
            QVERIFY(!second.TryLock());
        }
    }

    void staleLockIsTakenOver()
    {
        // A lock file left by a process that no longer runs.
        const QString path = CMInstanceLock::DefaultLockFilePath("kx-stale-lock");
        QProcess dead;
        dead.start("true", QStringList());
        QVERIFY(dead.waitForFinished());
        const qint64 deadPid = dead.processId() > 0 ? dead.processId() : 999999;
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(deadPid) + "\nKXM9Viewer\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        f.close();
        CMInstanceLock lock("kx-stale-lock");
        QVERIFY(lock.TryLock());
    }
};

KX_TEST_GUILESS_MAIN(TestCMInstanceLock)
#include "tst_CMInstanceLock.moc"
