#include "app/tests/ProgramRunSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// The program's life as its users and the session see it: the real
// executable on an X server of its own (the test runs under xvfb-run,
// 1280 x 800), each start in a home of its own. Closed before its loop
// runs, ended by signals, started twice, started against a lock of another
// user, asked for --help.
class TestLifeCycle : public QObject
{
    Q_OBJECT

private:
    QString m_Program;
    QString m_Shots;
    std::unique_ptr<QTemporaryDir> m_Home;
    bool m_bNoRuntime = false;  // XDG_RUNTIME_DIR unset

    QString Home() const { return m_Home->path(); }
    QString DataDir() const { return Home() + "/.local/share/KXM9Viewer"; }
    QString Runtime() const { return Home() + "/runtime"; }
    QString LockPath() const { return Runtime() + "/KXM9Viewer.lock"; }
    QString IniPath() const { return DataDir() + "/Setting/KXM9Viewer.ini"; }
    QString LogText() const
    {
        QFile f(DataDir() + "/Log/KXM9Viewer.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    void NewHome()
    {
        m_Home.reset(new QTemporaryDir(QDir::tempPath() + "/kx-life-XXXXXX"));
        QVERIFY(m_Home->isValid());
        QVERIFY(QDir().mkpath(Runtime()));
        QVERIFY(QFile::setPermissions(Runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QDir().mkpath(Home() + "/.local/share"));
    }
    QProcessEnvironment Environment() const { return KxProgramEnvironment(Home(), m_bNoRuntime ? QString() : Runtime()); }
    void Start(QProcess& p, const QStringList& args = {}) const
    {
        QFile::remove(Home() + "/widgets.txt");
        p.setProcessEnvironment(Environment());
        p.start(m_Program, args);
        QVERIFY(p.waitForStarted());
    }
    // Up and drawn: the program reports its exit tab.
    void AwaitWindow(QProcess& p) const
    {
        QTRY_VERIFY_WITH_TIMEOUT(p.state() != QProcess::Running || ReportHas("btnExit"), KX_AWAIT_MSEC);
        QCOMPARE(p.state(), QProcess::Running);
    }
    bool ReportHas(const QString& name) const
    {
        QFile f(Home() + "/widgets.txt");
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(name.toUtf8());
    }
    // Never to pid 0, which would be this test's whole process group.
    static void Send(const QProcess& p, int number)
    {
        const qint64 pid = p.processId();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), number), 0);
    }
    static void AwaitEnd(QProcess& p)
    {
        QVERIFY2(p.state() == QProcess::NotRunning || p.waitForFinished(KX_AWAIT_MSEC), "the program did not end");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    }
    QImage Screenshot(const QString& name) const
    {
        const QString path = m_Shots + "/" + name;
        QProcess::execute("import", {"-window", "root", path});
        return QImage(path);
    }
    // Drawn, not only mapped: the bare screen and an empty window have a
    // colour or two, a box with its icon and text many more.
    static bool Drawn(const QImage& shot)
    {
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height() && colours.size() <= 8; y += 2) {
            for (int x = 0; x < shot.width() && colours.size() <= 8; x += 2) {
                colours.insert(shot.pixel(x, y));
            }
        }
        return colours.size() > 8;
    }

    // The program's mapped top-level X window of the given size, or 0.
    static xcb_window_t FindWindow(xcb_connection_t* c, int width, int height)
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
        if (tree == nullptr) {
            return 0;
        }
        xcb_window_t found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
            xcb_get_property_reply_t* cls = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
            xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            // Mapped, of the size asked for (any size for 0).
            const bool sized = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                               (width == 0 || (geo != nullptr && geo->width == width && geo->height == height));
            if (cls != nullptr && sized &&
                QByteArray(static_cast<const char*>(xcb_get_property_value(cls)), xcb_get_property_value_length(cls))
                    .contains("KXM9Viewer")) {
                found = children[i];
            }
            free(cls);
            free(geo);
            free(attributes);
        }
        free(tree);
        return found;
    }
    static xcb_atom_t Atom(xcb_connection_t* c, const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }
    // What a window manager sends for Alt+F4 or the title bar's close.
    static void SendDelete(xcb_connection_t* c, xcb_window_t window)
    {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom(c, "WM_PROTOCOLS");
        event.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    }

    // Every orderly end leaves the same traces.
    void CheckOrderlyEnd(const QString& log) const
    {
        const int finished = log.indexOf("KX-M9 Viewer Finished (0)");
        QVERIFY2(finished > 0, qPrintable(log.right(2000)));
        QVERIFY(log.indexOf("Instance lock released", finished) > finished);
        QVERIFY(!QFile::exists(LockPath()));
        QVERIFY(!QFile::exists(IniPath() + ".lock"));
        QVERIFY(QFile::exists(IniPath()));
    }

private slots:
    void initTestCase()
    {
        KxFindProgram(m_Program, m_Shots);
    }
    void init()
    {
        m_bNoRuntime = false;
        NewHome();
    }

    // Answered on stdout before anything is made; an unknown option is a
    // usage error.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: KXM9Viewer" << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "-v, --version" << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "KXM9Viewer " KX_PROJECT_VERSION "\n" << "";
        QTest::newRow("-v") << QStringList{"-v"} << 0 << "KXM9Viewer " KX_PROJECT_VERSION "\n" << "";
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << 2 << "" << "Usage: KXM9Viewer";
        QTest::newRow("unknown after Qt's own") << QStringList{"-style", "Fusion", "-x"} << 2 << "" << "Unknown option 'x'";
        // A picture's name is no option: refused, not silently dropped.
        QTest::newRow("a picture") << QStringList{"photo.jpg"} << 2 << "" << "Unexpected argument 'photo.jpg'";
        QTest::newRow("a picture after Qt's own") << QStringList{"-style", "Fusion", "photo.jpg"} << 2 << ""
                                                 << "Usage: KXM9Viewer";
        QTest::newRow("a picture after --") << QStringList{"--", "photo.jpg"} << 2 << "" << "the program opens no file";
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess p;
        QProcessEnvironment env = Environment();
        env.remove("DISPLAY");  // no window could be made
        p.setProcessEnvironment(env);
        p.start(m_Program, args);
        AwaitEnd(p);
        QCOMPARE(p.exitCode(), exitCode);
        const QString stdOut = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString stdErr = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.contains(out), qPrintable(stdOut));
        QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
        QVERIFY(!QFileInfo::exists(DataDir()));
        // None of the program's own entries (a library may keep its own there).
        QCOMPARE(QDir(Runtime()).entryList({"KXM9Viewer*", ".KXM9Viewer*"},
                                           QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
                 QStringList());
    }

    // A window-manager close handled before the event loop runs (while the
    // splash screen finishes): the program ends all the same. The program
    // is held at once when its window appears, so that the close waits for
    // it in the queue.
    void closeBeforeTheLoopRuns()
    {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        QVERIFY(c != nullptr && xcb_connection_has_error(c) == 0);
        QProcess p;
        Start(p);
        const pid_t pid = pid_t(p.processId());
        QVERIFY(pid > 0);
        xcb_window_t window = 0;
        QElapsedTimer guard;
        guard.start();
        while ((window = FindWindow(c, 1280, 800)) == 0 && ::kill(pid, 0) == 0 && guard.elapsed() < KX_AWAIT_MSEC) {
            ::usleep(200);
        }
        ::kill(pid, SIGSTOP);
        if (window != 0) {
            SendDelete(c, window);
        }
        ::kill(pid, SIGCONT);
        QVERIFY(window != 0);
        // A close that the toolkit loses leaves the window mapped: it is sent
        // again. The fault looked for leaves the window gone and the program
        // running, and is not sent to again.
        QElapsedTimer resend;
        resend.start();
        while (!p.waitForFinished(1000) && resend.elapsed() < KX_AWAIT_MSEC) {
            if (FindWindow(c, 1280, 800) == window) {
                qWarning("the close was lost with the window still shown: sent again");
                SendDelete(c, window);
            }
        }
        xcb_disconnect(c);
        AwaitEnd(p);
        QCOMPARE(p.exitCode(), 0);
        const QString log = LogText();
        if (!log.contains("Closed before the event loop ran")) {
            qWarning("the close reached the running loop this time");
        }
        CheckOrderlyEnd(log);
    }

    // A log-out, Ctrl+C, a service manager: the same end as the exit tab.
    void signalEndsInOrder_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalEndsInOrder()
    {
        QFETCH(int, number);
        QProcess p;
        Start(p);
        AwaitWindow(p);
        // Changed behind the running program: only its write at exit puts
        // the key back.
        {
            QSettings changed(IniPath(), QSettings::IniFormat);
            QVERIFY(changed.contains("RecordSetting/Select_Overlay"));
            changed.remove("RecordSetting/Select_Overlay");
            changed.sync();
        }
        QVERIFY(QFile::exists(LockPath()));
        Send(p, number);
        AwaitEnd(p);
        QCOMPARE(p.exitCode(), 0);
        const QString log = LogText();
        QVERIFY(log.contains(QString("Signal %1 received: closing").arg(number)));
        CheckOrderlyEnd(log);
        QVERIFY(QSettings(IniPath(), QSettings::IniFormat).contains("RecordSetting/Select_Overlay"));
        // The toolkit's chatter went to the log, not to the terminal.
        const QByteArray err = p.readAllStandardError();
        // Qt Bluetooth's warning where no Bluetooth service runs included.
        for (const char* chatter : {"OS TYPE", "resource name", "ChangeForm", "Bluez"}) {
            QVERIFY2(!err.contains(chatter), err.constData());
        }
        QVERIFY(log.contains("OS TYPE"));
    }

    // A second start brings the running window forward, also from the
    // program's own minimise tab, says so and ends; once the first is
    // gone, a start runs.
    void secondStartBringsTheWindowForward()
    {
        QProcess first;
        Start(first);
        AwaitWindow(first);
        // The minimise tab.
        QFile report(Home() + "/widgets.txt");
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = report.readAll().split('\n');
        QPoint minimise;
        for (const QByteArray& line : lines) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() >= 5 && parts[0].endsWith("/btnMinimum")) {
                minimise = QPoint(parts[1].toInt() + parts[3].toInt() / 2, parts[2].toInt() + parts[4].toInt() / 2);
            }
        }
        QVERIFY(!minimise.isNull());
        QCOMPARE(QProcess::execute("xdotool", {"mousemove", QString::number(minimise.x()), QString::number(minimise.y()),
                                               "click", "1"}),
                 0);

        QProcess second;
        second.setProcessEnvironment(Environment());
        second.start(m_Program, QStringList());
        AwaitEnd(second);
        QCOMPARE(second.exitCode(), 2);
        QCOMPARE(QString::fromLocal8Bit(second.readAllStandardOutput()),
                 QString("KX-M9 Viewer is already running: its window was brought to the front.\n"));
        QTRY_VERIFY_WITH_TIMEOUT(LogText().contains("Window brought to the front by a second start (was minimised)"),
                                 KX_AWAIT_MSEC);
        QVERIFY(LogText().contains("AlreadyExists Application!!"));
        QCOMPARE(first.state(), QProcess::Running);

        // Gone without its shutdown: its lock is taken over.
        first.kill();
        QVERIFY(first.waitForFinished(KX_AWAIT_MSEC));
        QProcess third;
        Start(third);
        AwaitWindow(third);
        Send(third, SIGTERM);
        AwaitEnd(third);
        QCOMPARE(third.exitCode(), 0);
    }

    // A lock file or folder that another user made: the program says why it
    // does not start, on the screen, on stderr and in the log.
    void lockOfAnotherUser_data()
    {
        QTest::addColumn<QString>("made");
        QTest::addColumn<bool>("starts");
        QTest::newRow("lock file in the runtime folder") << "runtime-lock" << false;
        QTest::newRow("the data folder, no runtime folder") << "data-folder" << false;
        // The lock would sit in the runtime folder; the settings and the
        // log are still the data folder's.
        QTest::newRow("the data folder, runtime folder of the user") << "data-folder-runtime" << false;
        QTest::newRow("runtime folder of another user") << "runtime-folder" << true;
    }
    void lockOfAnotherUser()
    {
        QFETCH(QString, made);
        QFETCH(bool, starts);
        if (::geteuid() != 0) {
            QSKIP("needs root to make files of another user");
        }
        const uid_t other = 65534;
        QProcess p;
        if (made == "runtime-lock") {
            QFile lock(LockPath());
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write("1\nKXM9Viewer\nhost\n");
            lock.close();
            QCOMPARE(::chown(QFile::encodeName(LockPath()).constData(), other, other), 0);
        } else if (made.startsWith("data-folder")) {
            QVERIFY(QDir().mkpath(DataDir()));
            QCOMPARE(::chown(QFile::encodeName(DataDir()).constData(), other, other), 0);
            m_bNoRuntime = made == "data-folder";
        } else {
            QCOMPARE(::chown(QFile::encodeName(Runtime()).constData(), other, other), 0);
        }
        Start(p);
        if (starts) {
            AwaitWindow(p);
            QVERIFY(QFile::exists(DataDir() + "/KXM9Viewer.lock"));
            QCOMPARE(QFileInfo(DataDir()).permissions() & 0x0077, 0);
            Send(p, SIGTERM);
            AwaitEnd(p);
            QCOMPARE(p.exitCode(), 0);
            return;
        }
        // Whichever comes first: the refusal, the end, or the window of a
        // program that started all the same.
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromLocal8Bit(p.readAllStandardError())).contains("does not start") ||
                                     p.state() != QProcess::Running || ReportHas("btnExit"),
                                 KX_AWAIT_MSEC);
        QVERIFY2(!ReportHas("btnExit"), qPrintable("the program started on what another user made: " + made));
        QVERIFY2(err.contains("belongs to another user"), qPrintable(err));
        QCOMPARE(p.state(), QProcess::Running);
        // The message box on the screen.
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        QVERIFY(c != nullptr && xcb_connection_has_error(c) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(FindWindow(c, 0, 0) != 0, KX_AWAIT_MSEC);
        xcb_disconnect(c);
        QTRY_VERIFY_WITH_TIMEOUT(LogText().contains("belongs to another user"), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(Drawn(Screenshot("lock-refused-" + made + ".png")), KX_AWAIT_MSEC);
        Send(p, SIGTERM);
        AwaitEnd(p);
        QCOMPARE(p.exitCode(), 1);
        const QString log = LogText();
        QVERIFY(log.contains("KX-M9 Viewer does not start: the "));
        QVERIFY(!log.contains("KX-M9 Viewer Finished"));
        QVERIFY(!QFileInfo::exists(IniPath()));
    }
};

KX_TEST_GUILESS_MAIN(TestLifeCycle)
#include "tst_LifeCycle.moc"
