#include "e2e/TourReport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxChildProcess.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
const char* const ADDRESS = "127.0.0.157";
const char* const USER = "User1";
const char* const PASSWORD = "end-pass";
// The capture's size: KX_END_CAPTURE_BYTES, up to the largest the unit
// sends (256 MiB less 64 KiB). The unit makes its padded answer before it
// listens, so that a shot does not hold its loop (and the answers to the
// viewer's polls) while hundreds of MiB are made. The suite's default is
// smaller: the largest is held several times over in both processes. The
// save is under way all the same when the X server goes.
int CaptureBytes()
{
    bool ok = false;
    const int bytes = qEnvironmentVariableIntValue("KX_END_CAPTURE_BYTES", &ok);
    return ok && bytes > 0 ? qMin(bytes, 256 * 1024 * 1024 - 64 * 1024) : 16 * 1024 * 1024;
}
}

// The desktop session ends under the running program: its X server goes
// away (a log-out, a crashed display server), also while a capture of the
// largest size is being saved, or its session bus does. The real program,
// each start in a home of its own, on an X server the test starts and kills.
class TestSessionEnds : public QObject
{
    Q_OBJECT

private:
    QString m_Program;
    QString m_Sim;
    std::unique_ptr<QTemporaryDir> m_Home;
    KxChildProcess m_Unit;
    KxChildProcess m_X;
    QString m_Display;

    QString Home() const { return m_Home->path(); }
    QString DataDir() const { return Home() + "/.local/share/KXM9Viewer"; }
    QString Runtime() const { return Home() + "/runtime"; }
    QString Pictures() const { return Home() + "/Pictures/KXM9Viewer"; }
    QString LogText() const
    {
        QFile f(DataDir() + "/Log/KXM9Viewer.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static bool MakePrivate(const QString& path)
    {
        return QDir().mkpath(path) &&
               QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void NewHome()
    {
        m_Home.reset(new QTemporaryDir(QDir::tempPath() + "/kx-end-XXXXXX"));
        QVERIFY(m_Home->isValid());
        QVERIFY(MakePrivate(Home()));
        QVERIFY(MakePrivate(Runtime()));
        // What a library of the desktop keeps there (the sound server's
        // client makes pulse/ as the shutter sound's backend starts): it is
        // the library's, and the program leaves it alone.
        QVERIFY(MakePrivate(Runtime() + "/pulse"));
        QVERIFY(MakePrivate(Pictures()));
        QVERIFY(MakePrivate(Home() + "/Pictures"));
        QVERIFY(MakePrivate(DataDir() + "/Setting"));
        QVERIFY(MakePrivate(Home() + "/.local"));
        QVERIFY(MakePrivate(Home() + "/.local/share"));
        QVERIFY(MakePrivate(DataDir()));
        QFile ini(DataDir() + "/Setting/KXM9Viewer.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        QVERIFY(ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ini.write(QStringLiteral("[ConnectSetting]\nSelect_Connect_No=1\nConnection1IPAddress=%1\n"
                                 "Connection1UserID=%2\nConnection1Password=%3\n")
                      .arg(ADDRESS, USER, PASSWORD)
                      .toUtf8());
    }

    void StartUnit()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("KXM9_SIM_PASSWORD", PASSWORD);
        m_Unit.setProcessEnvironment(env);
        m_Unit.setProcessChannelMode(QProcess::MergedChannels);
        m_Unit.start(m_Sim, {"--address", ADDRESS, "--user", USER, "--capture-bytes", QString::number(CaptureBytes())});
        QVERIFY(m_Unit.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += m_Unit.readAll()).contains("KX-M9 simulated unit on") ||
                                     m_Unit.state() != QProcess::Running,
                                 KX_AWAIT_MSEC);
        QVERIFY2(m_Unit.state() == QProcess::Running, said.constData());
    }

    // A real X server of the test's own; it names its display itself.
    // Only its abstract socket: in the test's network namespace every such
    // server is :0, and each would take /tmp/.X11-unix/X0 from the one
    // before (a desktop's among them); one that loses it makes a new one as
    // it resets after its last client, and then does not answer the next
    // client's connection. No reset either: a desktop's server keeps
    // running when one program is killed.
    void StartX()
    {
        m_X.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-nolisten", "unix",
                           "-noreset"});
        QVERIFY(m_X.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += m_X.readAllStandardOutput()).contains('\n') ||
                                     m_X.state() != QProcess::Running,
                                 KX_AWAIT_MSEC);
        QVERIFY2(m_X.state() == QProcess::Running, m_X.readAllStandardError().constData());
        m_Display = ":" + QString::fromLatin1(said.trimmed());
    }

    QProcessEnvironment Environment(const QString& bus) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", Home());
        env.insert("XDG_DATA_HOME", Home() + "/.local/share");
        env.insert("XDG_CONFIG_HOME", Home() + "/.config");
        env.insert("XDG_CACHE_HOME", Home() + "/.cache");
        env.insert("XDG_RUNTIME_DIR", Runtime());
        env.insert("DISPLAY", m_Display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("KX_WIDGET_REPORT", Home() + "/widgets.txt");
        // No session bus unless one is given: the password stays in the file.
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.isEmpty() ? "unix:path=" + Runtime() + "/no-bus" : bus);
        return env;
    }

    void StartProgram(QProcess& p, const QString& bus = QString())
    {
        p.setProcessEnvironment(Environment(bus));
        p.start(m_Program, QStringList());
        QVERIFY(p.waitForStarted());
        const auto settled = [&] { return p.state() != QProcess::Running || ReportHas("m_btnShoot"); };
        QVERIFY2(QTest::qWaitFor(settled, KX_AWAIT_MSEC),
                 qPrintable("no window in time; the log ends:\n" + LogText().right(3000)));
        QCOMPARE(p.state(), QProcess::Running);
    }
    bool ReportHas(const QString& name) const
    {
        QFile f(Home() + "/widgets.txt");
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(name.toUtf8());
    }

    // A tap on the shoot button once the unit took the log-in; returns when
    // the capture's file is being written.
    void ShootAndAwaitSaving()
    {
        QTRY_VERIFY_WITH_TIMEOUT(LogText().contains("Authentication=1"), KX_AWAIT_MSEC);
        // Enabled once the unit is live.
        QTRY_VERIFY_WITH_TIMEOUT(TourReport::ReadFile(Home() + "/widgets.txt").Satisfies({"m_btnShoot+"}),
                                 KX_AWAIT_MSEC);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(Pictures()).constData(), IN_CREATE) >= 0);
        const std::optional<TourReport::Widget> shoot = TourReport::ReadFile(Home() + "/widgets.txt").Find("m_btnShoot");
        QVERIFY(shoot.has_value());
        QProcess click;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_Display);
        click.setProcessEnvironment(env);
        click.start("xdotool", {"mousemove", QString::number(shoot->rect.center().x()),
                                QString::number(shoot->rect.center().y()), "click", "1"});
        QVERIFY(click.waitForFinished(KX_AWAIT_MSEC) && click.exitCode() == 0);
        // The hidden temporary file appears as the save begins.
        bool saving = false;
        QElapsedTimer guard;
        guard.start();
        while (!saving && guard.elapsed() < KX_AWAIT_MSEC) {
            pollfd ready = {watch, POLLIN, 0};
            if (::poll(&ready, 1, 1000) <= 0) {
                continue;
            }
            alignas(inotify_event) char buffer[4096];
            const ssize_t count = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && QByteArray(event->name).endsWith(".part")) {
                    saving = true;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        ::close(watch);
        QVERIFY2(saving, qPrintable(LogText().right(3000)));
    }

    // Ended by itself, with its own end: its line, the lock and the socket
    // gone, no temporary file left, and a picture only whole.
    void CheckAbruptEnd(QProcess& p, const QElapsedTimer& since)
    {
        QVERIFY2(p.waitForFinished(KX_AWAIT_MSEC), "the program did not end");
        qInfo("ended %lld ms after the X server", since.elapsed());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        const QString log = LogText();
        QVERIFY2(log.contains("Ending at once: the display connection was lost"), qPrintable(log.right(3000)));
        // Every thread of the program is one the end stops within its bound.
        const int listed = log.indexOf("Ending at once: threads to stop: ");
        QVERIFY2(listed > 0, qPrintable(log.right(3000)));
        const QString threads = log.mid(listed, log.indexOf('\n', listed) - listed);
        for (const char* name : {"control messages", "live reassembly", "live view storage", "browser unit storage",
                                 "browser local storage", "settings writer", "SecretStore"}) {
            QVERIFY2(threads.contains(QLatin1String(name)), qPrintable(threads));
        }
        const int finished = log.indexOf("KX-M9 Viewer Finished (1)");
        QVERIFY2(finished > 0, qPrintable(log.right(3000)));
        QVERIFY(log.indexOf("Instance lock released", finished) > finished);
        QVERIFY(!log.contains("destroying locked mutex"));
        // The program's own entries (its lock and socket) are gone; a
        // library's are not the program's to remove.
        QCOMPARE(QDir(Runtime()).entryList({"KXM9Viewer*", ".KXM9Viewer*"},
                                           QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
                 QStringList());
        QVERIFY(QFileInfo(Runtime() + "/pulse").isDir());
        const QFileInfoList left = QDir(Pictures()).entryInfoList(QDir::Files | QDir::Hidden);
        for (const QFileInfo& file : left) {
            QVERIFY2(!file.fileName().endsWith(".part"), qPrintable(file.fileName()));
            QCOMPARE(file.size(), qint64(CaptureBytes()));
        }
        qInfo("pictures kept: %d", int(left.size()));
    }

private slots:
    void initTestCase()
    {
        m_Program = qEnvironmentVariable("KX_APP");
        m_Sim = qEnvironmentVariable("KX_SIM");
        QVERIFY2(QFileInfo(m_Program).isExecutable(), qPrintable(m_Program));
        QVERIFY2(QFileInfo(m_Sim).isExecutable(), qPrintable(m_Sim));
    }
    void init()
    {
        NewHome();
        StartX();
    }
    void cleanup()
    {
        for (QProcess* p : {&m_Unit, &m_X}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(KX_AWAIT_MSEC);
            }
        }
    }

    // The X server goes away while the program idles, or while it saves a
    // capture of the largest size: the toolkit cannot go on, and the
    // program ends by itself within a few seconds.
    void displayGone_data()
    {
        QTest::addColumn<bool>("saving");
        QTest::addColumn<int>("number");
        QTest::newRow("idle, X killed") << false << int(SIGKILL);
        QTest::newRow("saving, X killed") << true << int(SIGKILL);
        QTest::newRow("saving, X ended") << true << int(SIGTERM);
    }
    void displayGone()
    {
        QFETCH(bool, saving);
        QFETCH(int, number);
        if (saving) {
            StartUnit();
        }
        KxChildProcess p;
        StartProgram(p);
        QVERIFY(QFile::exists(Runtime() + "/KXM9Viewer.lock"));
        if (saving) {
            ShootAndAwaitSaving();
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        qInfo("capture of %d bytes", CaptureBytes());
        QVERIFY(::kill(pid_t(m_X.processId()), number) == 0);
        QElapsedTimer since;
        since.start();
        CheckAbruptEnd(p, since);
    }

    // Killed (a power cut, the OOM killer) while a capture is written: the
    // half-written hidden file stays until the next start, which removes it
    // and says so.
    void killedWhileSaving()
    {
        StartUnit();
        KxChildProcess p;
        StartProgram(p);
        ShootAndAwaitSaving();
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(::kill(pid_t(p.processId()), SIGKILL) == 0);
        QVERIFY2(p.waitForFinished(KX_AWAIT_MSEC), "the program did not end");
        const QStringList parts = QDir(Pictures()).entryList({".KXM9Viewer-*.part"}, QDir::Files | QDir::Hidden);
        if (parts.isEmpty()) {
            QSKIP("the save ended before the kill");
        }
        // The first run's report would pass for the second's window.
        QVERIFY(QFile::remove(Home() + "/widgets.txt"));
        KxChildProcess again;
        StartProgram(again);
        // The kill may also have cut a write of the settings file: the
        // pictures folder's own count is checked.
        const QString removed = QStringLiteral("Unfinished files of earlier runs removed: ");
        // Checked below, with what to show when it is missing.
        (void)QTest::qWaitFor([&]() { return LogText().contains(removed); }, KX_AWAIT_MSEC);
        const QString log = LogText();
        const QStringList lines = log.split('\n').filter(removed);
        QVERIFY2(!lines.isEmpty(),
                 qPrintable(QStringLiteral("no line on the removal of %1; the program %2; left in the pictures "
                                           "folder: %3; the log ends:\n%4")
                                .arg(parts.join(' '), again.state() == QProcess::Running ? "runs" : "ended",
                                     QDir(Pictures()).entryList(QDir::Files | QDir::Hidden).join(' '),
                                     log.split('\n').mid(qMax(0, log.count('\n') - 30)).join('\n'))));
        QVERIFY2(lines.last().contains(QString("(pictures folder: %1,").arg(parts.size())), qPrintable(lines.last()));
        const QStringList left = QDir(Pictures()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& part : parts) {
            QVERIFY2(!left.contains(part), qPrintable("left for ever: " + part));
        }
        QVERIFY(::kill(pid_t(again.processId()), SIGTERM) == 0);
        QVERIFY2(again.waitForFinished(KX_AWAIT_MSEC), "the program did not end");
        QCOMPARE(again.exitCode(), 0);
    }

    // The session bus closes under the program (GLib raises SIGTERM in the
    // process): the exit is orderly, and the log says why.
    void sessionBusGone()
    {
        KxChildProcess bus;
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), KX_AWAIT_MSEC);
        const QString address = QString::fromLatin1(bus.readLine().trimmed());
        // The password is in the store: the program asks the bus for it.
        {
            QSettings ini(DataDir() + "/Setting/KXM9Viewer.ini", QSettings::IniFormat);
            ini.setValue("ConnectSetting/Connection1PasswordInStore", true);
            ini.setValue("ConnectSetting/Connection1Password", QString());
        }
        StartUnit();
        KxChildProcess p;
        StartProgram(p, address);
        // The program reads the password from the store: the bus starts the
        // store for it (gnome-keyring, where installed), and says so with the
        // program's process number (its command line is cut to a few dozen
        // characters there: in a deep tree, the folder only).
        const QRegularExpression activation(
            QStringLiteral("Activating service name='[^']+' requested by '[^']*' \\(uid=\\d+ pid=%1 ")
                .arg(p.processId()));
        QByteArray busSaid;
        const auto started = [&] {
            busSaid += bus.readAllStandardError();
            return activation.match(QString::fromUtf8(busSaid)).hasMatch();
        };
        // Or the program is done with the store without it: the read's end
        // is in its log.
        const auto readEnded = [this] {
            const QString log = LogText();
            return log.contains("Secret store read") || log.contains("from the secret store") ||
                   log.contains("Authentication=");
        };
        QTRY_VERIFY_WITH_TIMEOUT(started() || readEnded() || p.state() != QProcess::Running ||
                                     bus.state() != QProcess::Running,
                                 KX_AWAIT_MSEC);
        QVERIFY2(started(),
                 qPrintable(QStringLiteral("the bus started no service for the program (process %1, %2); the bus "
                                           "said:\n%3\nthe program's log ends:\n%4")
                                .arg(p.processId())
                                .arg(p.state() == QProcess::Running ? QStringLiteral("running")
                                                                    : QStringLiteral("ended"))
                                .arg(QString::fromUtf8(busSaid), LogText().right(3000))));
        bus.kill();
        QVERIFY(bus.waitForFinished(KX_AWAIT_MSEC));
        QVERIFY2(p.waitForFinished(KX_AWAIT_MSEC), "the program did not end");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString log = LogText();
        QVERIFY2(log.contains("Signal 15 received: closing (raised inside the program: its session bus (D-Bus) "
                              "closed, as when the desktop session ends)"),
                 qPrintable(log.right(3000)));
        QVERIFY(log.contains("KX-M9 Viewer Finished (0)"));
        QVERIFY(!QFile::exists(Runtime() + "/KXM9Viewer.lock"));
    }
};

KX_TEST_GUILESS_MAIN(TestSessionEnds)
#include "tst_SessionEnds.moc"
