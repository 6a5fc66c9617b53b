#include "core/CMLog.h"
#include "core/CMSecretStore.h"
#include "core/CMSettingsWriter.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// A settings file that cannot be read, parsed or written: nothing it holds is
// lost, and the log says what happened, once.
class TestCMSettingsFile : public QObject
{
    Q_OBJECT

private:
    static constexpr uid_t NOBODY = 65534;

    static QString SettingDir()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting";
    }
    static QString IniPath() { return SettingDir() + "/KXM9Viewer.ini"; }
    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static bool WriteFile(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
    }
    static QString ReadLog() { return QString::fromUtf8(ReadFile(LogFilePath())); }
    static std::unique_ptr<CMStatusManager> StartStore()
    {
        std::unique_ptr<CMStatusManager> store(new CMStatusManager());
        store->InitData();
        return store;
    }
    // A run: start, a typed address and password, save at exit.
    static void RunOnce()
    {
        auto store = StartStore();
        QCOMPARE(store->GetValue(STATUS_CONNECTION1_IP_ADDRESS).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(store->GetValue(STATUS_SELECT_CONNECT_NO).toInt(), 0);
        store->SetValue(STATUS_CONNECTION1_IP_ADDRESS, QStringLiteral("10.9.9.9"), false);
        store->SetValue(STATUS_CONNECTION1_PASSWORD, QStringLiteral("typed-pw"), false);
        store->SaveData();
    }
    static const QByteArray& Held()
    {
        // What an earlier run left: the only copy of a password among it.
        static const QByteArray held = "[ConnectSetting]\nConnection1IPAddress=10.1.2.3\nSelect_Connect_No=1\n"
                                       "Connection1Password=only-copy\n";
        return held;
    }

private slots:
    void init()
    {
        QDir(SettingDir()).removeRecursively();
        QFile::remove(SettingDir());
        QDir().mkpath(SettingDir());
    }

    // Qt reports a section header without its end as a format error.
    void unparsableFileIsMovedAside()
    {
        const QByteArray content = Held() + "[Broken\nx=1\n";
        QVERIFY(WriteFile(IniPath(), content));
        // An earlier backup is kept as well.
        QVERIFY(WriteFile(IniPath() + ".unreadable", "earlier"));
        RunOnce();
        QCOMPARE(ReadFile(IniPath() + ".unreadable1"), content);
        QCOMPARE(ReadFile(IniPath() + ".unreadable"), QByteArray("earlier"));
        QVERIFY(ReadLog().contains("ERROR - Settings file cannot be parsed [" + IniPath() + "]: moved aside to [" +
                                   IniPath() + ".unreadable1], this run starts from the defaults"));
        // The new file holds this run's values.
        QSettings ini(IniPath(), QSettings::IniFormat);
        QCOMPARE(ini.status(), QSettings::NoError);
        QCOMPARE(ini.value("ConnectSetting/Connection1IPAddress").toString(), QStringLiteral("10.9.9.9"));
    }

    // A folder where the file should be cannot be read as one.
    void folderInPlaceOfTheFileIsMovedAside()
    {
        QVERIFY(QDir().mkpath(IniPath()));
        QVERIFY(WriteFile(IniPath() + "/inside", Held()));
        RunOnce();
        QCOMPARE(ReadFile(IniPath() + ".unreadable/inside"), Held());
        QVERIFY(ReadLog().contains("ERROR - Settings file cannot be read [" + IniPath() + "]: moved aside to [" +
                                   IniPath() + ".unreadable]"));
        QVERIFY(QFileInfo(IniPath()).isFile());
    }

    // Refused before it is parsed: a file far larger than any settings file
    // this program writes, and a pipe, whose read would block.
    void fileRefusedBeforeParsing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("too large") << "large"
                                   << QStringLiteral("is larger than %1 bytes")
                                          .arg(CMVemraAplSetting::MAX_SETTINGS_FILE_BYTES);
        QTest::newRow("pipe") << "fifo" << "is not a regular file";
    }

    void fileRefusedBeforeParsing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        if (kind == "large") {
            // Well formed: only its size stands against it.
            QByteArray content = Held() + "[Padding]\n";
            const QByteArray line = "p=" + QByteArray(1000, 'x') + "\n";
            while (content.size() <= CMVemraAplSetting::MAX_SETTINGS_FILE_BYTES) {
                content += line;
            }
            QVERIFY(WriteFile(IniPath(), content));
        } else {
            QCOMPARE(::mkfifo(qPrintable(IniPath()), 0600), 0);
        }
        const qint64 size = QFileInfo(IniPath()).size();
        RunOnce();
        const QString backup = IniPath() + ".unreadable";
        QCOMPARE(QFileInfo(backup).size(), size);
        if (kind == "fifo") {
            QVERIFY(QFileInfo(backup).isSymLink() || !QFileInfo(backup).isFile());
        }
        QVERIFY2(ReadLog().contains("ERROR - Settings file " + problem + " [" + IniPath() + "]: moved aside to [" +
                                    backup + "], this run starts from the defaults"),
                 qPrintable(problem));
        QSettings ini(IniPath(), QSettings::IniFormat);
        QCOMPARE(ini.status(), QSettings::NoError);
        QCOMPARE(ini.value("ConnectSetting/Connection1IPAddress").toString(), QStringLiteral("10.9.9.9"));
        QFile::remove(backup);
    }

    // A file this user cannot read, in a folder it may or may not change.
    // As root every file is readable, so the run is made by an unprivileged
    // user (nobody), the folders being prepared here.
    void unreadableFile_data()
    {
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<QString>("logged");
        QTest::newRow("fixed folder") << false
                                      << "]: kept untouched, this run uses the defaults and saves no settings";
        QTest::newRow("writable folder") << true << "]: moved aside to [";
    }

    void unreadableFile()
    {
        QFETCH(bool, folderWritable);
        QFETCH(QString, logged);
        QTemporaryDir data(QDir::tempPath() + "/kx-settings-data-XXXXXX");
        QVERIFY(data.isValid());
        const QString appDir = data.path() + "/" + QCoreApplication::applicationName();
        const QString settingDir = appDir + "/Setting";
        const QString ini = settingDir + "/KXM9Viewer.ini";
        QVERIFY(QDir().mkpath(settingDir));
        QVERIFY(WriteFile(ini, Held()));
        const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        const auto enter = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                           QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                           QFileDevice::ExeOther;
        // Not writable even by its owner, which the child is when not run as root.
        const auto fixed = enter & ~QFileDevice::Permissions(QFileDevice::WriteOwner);
        QVERIFY(QFile::setPermissions(data.path(), enter));
        QVERIFY(QFile::setPermissions(appDir, all));  // the log folder goes here
        // Writable again before the temporary folder is removed.
        const auto restore = qScopeGuard([&settingDir, enter] { QFile::setPermissions(settingDir, enter); });
        QVERIFY(QFile::setPermissions(settingDir, folderWritable ? all : fixed));
        QVERIFY(QFile::setPermissions(ini, QFileDevice::Permissions()));
        if (geteuid() == 0) {
            // Its own file, which it could make readable again.
            QCOMPARE(::chown(qPrintable(ini), NOBODY, NOBODY), 0);
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KX_SETTINGS_CHILD_DATA", data.path());
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList args{"unreadableFileChild", "-silent"};
        if (geteuid() == 0) {
            child.start("setpriv", QStringList{QStringLiteral("--reuid=%1").arg(NOBODY),
                                               QStringLiteral("--regid=%1").arg(NOBODY), "--clear-groups", "--",
                                               QCoreApplication::applicationFilePath()} +
                                       args);
        } else {
            child.start(QCoreApplication::applicationFilePath(), args);
        }
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        const QString kept = folderWritable ? ini + ".unreadable" : ini;
        QVERIFY(QFile::setPermissions(kept, QFileDevice::ReadOwner));
        QCOMPARE(ReadFile(kept), Held());
        const QString log = QString::fromUtf8(ReadFile(appDir + "/Log/KXM9.log"));
        QVERIFY2(log.contains("ERROR - Settings file cannot be read [" + ini + logged), qPrintable(log));
        if (folderWritable) {
            // The new file holds this run's values.
            QSettings fresh(ini, QSettings::IniFormat);
            QCOMPARE(fresh.value("ConnectSetting/Connection1IPAddress").toString(), QStringLiteral("10.9.9.9"));
        }
    }

    // The run of unreadableFile, as the user that cannot read the file.
    void unreadableFileChild()
    {
        const QString data = qEnvironmentVariable("KX_SETTINGS_CHILD_DATA");
        if (data.isEmpty()) {
            QSKIP("run by unreadableFile");
        }
        qputenv("XDG_DATA_HOME", data.toLocal8Bit());
        // The file names' shared status store writes the same file once at
        // its start, soon after: settled first, as in the program, where it
        // is the only one.
        const CMSettingsWriter* shared = CMStatusManager::GetInstance()->AplSetting()->Writer();
        QTRY_VERIFY_WITH_TIMEOUT(shared == nullptr || shared->WritesDone() > 0, KX_AWAIT_MSEC);
        RunOnce();
    }

    // A settings folder that cannot be made: every write fails, one line
    // says so, and nothing claims the passwords are kept.
    void unwritableFileIsReportedOnce()
    {
        const int logBefore = ReadLog().size();
        QDir(SettingDir()).removeRecursively();
        QVERIFY(WriteFile(SettingDir(), "a file, not a folder"));
        {
            auto store = StartStore();
            store->SetValue(STATUS_CONNECTION2_PASSWORD, QStringLiteral("typed-pw"), false);
            store->SaveData();
            store->SetValue(STATUS_CONNECTION2_NAME, QStringLiteral("Lab"), false);
            store->SaveData();
        }
        const QString log = ReadLog().mid(logBefore);
        QCOMPARE(log.count("ERROR - settings file not written [" + IniPath() + "]"), 1);
        QVERIFY(!log.contains("readable by this user only"));
        if (!qEnvironmentVariableIsSet("KX_SECRET_STORE_EXPECTED")) {
            QCOMPARE(log.count("No secret store answers and the settings file is not written: passwords are not "
                               "kept after exit"),
                     1);
        }
        QFile::remove(SettingDir());
    }

    // Each write of the file is reported once: the late notice of the write
    // at start, which the start waited for and reported, must not speak for
    // the later write that was to keep the passwords and failed.
    void eachWriteIsReportedOnce()
    {
        KxFakeSecretState state;
        QSemaphore writeGate;
        state.pWriteGate = &writeGate;
        CMSecretStore::SetBackendFactory([&state](const QString&) { return new KxFakeSecretBackend(&state); });
        auto restore = qScopeGuard([]() { CMSecretStore::SetBackendFactory(nullptr); });
        const int logBefore = ReadLog().size();
        {
            CMVemraAplSetting setting;
            // The store takes the password at last, so that its worker can go.
            auto answer = qScopeGuard([&writeGate]() { writeGate.release(); });
            // The write at start, waited for without handling its notice.
            QVERIFY(setting.Writer()->Flush(KX_AWAIT_MSEC));
            const int started = setting.Writer()->WritesDone();
            QVERIFY(started >= 1);
            setting.Writer()->SetFailWrites(true);
            // The store takes nothing in time: the password stays in the
            // file, whose next write (the exit's) fails. No event is handled
            // in between.
            setting.SetValue(STATUS_CONNECTION1_PASSWORD, QStringLiteral("typed-pw"));
            QVERIFY(setting.FlushSecrets());
            QVERIFY(setting.SecretsInIniFile());
            setting.Sync();
            QTRY_VERIFY_WITH_TIMEOUT(ReadLog().mid(logBefore).contains("settings file not written"), KX_AWAIT_MSEC);
            QCOMPARE(setting.Writer()->WritesDone(), started + 1);
        }
        // The write let through at the end reaches the fake store before its
        // state goes.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&state] {
                QMutexLocker lock(&state.mutex);
                // As written by hand: saved for connection 1's address.
                return state.entries.value(STATUS_CONNECTION1_PASSWORD) ==
                       QLatin1String("kxm9viewer-address:127.0.0.1\ntyped-pw");
            }(),
            KX_AWAIT_MSEC);
        const QString log = ReadLog().mid(logBefore);
        QVERIFY2(!log.contains("passwords stay in the settings file"), qPrintable(log));
        QCOMPARE(log.count("No secret store answers and the settings file is not written: passwords are not kept "
                           "after exit"),
                 1);
    }
};

KX_TEST_GUILESS_MAIN(TestCMSettingsFile)
#include "tst_CMSettingsFile.moc"
