// Another local user who shares the user's group, as under a umask of 002
// with a shared primary group (gid 100). When the test runs as root the
// other user is a second account (setpriv); without root, files open to
// everyone stand in for files open to the group.
#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMNewFile.h"
#include "core/CMPrivateFolder.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr uid_t OTHER_UID = 65534;  // nobody
constexpr gid_t SHARED_GID = 100;   // users: the group both share
const QString PLANTED_ADDRESS = QStringLiteral("127.0.0.227");

mode_t ModeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

bool AsRoot()
{
    return ::geteuid() == 0;
}

// What the log got from byte offset on.
QString LogSince(qint64 offset)
{
    QFile file(LogFilePath());
    return file.open(QIODevice::ReadOnly) && file.seek(offset) ? QString::fromUtf8(file.readAll()) : QString();
}
}

class TestSharedGroup : public QObject
{
    Q_OBJECT

private:
    KxFakeSecretState m_Store;

    static QString DataDir() { return QStandardPaths::writableLocation(QStandardPaths::DataLocation); }
    static QString SettingDir() { return DataDir() + "/Setting"; }
    static QString IniPath() { return SettingDir() + "/KXM9Viewer.ini"; }
    static QString PicturesDir()
    {
        return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/" + DEF_IMAGE_FOLDER_NAME;
    }

    static std::unique_ptr<CMStatusManager> Start()
    {
        std::unique_ptr<CMStatusManager> store(new CMStatusManager());
        store->InitData();
        // Every read answered (a caller that goes on finds the state settled).
        const bool answered = QTest::qWaitFor(
            [&store]() {
                return !store->IsSecretPending(STATUS_CONNECTION1_PASSWORD) &&
                       !store->IsSecretPending(STATUS_CONNECTION2_PASSWORD) &&
                       !store->IsSecretPending(STATUS_CONNECTION3_PASSWORD);
            },
            KX_AWAIT_MSEC);
        if (!answered) {
            qWarning("the secret store did not answer");
        }
        return store;
    }

    QStringList StoreWrites()
    {
        QMutexLocker lock(&m_Store.mutex);
        return m_Store.writes;
    }

    QString StoreEntry()
    {
        QMutexLocker lock(&m_Store.mutex);
        return m_Store.entries.value(STATUS_CONNECTION1_PASSWORD);
    }

    static QString DataHome() { return QDir::homePath() + "/.local/share"; }

    // Runs a shell command as the other user, with arg as its $0.
    static bool OtherUserRuns(const QString& command, const QString& arg)
    {
        QProcess other;
        if (AsRoot()) {
            other.start("setpriv", {QStringLiteral("--reuid=%1").arg(OTHER_UID),
                                    QStringLiteral("--regid=%1").arg(SHARED_GID), "--clear-groups", "--",
                                    "/bin/sh", "-c", command, arg});
        } else {
            other.start("/bin/sh", {"-c", command, arg});
        }
        const bool done =
            other.waitForFinished(-1) && other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0;
        if (!done) {
            qWarning().noquote() << "the other user's command failed:" << other.readAllStandardError();
        }
        return done;
    }

    // The other user rewrites the file in place, as the group allows.
    static bool OtherUserWrites(const QString& path, const QByteArray& content)
    {
        if (!AsRoot()) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
        }
        QProcess other;
        other.start("setpriv", {QStringLiteral("--reuid=%1").arg(OTHER_UID),
                                QStringLiteral("--regid=%1").arg(SHARED_GID),
                                "--clear-groups", "--", "/bin/sh", "-c", "cat > \"$0\"", path});
        other.write(content);
        other.closeWriteChannel();
        return other.waitForFinished(-1) && other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0;
    }

    // Folders and file as a run under umask 002 left them: the group can
    // write them all (everyone can, without root).
    static void OpenToTheGroup()
    {
        for (const QString& path : {DataDir(), SettingDir(), IniPath()}) {
            const bool folder = QFileInfo(path).isDir();
            if (AsRoot()) {
                QCOMPARE(::chown(QFile::encodeName(path).constData(), 0, SHARED_GID), 0);
                QCOMPARE(::chmod(QFile::encodeName(path).constData(), folder ? 0775 : 0664), 0);
            } else {
                QCOMPARE(::chmod(QFile::encodeName(path).constData(), folder ? 0777 : 0666), 0);
            }
        }
    }

private slots:
    void initTestCase()
    {
        CMSecretStore::SetBackendFactory([this](const QString&) { return new KxFakeSecretBackend(&m_Store); },
                                         KX_AWAIT_MSEC);
    }

    void cleanupTestCase() { CMSecretStore::SetBackendFactory(nullptr); }

    // The first start finds the file open to the group and sends nothing;
    // its own write makes the file the user's again. The starts after it
    // must still not trust what the other user put there: the older
    // password (saved without an address) is not bound to the planted
    // address, and a planted password does not go into the store, until
    // the operator confirms the connection. Only that clears the distrust,
    // one connection at a time.
    void distrustLastsUntilTheOperatorConfirms()
    {
        // The password as an older version saved it: no address.
        {
            QMutexLocker lock(&m_Store.mutex);
            m_Store.entries.insert(STATUS_CONNECTION1_PASSWORD, QStringLiteral("Zecret 1"));
        }
        QVERIFY(QDir().mkpath(SettingDir()));
        // The other user can reach the folders, as in a home left 0755.
        for (QString folder = QDir::homePath() + "/.local/share"; folder.startsWith(QDir::homePath());
             folder = QFileInfo(folder).path()) {
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        }
        QFile ini(IniPath());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[ConnectSetting]\nSelect_Connect_No=1\nConnection1IPAddress=127.0.0.1\nConnection1Password=\n");
        ini.close();
        OpenToTheGroup();
        QVERIFY(OtherUserWrites(IniPath(), "[ConnectSetting]\nSelect_Connect_No=1\nConnection1IPAddress=" +
                                               PLANTED_ADDRESS.toLatin1() +
                                               "\nConnection1Password=\nConnection2IPAddress=127.0.0.228\n"
                                               "Connection2Password=planted-pw\n"));

        QString savedFor;
        for (int start = 1; start <= 3; ++start) {
            const qint64 offset = QFile(LogFilePath()).size();
            auto store = Start();
            CMVemraAplSetting* settings = store->AplSetting();
            QVERIFY2(!settings->TrustProblem().isEmpty(), qPrintable(QString::number(start)));
            QVERIFY(!settings->IsAddressConfirmed(1));
            QVERIFY(!settings->IsAddressConfirmed(2));
            QCOMPARE(store->GetValue(STATUS_CONNECTION1_IP_ADDRESS).toString(), PLANTED_ADDRESS);
            QVERIFY(!settings->PasswordMayGoTo(1, PLANTED_ADDRESS, &savedFor));
            QVERIFY(LogSince(offset).contains("ERROR - Settings file not trusted: "));
            if (start > 1) {
                QVERIFY2(LogSince(offset).contains("it was not trusted at an earlier start, and connections 1, 2, 3 "
                                                     "are not confirmed yet"),
                         qPrintable(LogSince(offset)));
            }
            store->SaveData();
            store.reset();
            // The user's own file again, though not trusted.
            QCOMPARE(ModeOf(IniPath()), mode_t(0600));
            QCOMPARE(ModeOf(SettingDir()), mode_t(0700));
            QVERIFY(StoreWrites().isEmpty());
            QVERIFY(!LogSince(offset).contains("bound to"));
        }

        // The operator confirms connection 1 in the connection settings.
        {
            const qint64 offset = QFile(LogFilePath()).size();
            auto store = Start();
            store->AplSetting()->ConfirmAddress(1);
            QVERIFY(LogSince(offset).contains("Connection 1 confirmed by the operator"));
            QVERIFY(LogSince(offset).contains("Password of connection 1 bound to [" + PLANTED_ADDRESS +
                                                "] by the operator"));
            store->SaveData();
        }
        QTRY_COMPARE_WITH_TIMEOUT(StoreWrites(), QStringList{STATUS_CONNECTION1_PASSWORD + "=kxm9viewer-address:" +
                                                PLANTED_ADDRESS + "\nZecret 1"}, KX_AWAIT_MSEC);
        // The next start trusts connection 1, and only it.
        auto store = Start();
        CMVemraAplSetting* settings = store->AplSetting();
        QVERIFY(settings->IsAddressConfirmed(1));
        QVERIFY2(!settings->IsAddressConfirmed(2), "confirming connection 1 confirmed connection 2");
        QVERIFY2(!settings->IsAddressConfirmed(3), "confirming connection 1 confirmed connection 3");
        QVERIFY(settings->PasswordMayGoTo(1, PLANTED_ADDRESS, &savedFor));
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("ConnectSetting/Connection2Password").toString(),
                 QStringLiteral("planted-pw"));
        store->SaveData();
        QCOMPARE(StoreWrites().size(), 1);
    }

    // Another program made ~/.local/share under umask 002, open to the
    // shared group, and it stays so: every start distrusts the settings
    // file, which a group member could swap. A connection the operator
    // confirmed still logs in at the next start while nothing has changed:
    // its password in the store, which no other user can write, is saved
    // for that address. A settings folder the other user swaps in, naming
    // their own address, forges no confirmation.
    void confirmationLastsWhileTheDataHomeIsOpen()
    {
        {
            QMutexLocker lock(&m_Store.mutex);
            m_Store.entries.clear();
            m_Store.writes.clear();
            // The password as an older version saved it: no address.
            m_Store.entries.insert(STATUS_CONNECTION1_PASSWORD, QStringLiteral("Zecret 1"));
        }
        // The log stays where it is: only the settings start afresh.
        QVERIFY(QDir(SettingDir()).removeRecursively());
        QVERIFY(QDir().mkpath(SettingDir()));
        for (QString folder = QDir::homePath() + "/.local"; folder.startsWith(QDir::homePath());
             folder = QFileInfo(folder).path()) {
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        }
        {
            QFile ini(IniPath());
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[ConnectSetting]\nSelect_Connect_No=1\nConnection1IPAddress=127.0.0.1\nConnection1Password=\n");
        }
        QVERIFY(QFile::setPermissions(IniPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        if (AsRoot()) {
            QCOMPARE(::chown(QFile::encodeName(DataHome()).constData(), 0, SHARED_GID), 0);
            QCOMPARE(::chmod(QFile::encodeName(DataHome()).constData(), 0775), 0);
        } else {
            QCOMPARE(::chmod(QFile::encodeName(DataHome()).constData(), 0777), 0);
        }
        const QString dataHome = QFileInfo(DataHome()).canonicalFilePath();
        const QString command = AsRoot() ? "chmod g-w ~/.local/share" : "chmod go-w ~/.local/share";

        QString savedFor;
        {
            const qint64 offset = QFile(LogFilePath()).size();
            auto store = Start();
            CMVemraAplSetting* settings = store->AplSetting();
            QVERIFY2(settings->TrustProblem().startsWith("[" + dataHome + "]: "), qPrintable(settings->TrustProblem()));
            QCOMPARE(settings->TrustFolder(), dataHome);
            QCOMPARE(CMPrivateFolder::CloseCommand(settings->TrustFolder(), QDir::homePath()), command);
            QVERIFY(!settings->IsAddressConfirmed(1));
            QVERIFY(!settings->PasswordMayGoTo(1, "127.0.0.1", &savedFor));
            QVERIFY2(LogSince(offset).contains("ERROR - Settings file not trusted: [" + dataHome + "]"),
                     qPrintable(LogSince(offset)));
            settings->ConfirmAddress(1);
            store->SaveData();
        }
        QTRY_COMPARE(StoreEntry(), QString("kxm9viewer-address:127.0.0.1\nZecret 1"));

        // The next start, nothing changed: still distrusted, connection 1
        // confirmed by the store, the others not.
        for (int start = 2; start <= 3; ++start) {
            const qint64 offset = QFile(LogFilePath()).size();
            auto store = Start();
            CMVemraAplSetting* settings = store->AplSetting();
            QVERIFY(!settings->TrustProblem().isEmpty());
            QVERIFY2(settings->IsAddressConfirmed(1),
                     qPrintable(QStringLiteral("start %1: the confirmed connection is unconfirmed again").arg(start)));
            QVERIFY2(!settings->IsAddressConfirmed(2),
                     qPrintable(QStringLiteral("start %1: connection 1's stored password confirmed connection 2")
                                    .arg(start)));
            QVERIFY(settings->PasswordMayGoTo(1, "127.0.0.1", &savedFor));
            QVERIFY2(LogSince(offset).contains(
                         "Connection 1 confirmed: its password in the secret store was saved for [127.0.0.1]"),
                     qPrintable(LogSince(offset)));
            store->SaveData();
        }
        QCOMPARE(StoreWrites().size(), 1);

        // The other user swaps in a settings folder of theirs, naming their
        // own address and no distrust at all.
        QCOMPARE(QFileInfo(DataDir()).path(), DataHome());
        QVERIFY(OtherUserRuns("cd \"$(dirname \"$0\")\" && n=$(basename \"$0\") && mv \"$n\" \"$n.old\" && "
                              "mkdir -p \"$n/Setting\" && "
                              "printf '[ConnectSetting]\\nSelect_Connect_No=1\\nConnection1IPAddress=" +
                              PLANTED_ADDRESS + "\\nConnection1Password=\\nConnection1PasswordInStore=true\\n' > "
                              "\"$n/Setting/KXM9Viewer.ini\"",
                              DataDir()));
        QVERIFY(QFile(IniPath()).exists());
        {
            auto store = Start();
            CMVemraAplSetting* settings = store->AplSetting();
            QCOMPARE(store->GetValue(STATUS_CONNECTION1_IP_ADDRESS).toString(), PLANTED_ADDRESS);
            QVERIFY2(!settings->IsAddressConfirmed(1), "a settings file the other user swapped in counts as confirmed");
            QVERIFY(!settings->PasswordMayGoTo(1, PLANTED_ADDRESS, &savedFor));
            QCOMPARE(savedFor, QString("127.0.0.1"));
            store->SaveData();
        }
        QCOMPARE(StoreEntry(), QString("kxm9viewer-address:127.0.0.1\nZecret 1"));
        // The user's own folder back, for the tests after this one.
        QVERIFY(QDir(DataDir()).removeRecursively());
        QVERIFY(QDir().rename(DataDir() + ".old", DataDir()));
    }

    // ~/.local/share as the test found it, whatever a function left.
    void cleanup()
    {
        if (AsRoot()) {
            QCOMPARE(::chown(QFile::encodeName(DataHome()).constData(), 0, 0), 0);
        }
        QCOMPARE(::chmod(QFile::encodeName(DataHome()).constData(), 0755), 0);
    }

    // The pictures folder that the program makes under umask 002, in a
    // group the user shares, is not writable by that group, so the saving
    // takes it; one an earlier run made so is closed again at start. Run as
    // an account whose primary group is the shared one.
    void picturesFolderUnderASharedGroup_data()
    {
        QTest::addColumn<bool>("madeBefore");
        QTest::newRow("made by this start") << false;
        QTest::newRow("made open by an earlier run") << true;
    }

    void picturesFolderUnderASharedGroup()
    {
        QFETCH(bool, madeBefore);
        if (!AsRoot()) {
            QSKIP("an account with a shared primary group needs root");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KX_SHARED_GROUP_CHILD", madeBefore ? "made-before" : "new");
        env.insert("TMPDIR", "/tmp");  // the test's own is not theirs to write
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start("setpriv", {QStringLiteral("--reuid=%1").arg(OTHER_UID),
                                QStringLiteral("--regid=%1").arg(SHARED_GID),
                                "--clear-groups", "--", QCoreApplication::applicationFilePath(),
                                "picturesFolderChild", "-silent"});
        QVERIFY(child.waitForFinished(-1));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    // The start of picturesFolderUnderASharedGroup, as that account.
    void picturesFolderChild()
    {
        const QString how = qEnvironmentVariable("KX_SHARED_GROUP_CHILD");
        if (how.isEmpty()) {
            QSKIP("run by picturesFolderUnderASharedGroup");
        }
        ::umask(002);
        QDir(PicturesDir()).removeRecursively();
        if (how == "made-before") {
            QVERIFY(QDir().mkpath(PicturesDir()));
            QCOMPARE(ModeOf(PicturesDir()), mode_t(0775));
        }
        const qint64 offset = QFile(LogFilePath()).size();
        auto store = Start();
        QCOMPARE(ModeOf(PicturesDir()) & 022, mode_t(0));
        CMNewFile file;
        QVERIFY2(file.OpenFolder(PicturesDir()), qPrintable(file.Reason()));
        QVERIFY(file.Write("picture"));
        QCOMPARE(file.Place("KX000001.jpg"), CMNewFile::PLACED);
        QCOMPARE(ModeOf(PicturesDir() + "/KX000001.jpg") & 022, mode_t(0));
        QCOMPARE(LogSince(offset).contains("was writable by its group: closed to the group's writing"),
                 how == "made-before");
        store->SaveData();
    }
};

KX_TEST_GUILESS_MAIN(TestSharedGroup)
#include "tst_SharedGroup.moc"
