#include "app/tests/ProgramRunSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <unistd.h>

// The real program's exit while the desktop's secret store hangs
// (gnome-keyring stopped in a private session bus, under an X server of the
// test's own): its waits hold neither a second start's settings back nor a
// second signal. Each test gets a home of its own.
class TestShutdownStalledStore : public QObject
{
    Q_OBJECT

private:
    QString m_Program;
    pid_t m_Keyring = 0;
    std::unique_ptr<QTemporaryDir> m_Home;

    QString Home() const { return m_Home->path(); }
    QString DataDir() const { return Home() + "/.local/share/KXM9Viewer"; }
    QString IniPath() const { return DataDir() + "/Setting/KXM9Viewer.ini"; }
    QString LogText() const
    {
        QFile f(DataDir() + "/Log/KXM9Viewer.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QProcessEnvironment Environment() const { return KxProgramEnvironment(Home(), Home() + "/runtime"); }
    void Start(QProcess& p) const
    {
        QFile::remove(Home() + "/widgets.txt");
        p.setProcessEnvironment(Environment());
        p.start(m_Program, QStringList());
        QVERIFY(p.waitForStarted());
    }
    // Up and drawn: the program reports its exit tab.
    void AwaitWindow(QProcess& p) const
    {
        const auto drawn = [this]() {
            QFile f(Home() + "/widgets.txt");
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("btnExit");
        };
        QTRY_VERIFY_WITH_TIMEOUT(p.state() != QProcess::Running || drawn(), KX_AWAIT_MSEC);
        QCOMPARE(p.state(), QProcess::Running);
    }
    // Never to pid 0, which would be this test's whole process group.
    static void Send(const QProcess& p, int number)
    {
        const qint64 pid = p.processId();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), number), 0);
    }
    // The first one held, so that the second start finds it running and
    // unanswering, and waits for its lock.
    void StartWaitingForTheLock(QProcess& first, QProcess& second) const
    {
        Send(first, SIGSTOP);
        Start(second);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() != QProcess::Running ||
                                     LogText().contains("The running instance did not answer: waiting for its lock"),
                                 KX_AWAIT_MSEC);
        QCOMPARE(second.state(), QProcess::Running);
    }
    // What a program that ended wrongly said: its errors and its log's end.
    QString Said(QProcess& p) const
    {
        return QString("exit %1, code %2\nstderr:\n%3\nlog:\n%4")
            .arg(p.exitStatus())
            .arg(p.exitCode())
            .arg(QString::fromLocal8Bit(p.readAllStandardError().right(6000)), LogText().right(6000));
    }
    static bool Ended(pid_t pid)
    {
        QFile status(QString("/proc/%1/status").arg(pid));
        return !status.open(QIODevice::ReadOnly) || status.readAll().contains("\nState:\tZ");
    }
    void Keyring(int number) const
    {
        if (m_Keyring > 0) {
            ::kill(m_Keyring, number);
        }
    }
    // Each start asks the store for the three passwords: its exit waits for
    // the answers (for the first 10 s, until the store is given up), and
    // nothing the store does not answer changes the settings file.
    void NewHome(bool overlay)
    {
        m_Home.reset(new QTemporaryDir(QDir::tempPath() + "/kx-stalledstore-XXXXXX"));
        QVERIFY(m_Home->isValid());
        QVERIFY(QDir().mkpath(Home() + "/runtime"));
        QVERIFY(QFile::setPermissions(Home() + "/runtime",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QDir().mkpath(QFileInfo(IniPath()).absolutePath()));
        QSettings ini(IniPath(), QSettings::IniFormat);
        ini.setValue("RecordSetting/Select_Overlay", overlay);
        ini.sync();
        QCOMPARE(ini.status(), QSettings::NoError);
    }

private slots:
    void initTestCase()
    {
        m_Program = qEnvironmentVariable("KX_APP");
        QVERIFY2(QFileInfo(m_Program).isExecutable(), qPrintable(m_Program));
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
        QVERIFY2(qEnvironmentVariableIsSet("KX_SECRET_STORE_EXPECTED"), "run through testsupport/with-keyring.sh");
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        QVERIFY(bus != nullptr);
        // The keyring registers itself on the bus soon after it starts.
        QDBusReply<uint> pid;
        QTRY_VERIFY2_WITH_TIMEOUT((pid = bus->servicePid("org.freedesktop.secrets")).isValid() && pid.value() > 0,
                                  "no Secret Service on the session bus", KX_AWAIT_MSEC);
        m_Keyring = pid_t(pid.value());
    }
    void init() { Keyring(SIGSTOP); }
    void cleanup() { Keyring(SIGCONT); }
    void cleanupTestCase() { Keyring(SIGCONT); }

    // The running program holds a setting that its file lost behind it (as
    // a change made just before the close is only in memory). A second
    // start waits for the first one's lock while the first one ends: it
    // reads the settings as the first one left them, and so keeps them.
    void nextStartReadsTheLastSettings()
    {
        NewHome(true);
        QProcess first;
        Start(first);
        AwaitWindow(first);
        {
            QSettings behind(IniPath(), QSettings::IniFormat);
            behind.setValue("RecordSetting/Select_Overlay", false);
        }
        QProcess second;
        StartWaitingForTheLock(first, second);
        if (QTest::currentTestFailed()) {
            return;
        }
        Send(first, SIGTERM);
        Send(first, SIGCONT);
        // Once the lock is let go, the first one is held again (a busy
        // machine): what it wrote before is all the second one can read.
        QTRY_VERIFY_WITH_TIMEOUT(first.state() != QProcess::Running || LogText().contains("Instance lock released"),
                                 KX_AWAIT_MSEC);
        // On a busy machine it may have ended already.
        const bool held = first.state() == QProcess::Running;
        if (held) {
            Send(first, SIGSTOP);
        }
        AwaitWindow(second);
        if (held) {
            Send(first, SIGCONT);
        }
        QVERIFY(first.state() == QProcess::NotRunning || first.waitForFinished(KX_AWAIT_MSEC));
        QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0,
                 qPrintable(Said(first)));

        Send(second, SIGTERM);
        QVERIFY(second.waitForFinished(KX_AWAIT_MSEC));
        QCOMPARE(second.exitCode(), 0);
        if (!LogText().contains("Secret store did not answer within 1000 ms")) {
            qWarning("the store's reads had been given up before the exit: it had nothing to wait for");
        }
        // The exit waits for its write a bounded time (a stalled disk): on a
        // machine too busy to write within it, the lock goes first, as it
        // must, and the next start may read the file before that write.
        if (LogText().contains("settings file still being written after")) {
            qWarning("the first one's write outlasted its exit's wait: the next start's reading is not compared");
            return;
        }
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("RecordSetting/Select_Overlay").toBool(), true);
    }

    // Ctrl+C on a start that waits for a running one's lock: once the lock
    // is free, it ends without making its window or asking the unit.
    void signalWhileWaitingForTheLock()
    {
        NewHome(false);
        QProcess first;
        Start(first);
        AwaitWindow(first);
        QProcess second;
        StartWaitingForTheLock(first, second);
        if (QTest::currentTestFailed()) {
            return;
        }
        Send(second, SIGINT);
        Send(first, SIGTERM);
        Send(first, SIGCONT);
        QVERIFY(first.waitForFinished(KX_AWAIT_MSEC));
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(second.waitForFinished(KX_AWAIT_MSEC));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);  // it had the lock
        const QString log = LogText();
        QVERIFY2(log.contains(QString("Signal %1 received: closing").arg(SIGINT)), qPrintable(log.right(3000)));
        // Only the first start went on past its lock.
        QCOMPARE(log.count("Decoders: "), 1);
        QCOMPARE(log.count("KX-M9 Viewer Finished"), 1);
    }

    // A close that waits for the hanging store: a second signal ends the
    // program at once. The second signal is sent once the program says it
    // waits; a program that ended before it came is started again.
    void secondSignalEndsTheWaits()
    {
        bool sentInTime = false;
        for (int attempt = 0; attempt < 3 && !sentInTime; ++attempt) {
            NewHome(false);
            QProcess p;
            Start(p);
            AwaitWindow(p);
            const pid_t pid = pid_t(p.processId());
            Send(p, SIGTERM);
            QTRY_VERIFY_WITH_TIMEOUT(Ended(pid) || LogText().contains("Instance lock released"), KX_AWAIT_MSEC);
            sentInTime = !Ended(pid);
            if (sentInTime) {
                Send(p, SIGTERM);
            }
            QVERIFY(p.waitForFinished(KX_AWAIT_MSEC));
            if (!sentInTime) {
                qWarning("the program ended before the second signal: started again");
                continue;
            }
            QCOMPARE(p.exitStatus(), QProcess::CrashExit);
            QVERIFY(!LogText().contains("Secret store thread still busy at exit"));
            // What was written before the waits stays.
            QVERIFY(QSettings(IniPath(), QSettings::IniFormat).contains("ConnectSetting/Connection1IPAddress"));
        }
        QVERIFY(sentInTime);
    }
};

KX_TEST_GUILESS_MAIN(TestShutdownStalledStore)
#include "tst_ShutdownStalledStore.moc"
