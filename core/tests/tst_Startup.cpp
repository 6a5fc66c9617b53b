#include "core/CMInstanceLock.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

// The real program, started as a process on an X server of its own (the
// test runs under xvfb-run, 1280 x 800), driven with xdotool.
class TestStartup : public QObject
{
    Q_OBJECT

private:
    QString m_Program;
    QString m_Shots;

    // Tab bar and exit question positions on a 1280 x 800 screen
    // (1 dp = 1.0417 px there).
    static constexpr int EXIT_TAB_X = 41;
    static constexpr int EXIT_TAB_Y = 736;
    static constexpr int EXIT_OK_X = 685;
    static constexpr int EXIT_OK_Y = 477;

    static QString DataDir() { return KxTestEnvironment::Home() + "/.local/share/KXM9Viewer"; }
    static QString IniPath() { return DataDir() + "/Setting/KXM9Viewer.ini"; }
    static QString LogPath() { return DataDir() + "/Log/KXM9Viewer.log"; }
    static QStringList LogLines()
    {
        QFile f(LogPath());
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    static bool Tool(const QString& program, const QStringList& args, int timeoutMsec = 20000)
    {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(timeoutMsec) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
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

    void StartProgram(QProcess& p)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(m_Program, QStringList());
        QVERIFY(p.waitForStarted());
        // The main window is up once its title is known to the X server.
        QVERIFY(Tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "KXM9Viewer"}, 30000));
        QThread::msleep(1500);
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
        m_Program = qEnvironmentVariable("KX_APP");
        QVERIFY2(QFileInfo(m_Program).isExecutable(), qPrintable(m_Program));
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
        m_Shots = qEnvironmentVariable("KX_BINARY_DIR", QDir::tempPath()) + "/e2e";
        QDir().mkpath(m_Shots);
    }

    // Start, screenshot, a second start, then exit through the exit tab.
    void startSecondInstanceAndExit()
    {
        QProcess app;
        StartProgram(app);

        const QImage shot = Screenshot("main-window.png");
        QCOMPARE(shot.size(), QSize(1280, 800));
        // The dark tab bar on the left, the screen on the right.
        QCOMPARE(QColor(shot.pixel(3, 400)), QColor(65, 65, 65));
        QVERIFY(QColor(shot.pixel(640, 400)) != QColor(65, 65, 65));
        // Six tab icons: groups of light rows in the bar, 20 px apart at least.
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
        QCOMPARE(icons, 6);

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
        // The first instance keeps logging (its camera check writes a trace
        // line every 1.5 s), so its lines may fall between the second's.
        QStringList lines = LogLines();
        const int secondStart = lines.lastIndexOf(QRegularExpression(".*KX-M9 Viewer Startup!!.*"));
        QVERIFY(secondStart > 0);
        QCOMPARE(lines.mid(secondStart + 1)
                     .filter("    INFO  - AlreadyExists Application!! (int qMain(int, char**))")
                     .size(),
                 1);
        QCOMPARE(QFileInfo(IniPath()).lastModified(), iniTime);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), iniContent);
        ini.close();

        // Exit tab, then OK.
        QThread::msleep(20);
        Click(EXIT_TAB_X, EXIT_TAB_Y);
        QThread::msleep(800);
        const QImage question = Screenshot("exit-question.png");
        QVERIFY(!question.isNull());
        Click(EXIT_OK_X, EXIT_OK_Y);
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        lines = LogLines();
        const QRegularExpression startup(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}     INFO  - KX-M9 Viewer Startup!! -{56} "
            "\\(int qMain\\(int, char\\*\\*\\)\\)\\tTID=0x[0-9a-f]+$");
        QVERIFY2(lines.first().contains(startup), qPrintable(lines.first()));
        const int finished = lines.indexOf(QRegularExpression(".*KX-M9 Viewer Finished \\(0\\) \\(int qMain.*"));
        QVERIFY(finished > 0);
        QVERIFY(lines.indexOf(QRegularExpression(".*\\[OP\\] ID =0 enbtn = 256.*")) < finished);
        QVERIFY(lines.indexOf(QRegularExpression(".*Delete m_pTcpSocket.*")) > finished);

        // Written back at exit with every registered key.
        QVERIFY(QFileInfo(IniPath()).lastModified() >= iniTime);
        QSettings settings(IniPath(), QSettings::IniFormat);
        QCOMPARE(settings.allKeys().size(), 28);
        QCOMPARE(settings.value("ConnectSetting/Connection1Password").toString(), QString());
        QCOMPARE(settings.value("Common/Applaction_Data_Directory").toString(),
                 KxTestEnvironment::Home() + "/Pictures/KXM9Viewer");
    }

    void secondRunAppendsToLog()
    {
        const int before = LogLines().size();
        QProcess app;
        StartProgram(app);
        Click(EXIT_TAB_X, EXIT_TAB_Y);
        QThread::msleep(800);
        Click(EXIT_OK_X, EXIT_OK_Y);
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitCode(), 0);
        const QStringList lines = LogLines();
        QVERIFY(lines.size() > before);
        QCOMPARE(lines.filter("KX-M9 Viewer Startup!!").size(), 3);
        QCOMPARE(lines.filter("KX-M9 Viewer Finished (0)").size(), 2);
    }
};

KX_TEST_GUILESS_MAIN(TestStartup)
#include "tst_Startup.moc"
