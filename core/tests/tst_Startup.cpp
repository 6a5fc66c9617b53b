#include "core/CMInstanceLock.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

// Runs the real program with empty standard locations.
class TestStartup : public QObject
{
    Q_OBJECT

private:
    QString m_Program;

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

    int Run(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(m_Program, QStringList());
        if (!p.waitForFinished(60000)) {
            p.kill();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        m_Program = qEnvironmentVariable("KX_APP");
        QVERIFY2(QFileInfo(m_Program).isExecutable(), qPrintable(m_Program));
    }

    void firstStartCreatesSettingsAndLog()
    {
        QCOMPARE(Run(), 0);
        const QStringList lines = LogLines();
        QVERIFY(!lines.isEmpty());
        const QRegularExpression startup(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}     INFO  - KX-M9 Viewer Startup!! -{56} "
            "\\(int qMain\\(int, char\\*\\*\\)\\)\\tTID=0x[0-9a-f]+$");
        QVERIFY2(lines.first().contains(startup), qPrintable(lines.first()));
        const QStringList finished = lines.filter("KX-M9 Viewer Finished (0) (int qMain(int, char**))");
        QCOMPARE(finished.size(), 1);

        QSettings ini(IniPath(), QSettings::IniFormat);
        QCOMPARE(ini.allKeys().size(), 28);
        QCOMPARE(ini.value("ConnectSetting/Connection1Password").toString(), QString());
        QCOMPARE(ini.value("ConnectSetting/Connection1IPAddress").toString(), QString("127.0.0.1"));
        QCOMPARE(ini.value("Common/Applaction_Data_Directory").toString(),
                 KxTestEnvironment::Home() + "/Pictures/KXM9Viewer");
    }

    void secondRunAppendsToLog()
    {
        const int before = LogLines().size();
        QCOMPARE(Run(), 0);
        const QStringList lines = LogLines();
        QVERIFY(lines.size() > before);
        QCOMPARE(lines.filter("KX-M9 Viewer Startup!!").size(), 2);
    }

    void secondInstanceReturnsTwo()
    {
        QVERIFY(QFile::exists(IniPath()));
        const QDateTime modified = QFileInfo(IniPath()).lastModified();
        QFile ini(IniPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray content = ini.readAll();
        ini.close();
        QThread::msleep(20);

        // Hold the lock the way a running instance does.
        CMInstanceLock running("KXM9Viewer");
        QVERIFY(running.TryLock());
        QCOMPARE(Run(), 2);
        const QStringList lines = LogLines();
        QVERIFY(lines.at(lines.size() - 2).contains("KX-M9 Viewer Startup!!"));
        QVERIFY(lines.last().contains("    INFO  - AlreadyExists Application!! (int qMain(int, char**))"));
        QCOMPARE(QFileInfo(IniPath()).lastModified(), modified);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), content);
    }

    void platformVariableLeftAloneHere()
    {
        // Only a Windows build sets a default; elsewhere the variable is untouched.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QCOMPARE(Run(env), 0);
    }
};

KX_TEST_GUILESS_MAIN(TestStartup)
#include "tst_Startup.moc"
