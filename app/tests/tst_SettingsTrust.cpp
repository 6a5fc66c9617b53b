// Another local user edits settings that a umask of 002 left writable by a
// shared group: connection 1 now points at their own host. The program must
// not send the log-in there, must say so on the screen and in the log, and
// must make the folder and file the user's own; the log-in goes only once
// the operator confirms the connection in the connection settings. The
// attacker is a second account (setpriv) when the test runs as root; their
// listener is a simulated unit on 127.0.0.227.
#include "app/CMMainFormWidget.h"
#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "screens/settings/ConnectSetting.h"
#include "screens/settings/ConnectTest.h"
#include "sim/CMSimUnit.h"
#include "app/tests/StoredPasswordTest.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestEnvironment.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMMessageDialog.h"
#include "ui/CMPopupMessage.h"
#include "ui/tests/UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr uid_t ATTACKER_UID = 65534;  // nobody
constexpr gid_t SHARED_GID = 100;      // users: the group both share
const QString ATTACKER_ADDRESS = QStringLiteral("127.0.0.227");
const QByteArray PLANTED = QByteArrayLiteral("planted-pw");

mode_t ModeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}

class TestSettingsTrust : public QObject
{
    Q_OBJECT

private:
    KxFakeSecretState m_Store;
    std::unique_ptr<CMSimUnit> m_Unit;
    std::unique_ptr<CMMainFormWidget> m_Window;
    QString m_DataDir;
    QString m_SettingDir;
    QString m_Ini;
    qint64 m_iLogStart = 0;

    static bool AsRoot() { return ::geteuid() == 0; }

    // The attacker rewrites the file in place, as the group allows. Without
    // root there is no second account: the file is then open to others.
    bool AttackerWrites(const QByteArray& content)
    {
        if (!AsRoot()) {
            QFile file(m_Ini);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
        }
        QProcess attacker;
        attacker.start("setpriv", {QStringLiteral("--reuid=%1").arg(ATTACKER_UID),
                                   QStringLiteral("--regid=%1").arg(SHARED_GID), "--clear-groups", "--", "/bin/sh",
                                   "-c", "cat > \"$0\"", m_Ini});
        attacker.write(content);
        attacker.closeWriteChannel();
        return attacker.waitForFinished(KX_AWAIT_MSEC) && attacker.exitCode() == 0;
    }

    // The question Connect Test asks before it sends a stored password, or null.
    CMMessageDialog* Question() const
    {
        auto* question = m_Window->findChild<CMMessageDialog*>(QStringLiteral("TestQuestion"));
        return question != nullptr && question->isVisible() ? question : nullptr;
    }

    // The run's window, over the settings read by init.
    void ShowWindow()
    {
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1104, 768);
        m_Window->Initialize();
        m_Window->MainWidget()->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, 60000, 40, 1500);
    }

    // A new start on the settings as the run before left them.
    void Restart()
    {
        m_Window.reset();
        CMStatusManager* status = CMStatusManager::GetInstance();
        QTRY_COMPARE_WITH_TIMEOUT(ModeOf(m_Ini), mode_t(0600), KX_AWAIT_MSEC);
        status->SaveData();
        status->AplSetting()->Initialize();
        status->InitData();
        QTRY_VERIFY_WITH_TIMEOUT(!status->IsSecretPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
    }

    ConnectSetting* OpenConnectSetting()
    {
        ConnectSetting* settings = m_Window->ConnectSettingWidget();
        m_Window->show();
        emit m_Window->MainWidget()->changedFormEvent(WIDGET_CONNECT_SETTING);
        if (!QTest::qWaitFor([&]() { return m_Window->CurrentScreen() == settings; }, KX_AWAIT_MSEC)) {
            return nullptr;
        }
        return settings;
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        UiTest::ApplyDesignScreen();
        CMSecretStore::SetBackendFactory([this](const QString&) { return new KxFakeSecretBackend(&m_Store); }, 60000);
        // An earlier run under umask 002 left the folders and the file
        // writable by the group.
        ::umask(002);
        const QString home = KxTestEnvironment::Home();
        m_DataDir = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
        m_SettingDir = m_DataDir + "/Setting";
        m_Ini = m_SettingDir + "/KXM9Viewer.ini";
        QVERIFY(QFile::setPermissions(home, QFileDevice::Permissions(0x7755)));
    }

    // Each function starts a run of its own on the attacker's file: a
    // failure in one leaves the next to start clean.
    void init()
    {
        m_Window.reset();
        m_Unit.reset();
        // Nothing of the run before is written after this point.
        CMStatusManager* status = CMStatusManager::GetInstance();
        status->AplSetting()->Sync();
        {
            // The real password is in the user's secret store, as an older
            // version saved it.
            QMutexLocker lock(&m_Store.mutex);
            m_Store.entries.clear();
            m_Store.writes.clear();
            m_Store.entries.insert(STATUS_CONNECTION1_PASSWORD, QStringLiteral("Zecret 1"));
        }
        QVERIFY(QDir().mkpath(m_SettingDir));
        QFile::remove(m_Ini);
        QFile ini(m_Ini);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[ConnectSetting]\nSelect_Connect_No=1\nConnection1IPAddress=127.0.0.1\n"
                  "Connection1UserID=user\nConnection1Password=\n");
        ini.close();
        for (const QString& folder : {m_DataDir, m_SettingDir}) {
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), AsRoot() ? 0775 : 0777), 0);
            if (AsRoot()) {
                QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, SHARED_GID), 0);
            }
        }
        QCOMPARE(ModeOf(m_Ini), mode_t(0664));
        if (AsRoot()) {
            QCOMPARE(::chown(QFile::encodeName(m_Ini).constData(), 0, SHARED_GID), 0);
        } else {
            QCOMPARE(::chmod(QFile::encodeName(m_Ini).constData(), 0666), 0);
        }
        // One function's attacker also puts a password of their own there.
        const QByteArray planted =
            QByteArray(QTest::currentTestFunction()) == "plantedPasswordReplacesNothing" ? PLANTED : "";
        QVERIFY(AttackerWrites("[ConnectSetting]\nSelect_Connect_No=1\nConnection1IPAddress=" +
                               ATTACKER_ADDRESS.toLatin1() + "\nConnection1UserID=user\nConnection1Password=" +
                               planted + "\n"));
        QVERIFY(Contents(m_Ini).contains(ATTACKER_ADDRESS.toLatin1()));

        CMSimUnitConfig config;
        config.address = QHostAddress(ATTACKER_ADDRESS);
        config.strUserID = QStringLiteral("user");
        config.strPassword = QStringLiteral("Zecret 1");
        config.iUdpPort = 12327;
        config.bLiveOnLogin = false;
        m_Unit.reset(new CMSimUnit(config));
        QVERIFY2(m_Unit->Start(), qPrintable(m_Unit->ErrorString()));

        m_iLogStart = QFile(LogFilePath()).size();
        status->AplSetting()->Initialize();
        status->InitData();
        QTRY_VERIFY_WITH_TIMEOUT(!status->IsSecretPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
    }

    void cleanup()
    {
        m_Window.reset();
        m_Unit.reset();
        // ~/.local/share as the test found it.
        const QString dataHome = KxTestEnvironment::Home() + "/.local/share";
        if (AsRoot()) {
            QCOMPARE(::chown(QFile::encodeName(dataHome).constData(), 0, 0), 0);
        }
        QCOMPARE(::chmod(QFile::encodeName(dataHome).constData(), 0755), 0);
    }

    void cleanupTestCase()
    {
        m_Window.reset();
        m_Unit.reset();
    }

    void writableSettingsSendNoLogin()
    {
        CMVemraAplSetting* setting = CMStatusManager::GetInstance()->AplSetting();
        QVERIFY2(!setting->TrustProblem().isEmpty(), "a settings file that another user can write was trusted");
        QVERIFY2(!setting->IsAddressConfirmed(1), "connection 1 of an untrusted settings file counts as confirmed");
        ShowWindow();
        CMMainWidget* screen = m_Window->MainWidget();

        // Whichever comes first: the screen's refusal, or a connection to the
        // attacker's host (a log-in that went there).
        const QString refusal = QStringLiteral("Settings file not trusted: confirm the connection in Connect Setting");
        QTRY_VERIFY_WITH_TIMEOUT(screen->PopupMessage()->text() == refusal || m_Unit->Connections() > 0,
                                 KX_AWAIT_MSEC);
        QVERIFY2(m_Unit->Connections() == 0,
                 qPrintable(QStringLiteral("the program connected to the address of an untrusted settings file; "
                                           "log-ins received there: %1")
                                .arg(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size())));
        QCOMPARE(screen->PopupMessage()->text(), refusal);
        // Many tries later, nothing has reached the attacker's host.
        QVERIFY(KxRunTimersDueWithin(40 * 10));
        QVERIFY(screen->PopupMessage()->text().startsWith("Settings file not trusted"));
        QCOMPARE(m_Unit->Connections(), 0);
        QVERIFY(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());
        m_Window->show();
        const QString shots = qEnvironmentVariable("KX_BINARY_DIR") + "/settings-render";
        QDir().mkpath(shots);
        QVERIFY(m_Window->grab().save(shots + "/live-view-untrusted.png"));

        const QString text = QString::fromUtf8(KxLogSince(m_iLogStart));
        const QString why = AsRoot() ? QStringLiteral("the file's group (gid %1) can write to it").arg(SHARED_GID)
                                     : QStringLiteral("others can write to the file");
        QVERIFY2(text.contains("ERROR - Settings file not trusted: [" + QFileInfo(m_Ini).canonicalFilePath() +
                               "]: " + why),
                 qPrintable(text));
        QCOMPARE(text.count("Log-in not sent: connection 1 comes from a settings file that was not trusted"), 1);
        QVERIFY(!text.contains("Zecret"));

        // Its own again, whatever the umask.
        QTRY_COMPARE_WITH_TIMEOUT(ModeOf(m_Ini), mode_t(0600), KX_AWAIT_MSEC);
        QCOMPARE(ModeOf(m_DataDir), mode_t(0700));
        QCOMPARE(ModeOf(m_SettingDir), mode_t(0700));
    }

    void operatorConfirmsTheConnection()
    {
        ShowWindow();
        ConnectSetting* settings = OpenConnectSetting();
        QVERIFY(settings != nullptr);
        auto* caption = settings->findChild<QLabel*>("lblIP1");
        QVERIFY(caption != nullptr);
        QCOMPARE(caption->text(), ConnectSetting::UNTRUSTED_NOTE);
        QVERIFY(m_Window->grab().save(qEnvironmentVariable("KX_BINARY_DIR") +
                                      "/settings-render/connect-setting-untrusted.png"));
        // The whole note is shown.
        QVERIFY2(caption->width() >= caption->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 < %2").arg(caption->width()).arg(caption->sizeHint().width())));
        settings->findChild<QPushButton*>("btnConnection1")->click();
        QVERIFY(caption->text() != ConnectSetting::UNTRUSTED_NOTE);
        QVERIFY(CMStatusManager::GetInstance()->AplSetting()->IsAddressConfirmed(1));
        emit settings->changedFormEvent(WIDGET_MAIN);

        // Confirmed by the operator: the next try logs in there.
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->IsLoggedIn(), KX_AWAIT_MSEC);
    }

    // The other user put a password of their own beside the unit's address.
    // The operator confirms the address: the password in the secret store
    // stands, the file's is dropped with a warning, and the log-in carries
    // the stored one.
    void plantedPasswordReplacesNothing()
    {
        CMStatusManager* status = CMStatusManager::GetInstance();
        ShowWindow();
        ConnectSetting* settings = OpenConnectSetting();
        QVERIFY(settings != nullptr);
        settings->findChild<QPushButton*>("btnConnection1")->click();
        QVERIFY(status->AplSetting()->IsAddressConfirmed(1));
        // The entry (an older one, unbound) is saved again: the first write decides.
        QTRY_VERIFY_WITH_TIMEOUT(StoredPasswordTest::StoredEntry(m_Store) != "Zecret 1", KX_AWAIT_MSEC);
        QVERIFY2(StoredPasswordTest::StoredEntry(m_Store) == StoredPasswordTest::BoundEntry(ATTACKER_ADDRESS, "Zecret 1"),
                 "the password planted in the settings file replaced the one in the secret store");
        QCOMPARE(status->GetValue(STATUS_CONNECTION1_PASSWORD).toString(), QStringLiteral("Zecret 1"));
        QCOMPARE(settings->findChild<QLineEdit*>("txtPassword1")->text(), QStringLiteral("Zecret 1"));
        emit settings->changedFormEvent(WIDGET_MAIN);
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->IsLoggedIn(), KX_AWAIT_MSEC);

        const QString text = QString::fromUtf8(KxLogSince(m_iLogStart));
        QVERIFY2(text.contains("WARN  - Password of connection 1 in the untrusted settings file dropped: the one in "
                               "the secret store stands"),
                 qPrintable(text));
        QVERIFY(!text.contains(PLANTED));
        status->AplSetting()->Sync();
        QVERIFY2(!Contents(m_Ini).contains(PLANTED), Contents(m_Ini).constData());
    }

    // Another program left ~/.local/share open to the shared group: every
    // start distrusts the file. The connection settings name that folder
    // and the command that closes it; a connection the operator confirmed
    // logs in at the next start all the same.
    void confirmationLastsWhileTheDataHomeIsOpen()
    {
        const QString dataHome = KxTestEnvironment::Home() + "/.local/share";
        if (AsRoot()) {
            QCOMPARE(::chown(QFile::encodeName(dataHome).constData(), 0, SHARED_GID), 0);
            QCOMPARE(::chmod(QFile::encodeName(dataHome).constData(), 0775), 0);
        } else {
            QCOMPARE(::chmod(QFile::encodeName(dataHome).constData(), 0777), 0);
        }
        CMStatusManager* status = CMStatusManager::GetInstance();
        // A start after the one that made the file and its folders the
        // user's own again: only ~/.local/share is at fault now.
        Restart();
        QCOMPARE(status->AplSetting()->TrustFolder(), QFileInfo(dataHome).canonicalFilePath());
        ShowWindow();
        ConnectSetting* settings = OpenConnectSetting();
        QVERIFY(settings != nullptr);
        auto* guide = settings->findChild<QLabel*>("lblFolderGuide");
        QVERIFY(guide != nullptr);
        const QString command = AsRoot() ? "chmod g-w ~/.local/share" : "chmod go-w ~/.local/share";
        QTRY_VERIFY_WITH_TIMEOUT(guide->isVisible(), KX_AWAIT_MSEC);
        QCOMPARE(guide->text(), ConnectSetting::FOLDER_OPEN_GUIDE.arg("~/.local/share", command));
        // Laid out under the title, whole.
        auto* header = settings->findChild<QWidget*>("widgetHeader");
        QVERIFY(header != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(guide->geometry().top() >= header->geometry().bottom() &&
                                     guide->height() >= guide->heightForWidth(guide->width()),
                                 KX_AWAIT_MSEC);
        QVERIFY(m_Window->grab().save(qEnvironmentVariable("KX_BINARY_DIR") +
                                      "/settings-render/connect-setting-folder-open.png"));
        settings->findChild<QPushButton*>("btnConnection1")->click();
        QVERIFY(status->AplSetting()->IsAddressConfirmed(1));
        QTRY_COMPARE_WITH_TIMEOUT(StoredPasswordTest::StoredEntry(m_Store),
                                  StoredPasswordTest::BoundEntry(ATTACKER_ADDRESS, "Zecret 1"), KX_AWAIT_MSEC);

        // The next start, nothing changed: the log-in goes out.
        Restart();
        QVERIFY(!status->AplSetting()->TrustProblem().isEmpty());
        QVERIFY2(status->AplSetting()->IsAddressConfirmed(1), "the confirmed connection is unconfirmed again");
        ShowWindow();
        m_Window->show();
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->IsLoggedIn(), KX_AWAIT_MSEC);
    }

    // Connect Test on the unconfirmed connection would send the stored
    // password to the address the other user put there: the operator is
    // asked first, and Cancel sends nothing.
    void connectTestAsksBeforeSending()
    {
        ShowWindow();
        ConnectSetting* settings = OpenConnectSetting();
        QVERIFY(settings != nullptr);
        CMVemraAplSetting* store = CMStatusManager::GetInstance()->AplSetting();
        // Only the distrust flags it: the stored password names no address.
        QCOMPARE(store->PasswordSavedElsewhere(1), QString());
        settings->GetConnectTest()->SetDurations(1, KX_AWAIT_MSEC, KX_AWAIT_MSEC);
        settings->findChild<QPushButton*>("btnConnectTest1")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Question() != nullptr || m_Unit->Connections() > 0, KX_AWAIT_MSEC);
        QVERIFY2(m_Unit->Connections() == 0,
                 qPrintable(QStringLiteral("Connect Test sent the stored password of an unconfirmed connection of "
                                           "an untrusted settings file to [%1] without asking; log-ins received "
                                           "there: %2")
                                .arg(ATTACKER_ADDRESS)
                                .arg(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size())));
        QVERIFY(Question() != nullptr);
        auto* cancel = Question()->findChild<QPushButton*>("m_btnCancel");
        QVERIFY(cancel != nullptr);
        cancel->click();
        QTRY_VERIFY_WITH_TIMEOUT(Question() == nullptr, KX_AWAIT_MSEC);
        QVERIFY(!settings->GetConnectTest()->isVisible());
        QCOMPARE(m_Unit->Connections(), 0);
        QVERIFY(!store->IsAddressConfirmed(1));
    }
};

KX_TEST_MAIN(TestSettingsTrust)
#include "tst_SettingsTrust.moc"
