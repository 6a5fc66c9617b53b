#include "core/CMInstanceLock.h"
#include "app/tests/ProgramRunSupport.h"
#include "e2e/TourReport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

// The real program, started as a process on an X server of its own (the
// test runs under xvfb-run, 1280 x 800), driven with xdotool.
class TestStartup : public QObject
{
    Q_OBJECT

private:
    QString m_Program;
    QString m_Shots;

    static QString DataDir() { return KxTestEnvironment::Home() + "/.local/share/KXM9Viewer"; }
    static QString IniPath() { return DataDir() + "/Setting/KXM9Viewer.ini"; }
    static QString LogPath() { return DataDir() + "/Log/KXM9Viewer.log"; }
    // The program writes its visible widgets here (KX_WIDGET_REPORT).
    static QString ReportPath() { return KxTestEnvironment::Home() + "/widgets.txt"; }
    static QStringList LogLines()
    {
        QFile f(LogPath());
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    static int LogCount(const QString& text) { return LogLines().filter(text).size(); }

    static bool Tool(const QString& program, const QStringList& args, int timeoutMsec = 20000)
    {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(timeoutMsec) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    // The centre of a widget the program reports visible, or a null point.
    static QPoint Centre(const QString& name, const QString& within = QString())
    {
        const std::optional<TourReport::Widget> widget = TourReport::ReadFile(ReportPath()).Find(name, within);
        return widget ? widget->rect.center() : QPoint();
    }
    // Clicks a widget once the program reports it visible.
    void ClickWidget(const QString& name, const QString& within = QString())
    {
        QTRY_VERIFY2_WITH_TIMEOUT(!Centre(name, within).isNull(), qPrintable(name), KX_AWAIT_MSEC);
        const QPoint at = Centre(name, within);
        Click(at.x(), at.y());
    }
    // Exit tab, then OK once the question is shown; a screenshot of the
    // question, once drawn, is kept when shotName is given.
    void ExitThroughQuestion(const QString& shotName = QString())
    {
        const QImage before = shotName.isEmpty() ? QImage() : Screenshot("before-exit.png");
        ClickWidget("btnExit");
        QTRY_VERIFY_WITH_TIMEOUT(!Centre("m_btnOK", "CMMessageDialog").isNull(), KX_AWAIT_MSEC);
        const QPoint ok = Centre("m_btnOK", "CMMessageDialog");
        if (!shotName.isEmpty()) {
            // The question darkens the window behind it.
            QTRY_VERIFY_WITH_TIMEOUT(Screenshot(shotName).pixel(ok) != before.pixel(ok), KX_AWAIT_MSEC);
        }
        Click(ok.x(), ok.y());
    }
    static void Click(int x, int y)
    {
        QVERIFY(Tool("xdotool", {"mousemove", QString::number(x), QString::number(y), "click", "1"}));
    }
    QImage Screenshot(const QString& name)
    {
        const QString path = m_Shots + "/" + name;
        if (!Tool("import", {"-window", "root", path})) {
            return QImage();
        }
        return QImage(path);
    }
    // The dark tab bar on the left with its six icons, the screen on the right.
    static bool MainWindowDrawn(const QImage& shot)
    {
        if (shot.size() != QSize(1280, 800) || QColor(shot.pixel(3, 400)) != QColor(65, 65, 65) ||
            QColor(shot.pixel(640, 400)) == QColor(65, 65, 65)) {
            return false;
        }
        // Groups of light rows in the bar, 20 px apart at least.
        int icons = 0;
        int lastLight = -100;
        for (int y = 0; y < shot.height(); ++y) {
            bool light = false;
            for (int x = 20; x < 62 && !light; ++x) {
                light = qGray(shot.pixel(x, y)) > 150;
            }
            if (light) {
                if (y - lastLight > 20) {
                    ++icons;
                }
                lastLight = y;
            }
        }
        return icons == 6;
    }

    // Starts the program and waits until its window is drawn.
    void StartProgram(QProcess& p, const QString& shotName = "started.png")
    {
        QFile::remove(ReportPath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("KX_WIDGET_REPORT", ReportPath());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(m_Program, QStringList());
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!Centre("btnExit").isNull(), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(MainWindowDrawn(Screenshot(shotName)), KX_AWAIT_MSEC);
    }

    int RunToEnd(const QProcessEnvironment& env)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(m_Program, QStringList());
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        KxFindProgram(m_Program, m_Shots);
    }

    // Start, screenshot, a second start, then exit through the exit tab.
    void startSecondInstanceAndExit()
    {
        QProcess app;
        StartProgram(app, "main-window.png");

        // The settings file exists once the window is up.
        QVERIFY(QFile::exists(IniPath()));
        const QDateTime iniTime = QFileInfo(IniPath()).lastModified();
        QFile ini(IniPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray iniContent = ini.readAll();
        ini.close();

        // A second start while the first runs.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QCOMPARE(RunToEnd(env), 2);
        // The first instance goes on logging, so the second one's two lines
        // need not be the last ones.
        QStringList lines = LogLines();
        const int refused = lines.indexOf(
            QRegularExpression(".*    INFO  - AlreadyExists Application!! \\(int qMain\\(int, char\\*\\*\\)\\).*"));
        QVERIFY(refused > 0);
        QCOMPARE(lines.filter("KX-M9 Viewer Startup!!").size(), 2);
        QVERIFY(lines.lastIndexOf(QRegularExpression(".*KX-M9 Viewer Startup!!.*")) < refused);
        QCOMPARE(QFileInfo(IniPath()).lastModified(), iniTime);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), iniContent);
        ini.close();

        // Changed behind the running program: only its write at exit puts
        // the key and the value back.
        {
            QSettings changed(IniPath(), QSettings::IniFormat);
            QVERIFY(changed.contains("RecordSetting/Select_Overlay"));
            changed.remove("RecordSetting/Select_Overlay");
            changed.setValue("Common/Applaction_Data_Directory", "/changed/behind/the/program");
            changed.sync();
            QCOMPARE(changed.status(), QSettings::NoError);
        }
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).allKeys().size(), 27);

        ExitThroughQuestion("exit-question.png");
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        lines = LogLines();
        const QRegularExpression startup(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d     INFO  - KX-M9 Viewer Startup!! -{56} "
            "\\(int qMain\\(int, char\\*\\*\\)\\)\\tTID=0x[0-9a-f]+$");
        QVERIFY2(lines.first().contains(startup), qPrintable(lines.first()));
        // The decoders' versions are read and logged off the GUI thread.
        const QRegularExpression thread("\\tTID=(0x[0-9a-f]+)$");
        const int decoders = lines.indexOf(QRegularExpression(".*INFO  - Decoders: Qt .*"));
        QVERIFY(decoders > 0);
        QVERIFY2(thread.match(lines.at(decoders)).captured(1) != thread.match(lines.first()).captured(1),
                 qPrintable(lines.at(decoders)));
        const int finished = lines.indexOf(QRegularExpression(".*KX-M9 Viewer Finished \\(0\\) \\(int qMain.*"));
        QVERIFY(finished > 0);
        QVERIFY(lines.indexOf(QRegularExpression(".*\\[OP\\] ID =0 enbtn = 256.*")) < finished);
        QVERIFY(lines.indexOf(QRegularExpression(".*Delete m_pTcpSocket.*")) > finished);

        // Written back at exit with every registered key.
        QSettings settings(IniPath(), QSettings::IniFormat);
        QCOMPARE(settings.allKeys().size(), 28);
        QVERIFY(settings.contains("RecordSetting/Select_Overlay"));
        QCOMPARE(settings.value("ConnectSetting/Connection1Password").toString(), QString());
        QCOMPARE(settings.value("Common/Applaction_Data_Directory").toString(),
                 KxTestEnvironment::Home() + "/Pictures/KXM9Viewer");
    }

    // A setting changed on its screen reaches the file through the exit:
    // the file, gone while the program runs, is written again in full.
    void settingChangedIsSavedAtExit()
    {
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("RecordSetting/Select_Overlay").toBool(), false);
        QProcess app;
        StartProgram(app);
        const QString clicked = QStringLiteral("(void SettingMenu::on_btnOn_clicked())");
        const int before = LogCount(clicked);
        ClickWidget("btnSetting");
        ClickWidget("btnOn", "SettingMenu");
        QTRY_VERIFY_WITH_TIMEOUT(LogCount(clicked) > before, KX_AWAIT_MSEC);
        QVERIFY(QFile::remove(IniPath()));
        ExitThroughQuestion();
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitCode(), 0);
        QSettings settings(IniPath(), QSettings::IniFormat);
        QCOMPARE(settings.value("RecordSetting/Select_Overlay").toBool(), true);
        // Every registered key; the file is written whole. No password was
        // entered, so the three password keys hold nothing. The registry
        // needs a settings store of its own, which would write the program's
        // file; its size is checked where the store is tested.
        const int registeredKeys = 28;
        QCOMPARE(settings.allKeys().size(), registeredKeys);
        for (const QString& key : settings.allKeys().filter("Password")) {
            QVERIFY2(settings.value(key).toString().isEmpty(), qPrintable(key));
        }
    }

    void secondRunAppendsToLog()
    {
        const QStringList earlier = LogLines();
        const int before = earlier.size();
        const int startsBefore = earlier.filter("KX-M9 Viewer Startup!!").size();
        const int finishesBefore = earlier.filter("KX-M9 Viewer Finished (0)").size();
        QProcess app;
        StartProgram(app);
        ExitThroughQuestion();
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitCode(), 0);
        const QStringList lines = LogLines();
        QVERIFY(lines.size() > before);
        QCOMPARE(lines.filter("KX-M9 Viewer Startup!!").size(), startsBefore + 1);
        QCOMPARE(lines.filter("KX-M9 Viewer Finished (0)").size(), finishesBefore + 1);
    }

    // A start in a home of its own, until its window is reported; the
    // caller ends it. Its stderr is kept apart.
    static void StartInHome(QProcess& app, const QString& home)
    {
        app.setProcessEnvironment(KxProgramEnvironment(home, QString()));
        app.start(qEnvironmentVariable("KX_APP"), QStringList());
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(TourReport::ReadFile(home + "/widgets.txt").Find("btnExit").has_value(), KX_AWAIT_MSEC);
    }

    static void EndBySignal(QProcess& app)
    {
        app.terminate();
        QVERIFY(app.waitForFinished(60000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // Started under umask 002 (a shared primary group), the program makes
    // no folder or file that a group or others can write: its own pictures
    // folder among them, which the saving would refuse.
    void nothingMadeIsOpenToOthers()
    {
        QTemporaryDir home(QDir::tempPath() + "/kx-umask-XXXXXX");
        QVERIFY(home.isValid());
        // As a library of the desktop leaves its folder under umask 002.
        QVERIFY(QDir().mkpath(home.path() + "/.config/pulse"));
        QVERIFY(::chmod(QFile::encodeName(home.path() + "/.config/pulse").constData(), 0775) == 0);
        const mode_t before = ::umask(002);
        QProcess app;
        StartInHome(app, home.path());
        ::umask(before);
        EndBySignal(app);
        QVERIFY(QFileInfo(home.path() + "/Pictures/KXM9Viewer").isDir());
        // The program's own entries, and the folders it made to hold them;
        // a library's (a sound or font cache) are the library's.
        QStringList own;
        QMap<QString, mode_t> open;
        QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("KXM9Viewer"))) {
                own << path;
            }
            struct stat st;
            if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISLNK(st.st_mode) &&
                (st.st_mode & 022) != 0) {
                open.insert(path, st.st_mode & 07777);
            }
        }
        QStringList openOwn;
        for (auto entry = open.cbegin(); entry != open.cend(); ++entry) {
            const bool holdsOwn = std::any_of(own.cbegin(), own.cend(), [&entry](const QString& path) {
                return path == entry.key() || path.startsWith(entry.key() + QLatin1Char('/'));
            });
            if (holdsOwn) {
                openOwn << QStringLiteral("%1 %2").arg(entry.key()).arg(entry.value(), 0, 8);
            }
        }
        QVERIFY2(openOwn.isEmpty(), qPrintable(openOwn.join('\n')));
    }

    // A link at the log's name: no line goes through it, and the user is
    // told once on stderr and once on the screen.
    void linkAtTheLogIsSaid()
    {
        QTemporaryDir home(QDir::tempPath() + "/kx-loglink-XXXXXX");
        QVERIFY(home.isValid());
        const QString logDir = home.path() + "/.local/share/KXM9Viewer/Log";
        QVERIFY(QDir().mkpath(logDir));
        const QString target = home.path() + "/planted-target";
        QVERIFY(QFile::link(target, logDir + "/KXM9Viewer.log"));
        QProcess app;
        StartInHome(app, home.path());
        QTRY_VERIFY_WITH_TIMEOUT(
            TourReport::ReadFile(home.path() + "/widgets.txt").Find("LogRefusedMessage").has_value(), KX_AWAIT_MSEC);
        EndBySignal(app);
        const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
        QCOMPARE(errors.count("Log file refused: the file \"" + logDir + "/KXM9Viewer.log\" is a link"), 1);
        QVERIFY(!QFile::exists(target));
        QVERIFY(QFileInfo(logDir + "/KXM9Viewer.log").isSymLink());
    }
};

KX_TEST_GUILESS_MAIN(TestStartup)
#include "tst_Startup.moc"
