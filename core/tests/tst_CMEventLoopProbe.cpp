#include "core/CMEventLoopProbe.h"
#include "core/CMLog.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxThreadCpu.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <sched.h>
#include <unistd.h>

class TestCMEventLoopProbe : public QObject
{
    Q_OBJECT

private:
    // Holds the thread without running its event loop, as a long piece of work would.
    static void HoldThread(int msec)
    {
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < msec) {
        }
    }

    // Works msec of the calling thread's CPU time, however long that takes.
    static void WorkCpu(int msec)
    {
        const qint64 end = KxThreadCpuNsec() + qint64(msec) * 1000000;
        while (KxThreadCpuNsec() < end) {
        }
    }

    static bool PinTo(int cpu)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        return sched_setaffinity(0, sizeof(set), &set) == 0;
    }

    // A thread with an event loop of its own, which owns a probe.
    struct Owner
    {
        QThread thread;
        QObject context;
        std::unique_ptr<CMEventLoopProbe> probe;
        Owner()
        {
            context.moveToThread(&thread);
            thread.start();
            Run([this]() {
                probe.reset(new CMEventLoopProbe(nullptr, 5));
                probe->Start();
            });
        }
        ~Owner()
        {
            Run([this]() { probe.reset(); });
            thread.quit();
            thread.wait();
        }
        void Run(const std::function<void()>& work)
        {
            QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
        }
        void Post(const std::function<void()>& work) { QMetaObject::invokeMethod(&context, work, Qt::QueuedConnection); }
    };

private slots:
    void initTestCase()
    {
        SetLogFileName(QStringLiteral("/KXM9Viewer.log"));
        LogInfo("probe test", "void initTestCase()", LOG_INDENT);
    }

    void stallIsMeasuredAndWarned()
    {
        CMEventLoopProbe probe;
        probe.SetWarnAboveMsec(200);
        probe.Start();
        QTRY_VERIFY_WITH_TIMEOUT(probe.AnsweredPings() >= 2, KX_AWAIT_MSEC);
        const qint64 logOffset = QFile(LogFilePath()).size();
        probe.Reset();

        // Held until the watcher's ping has been out 600 ms: on a loaded
        // machine the watcher itself may wait long for a CPU before it sends.
        // Nothing is answered meanwhile, so only a wait that goes on
        // counting while the ping is out gets there.
        QElapsedTimer held;
        held.start();
        while (probe.LongestStallMsec() < 600 && held.elapsed() < KX_AWAIT_MSEC) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QVERIFY2(probe.LongestStallMsec() >= 600,
                 qPrintable(QStringLiteral("%1 ms counted after %2 ms held")
                                .arg(probe.LongestStallMsec())
                                .arg(held.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(probe.AnsweredPings() >= 2, KX_AWAIT_MSEC);
        QVERIFY(probe.LongestStallMsec() >= 550);
        QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(logOffset).contains("The window did not answer for"), KX_AWAIT_MSEC);
        probe.Stop();
    }

    // A wait in which the owner was ready but had no CPU is not the owner's
    // own; a sleep of the owner is. The owner goes to the CPU of a thread
    // that never stops, under the policy that runs a thread only when no
    // other wants its CPU: whatever else the machine runs, its work waits
    // for a CPU far longer than it runs (no share of a CPU is promised).
    void ownStallLeavesOutTheWaitForACpu()
    {
        if (!QFile::exists(QStringLiteral("/proc/thread-self/schedstat"))) {
            QSKIP("The kernel does not say how long a thread waits for a CPU");
        }
        const int cpu = sched_getcpu();
        QVERIFY(cpu >= 0);
        std::atomic<bool> hogging{true};
        std::atomic<bool> hogPinned{false};
        std::thread hog([&]() {
            hogPinned = PinTo(cpu);
            while (hogging) {
            }
        });
        const auto stopHog = qScopeGuard([&]() {
            hogging = false;
            hog.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(hogPinned, KX_AWAIT_MSEC);

        Owner owner;
        QTRY_VERIFY_WITH_TIMEOUT(owner.probe->AnsweredPings() >= 2, KX_AWAIT_MSEC);
        bool pinned = false;
        owner.Run([&]() {
            const sched_param idle = {};
            pinned = PinTo(cpu) && sched_setscheduler(0, SCHED_IDLE, &idle) == 0;
        });
        QVERIFY(pinned);
        owner.probe->Reset();
        std::atomic<bool> worked{false};
        // The work lasts until one ping has waited through 8 ms of it: a
        // starved watcher may send its ping late, after work began.
        owner.Post([&]() {
            QElapsedTimer spent;
            spent.start();
            while (owner.probe->LongestStallCpuMsec() < 8 && spent.elapsed() < KX_AWAIT_MSEC) {
                WorkCpu(1);
            }
            worked = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(worked, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(owner.probe->AnsweredPings() >= 3, KX_AWAIT_MSEC);
        const qint64 wall = owner.probe->LongestStallMsec();
        const qint64 own = owner.probe->LongestOwnStallMsec();
        const qint64 onCpu = owner.probe->LongestStallCpuMsec();
        qInfo() << "longest wait" << wall << "ms, own" << own << "ms, on a CPU" << onCpu << "ms";
        QVERIFY2(onCpu >= 8, qPrintable(QString::number(onCpu)));
        QVERIFY2(own >= onCpu - 5 && own < wall / 2,
                 qPrintable(QStringLiteral("own %1 ms of a wait of %2 ms, %3 ms on a CPU").arg(own).arg(wall).arg(onCpu)));

        // Asleep, the owner is blocked, not waiting for a CPU: its own time.
        hogging = false;
        bool plain = false;
        owner.Run([&]() {
            const sched_param normal = {};
            plain = sched_setscheduler(0, SCHED_OTHER, &normal) == 0;
        });
        QVERIFY(plain);
        owner.probe->Reset();
        owner.Post([]() { QThread::msleep(400); });
        QTRY_VERIFY_WITH_TIMEOUT(owner.probe->AnsweredPings() >= 3 && owner.probe->LongestStallMsec() >= 350,
                                 KX_AWAIT_MSEC);
        QVERIFY2(owner.probe->LongestOwnStallMsec() >= 300,
                 qPrintable(QString::number(owner.probe->LongestOwnStallMsec())));
        QVERIFY(owner.probe->LongestStallCpuMsec() < 200);
    }

    void stopsWithAPingOut()
    {
        auto* probe = new CMEventLoopProbe;
        probe->Start();
        HoldThread(50);
        probe->Stop();
        delete probe;
        // The ping posted before the stop finds no probe, and nothing happens.
        QVERIFY(KxRunTimersDueWithin(10));
    }

    void environmentTurnsItOn_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("started");
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("not a number") << QByteArray("fast") << false;
        QTest::newRow("negative") << QByteArray("-5") << false;
        QTest::newRow("threshold") << QByteArray("150") << true;
    }

    void environmentTurnsItOn()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, started);
        if (value.isNull()) {
            qunsetenv(CMEventLoopProbe::ENVIRONMENT_VARIABLE);
        } else {
            qputenv(CMEventLoopProbe::ENVIRONMENT_VARIABLE, value);
        }
        QObject owner;
        CMEventLoopProbe* probe = CMEventLoopProbe::StartFromEnvironment(&owner);
        QCOMPARE(probe != nullptr, started);
        if (probe) {
            QTRY_VERIFY_WITH_TIMEOUT(probe->AnsweredPings() >= 1, KX_AWAIT_MSEC);
        }
        qunsetenv(CMEventLoopProbe::ENVIRONMENT_VARIABLE);
    }
};

KX_TEST_GUILESS_MAIN(TestCMEventLoopProbe)
#include "tst_CMEventLoopProbe.moc"
