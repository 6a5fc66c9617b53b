#include "core/CMAbruptEnd.h"
#include "core/CMNewFile.h"
#include "core/CMQuitSignals.h"
#include "core/CMSettingsWriter.h"
#include "core/CMThreadOwner.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace
{
// A worker that notes where it is deleted.
class Worker : public QObject
{
public:
    explicit Worker(std::atomic<QThread*>* deletedIn) : m_pDeletedIn(deletedIn) {}
    ~Worker() override { m_pDeletedIn->store(QThread::currentThread()); }

private:
    std::atomic<QThread*>* m_pDeletedIn;
};

QStringList Temporaries(const QString& folder)
{
    return QDir(folder).entryList({".*.part"}, QDir::Files | QDir::Hidden);
}
}

// The owner of a worker thread, the end that cannot wait for the event loop,
// files being written at such an end, and who sent a signal to close.
class TestCMThreadOwner : public QObject
{
    Q_OBJECT

private slots:
    // Work queued before the stop still runs; the worker is deleted in its
    // own thread, and the thread is joined.
    void stopRunsQueuedWorkThenDeletesInItsThread()
    {
        std::atomic<QThread*> deletedIn{nullptr};
        std::atomic<int> done{0};
        QSemaphore released;
        QThread* thread = nullptr;
        {
            CMThreadOwner owner(QStringLiteral("test worker"));
            auto* worker = new Worker(&deletedIn);
            owner.Start(worker, [&released]() { released.release(); });
            thread = owner.Thread();
            QVERIFY(CMThreadOwner::Running().contains(QStringLiteral("test worker")));
            // The first waits until the stop has begun; two more wait behind it.
            QMetaObject::invokeMethod(worker, [&]() { released.acquire(); ++done; }, Qt::QueuedConnection);
            for (int i = 0; i < 2; ++i) {
                QMetaObject::invokeMethod(worker, [&done]() { ++done; }, Qt::QueuedConnection);
            }
            owner.Stop();
            QCOMPARE(done.load(), 3);
            QCOMPARE(deletedIn.load(), thread);
            QVERIFY(!owner.IsRunning());
            QVERIFY(!CMThreadOwner::Running().contains(QStringLiteral("test worker")));
        }
    }

    // The destructor stops an owner that still runs, releasing a worker
    // that waits through its interrupt.
    void destructorInterruptsAWaitingWorker()
    {
        std::atomic<QThread*> deletedIn{nullptr};
        QSemaphore released;
        QSemaphore waiting;
        {
            CMThreadOwner owner(QStringLiteral("waiting worker"));
            auto* worker = new Worker(&deletedIn);
            owner.Start(worker, [&released]() { released.release(); });
            QMetaObject::invokeMethod(worker, [&]() { waiting.release(); released.acquire(); }, Qt::QueuedConnection);
            waiting.acquire();
        }
        QVERIFY(deletedIn.load() != nullptr);
    }

    // At an abrupt end every worker that can end does; one that cannot is
    // named and left, and the call still returns.
    void stopAllWaitsOnlyABoundedTime()
    {
        std::atomic<QThread*> deletedIn{nullptr};
        std::atomic<QThread*> stuckDeletedIn{nullptr};
        QSemaphore hold;
        QSemaphore holding;
        std::atomic<int> done{0};
        CMThreadOwner quick(QStringLiteral("quick worker"));
        CMThreadOwner stuck(QStringLiteral("stuck worker"));
        auto* quickWorker = new Worker(&deletedIn);
        auto* stuckWorker = new Worker(&stuckDeletedIn);
        quick.Start(quickWorker);
        stuck.Start(stuckWorker);
        QMetaObject::invokeMethod(quickWorker, [&done]() { ++done; }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(stuckWorker, [&]() { holding.release(); hold.acquire(); }, Qt::QueuedConnection);
        holding.acquire();

        QStringList left;
        QVERIFY(!CMThreadOwner::StopAll(200, &left));
        QCOMPARE(left, QStringList{QStringLiteral("stuck worker")});
        QCOMPARE(done.load(), 1);
        QVERIFY(quick.Thread()->isFinished());
        QVERIFY(deletedIn.load() != nullptr);
        QVERIFY(!stuck.Thread()->isFinished());

        hold.release();
        stuck.Stop();
        quick.Stop();
        QVERIFY(stuckDeletedIn.load() != nullptr);
    }

    // A worker that is also its maker's interface comes back to the thread
    // that started it, after the work queued, for its maker to delete.
    void handedBackWorkerReturnsToItsMaker()
    {
        std::atomic<QThread*> deletedIn{nullptr};
        std::atomic<int> done{0};
        auto* worker = new Worker(&deletedIn);
        QThread* ranIn = nullptr;
        {
            CMThreadOwner owner(QStringLiteral("handed back"));
            owner.Start(worker, {}, CMThreadOwner::Ending::HandBack);
            QCOMPARE(worker->thread(), owner.Thread());
            QMetaObject::invokeMethod(worker, [&]() { ranIn = QThread::currentThread(); ++done; }, Qt::QueuedConnection);
            for (int i = 0; i < 2; ++i) {
                QMetaObject::invokeMethod(worker, [&done]() { ++done; }, Qt::QueuedConnection);
            }
            QThread* thread = owner.Thread();
            owner.Stop();
            QCOMPARE(ranIn, thread);
        }
        QCOMPARE(done.load(), 3);
        QCOMPARE(deletedIn.load(), nullptr);
        QCOMPARE(worker->thread(), QThread::currentThread());
        delete worker;
        QCOMPARE(deletedIn.load(), QThread::currentThread());
    }

    // A bounded stop does not wait for a worker held past the bound: the
    // thread is left, still listed and waited for by StopAll, and ends on
    // its own once let go, its worker deleted in it.
    void boundedStopLeavesABusyThread()
    {
        std::atomic<QThread*> deletedIn{nullptr};
        QSemaphore hold;
        QSemaphore holding;
        const QString name = QStringLiteral("held at stop");
        {
            CMThreadOwner owner(name);
            auto* worker = new Worker(&deletedIn);
            owner.Start(worker);
            owner.Post([&]() { holding.release(); hold.acquire(); });
            holding.acquire();
            QVERIFY(!owner.Stop(100));
            QVERIFY(!owner.IsRunning());
        }
        QVERIFY(CMThreadOwner::Running().contains(name));
        QStringList left;
        QVERIFY(!CMThreadOwner::StopAll(0, &left));
        QCOMPARE(left, QStringList{name});
        QCOMPARE(deletedIn.load(), nullptr);

        hold.release();
        QVERIFY(CMThreadOwner::StopAll(KX_AWAIT_MSEC));
        QVERIFY(deletedIn.load() != nullptr && deletedIn.load() != QThread::currentThread());
        QVERIFY(!CMThreadOwner::Running().contains(name));
    }

    // At an abrupt end the settings writer is stopped only after the last
    // steps, which hand it the settings: the first round leaves it alone,
    // and a write still waiting for its batch is done before it ends.
    void abruptEndWritesTheQueuedSettings()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString ini = folder.path() + "/end.ini";
        CMSettingsWriter writer(ini);
        writer.SetBatchMsec(KX_AWAIT_MSEC * 10);
        QVERIFY(CMThreadOwner::Running().contains(QStringLiteral("settings writer")));

        QVERIFY(CMThreadOwner::StopAll(KX_AWAIT_MSEC));
        QVERIFY(CMThreadOwner::Running().contains(QStringLiteral("settings writer")));
        writer.PutValues({{QStringLiteral("Group/Step"), QStringLiteral("last steps")}});
        QVERIFY(writer.Flush(KX_AWAIT_MSEC));
        QCOMPARE(QSettings(ini, QSettings::IniFormat).value("Group/Step").toString(), QStringLiteral("last steps"));

        // Handed over, then left waiting for its batch.
        writer.PutValues({{QStringLiteral("Group/Step"), QStringLiteral("queued")}});
        writer.WriteSoon();
        QVERIFY(CMThreadOwner::StopAll(KX_AWAIT_MSEC, nullptr, CMThreadOwner::Stage::Final));
        QCOMPARE(QSettings(ini, QSettings::IniFormat).value("Group/Step").toString(), QStringLiteral("queued"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"end.ini"});
    }

    // A write the disk holds past the bound is left: the file keeps what it
    // had, whole.
    void abruptEndLeavesAHeldSettingsWriteOut()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString ini = folder.path() + "/held.ini";
        CMSettingsWriter writer(ini);
        writer.PutValues({{QStringLiteral("Group/Step"), QStringLiteral("before")}});
        QVERIFY(writer.Flush(KX_AWAIT_MSEC));
        QSemaphore hold;
        QSemaphore holding;
        CMSettingsWriter::SetStepHook([&](CMSettingsWriter::Step step, const QString&) {
            if (step == CMSettingsWriter::Step::WriteTemp) {
                holding.release();
                hold.acquire();
            }
        });
        writer.PutValues({{QStringLiteral("Group/Step"), QStringLiteral("held")}});
        writer.WriteSoon();
        holding.acquire();
        QStringList left;
        QVERIFY(!CMThreadOwner::StopAll(100, &left, CMThreadOwner::Stage::Final));
        QCOMPARE(left, QStringList{QStringLiteral("settings writer")});
        QCOMPARE(QSettings(ini, QSettings::IniFormat).value("Group/Step").toString(), QStringLiteral("before"));
        CMSettingsWriter::SetStepHook(nullptr);
        hold.release();
    }

    // Who sent a signal to close, in words.
    void signalOrigin_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<qint64>("sender");
        QTest::addColumn<QString>("origin");
        const qint64 own = ::getpid();
        QTest::newRow("the system") << int(SIGHUP) << qint64(0) << QString();
        QTest::newRow("GLib, the bus gone")
            << int(SIGTERM) << own
            << "raised inside the program: its session bus (D-Bus) closed, as when the desktop session ends";
        QTest::newRow("raised, not SIGTERM") << int(SIGINT) << own << "raised inside the program";
        QTest::newRow("no such process") << int(SIGTERM) << qint64(0x7ffffff0) << "sent by process 2147483632";
    }
    void signalOrigin()
    {
        QFETCH(int, number);
        QFETCH(qint64, sender);
        QFETCH(QString, origin);
        QCOMPARE(CMQuitSignals::Origin(number, sender, ::getpid()), origin);
    }

    // The signal as the handler sees it: raised in the process, as GLib does
    // when the session bus closes, and sent by another process.
    void signalSender_data()
    {
        QTest::addColumn<bool>("raised");
        QTest::addColumn<QString>("origin");
        QTest::newRow("raised") << true << "raised inside the program: its session bus (D-Bus) closed";
        QTest::newRow("kill") << false << "sent by process ";
    }
    void signalSender()
    {
        QFETCH(bool, raised);
        QFETCH(QString, origin);
        CMQuitSignals quit;
        QVERIFY(quit.IsInstalled());
        int number = 0;
        QString said;
        connect(&quit, &CMQuitSignals::QuitRequested, this, [&](int n, const QString& o) {
            number = n;
            said = o;
        });
        qint64 killer = 0;
        if (raised) {
            QCOMPARE(::raise(SIGTERM), 0);
        } else {
            QProcess kill;
            kill.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                              QStringLiteral("kill -TERM %1; echo $$").arg(::getpid())});
            QVERIFY(kill.waitForFinished(KX_AWAIT_MSEC));
            killer = kill.readAllStandardOutput().trimmed().toLongLong();
            QVERIFY(killer > 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(number, int(SIGTERM), KX_AWAIT_MSEC);
        QVERIFY2(said.startsWith(origin), qPrintable(said));
        if (!raised) {
            QVERIFY2(said.startsWith(QStringLiteral("sent by process %1").arg(killer)), qPrintable(said));
        }
    }

    // Last: the end is for the whole process. A file still being written is
    // removed, its writer cannot give it a name any more, and no new one is
    // started.
    void abandonRemovesFilesBeingWritten()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner));
        CMNewFile writing;
        QVERIFY2(writing.OpenFolder(folder.path()), qPrintable(writing.Reason()));
        QVERIFY(writing.Write(QByteArray(1 << 20, 'x')));
        QCOMPARE(Temporaries(folder.path()).size(), 1);

        QString report;
        QVERIFY(CMAbruptEnd::StopWorkers(0, &report));
        QCOMPARE(Temporaries(folder.path()), QStringList());
        QCOMPARE(report, QStringLiteral("every worker finished; 1 file(s) being written removed"));
        QCOMPARE(writing.Place(QStringLiteral("a.jpg")), CMNewFile::FAILED);
        QVERIFY(!QFile::exists(folder.path() + "/a.jpg"));

        CMNewFile later;
        QVERIFY(later.OpenFolder(folder.path()));
        QVERIFY(!later.Write(QByteArray(16, 'y')));
        QCOMPARE(later.Reason(), QStringLiteral("the program is ending"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

KX_TEST_GUILESS_MAIN(TestCMThreadOwner)
#include "tst_CMThreadOwner.moc"
