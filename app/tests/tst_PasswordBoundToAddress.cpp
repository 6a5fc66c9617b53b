// Someone changes connection 1's address in a settings file that stays the
// user's own, so that it passes the trust check: the password in the secret
// store must not follow it. The password was saved for the unit on
// 127.0.0.236; the file then names a second unit on 127.0.0.237, which takes
// the same user ID and password and so would accept the log-in. Each "start"
// below reads the settings file again, as a new run of the program does.
#include "app/CMMainFormWidget.h"
#include "app/tests/StoredPasswordTest.h"
#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "screens/settings/ConnectSetting.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMPopupMessage.h"
#include "ui/tests/UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>

#include <memory>

namespace
{
const QString SAVED_ADDRESS = QStringLiteral("127.0.0.236");
const QString OTHER_ADDRESS = QStringLiteral("127.0.0.237");
const QString PASSWORD = QStringLiteral("Zecret 1");
const QString ELSEWHERE_MESSAGE =
    QStringLiteral("Password saved for another address: confirm the connection in Connect Setting");

QString BoundEntry(const QString& address)
{
    return StoredPasswordTest::BoundEntry(address, PASSWORD);
}
}

class TestPasswordBoundToAddress : public QObject
{
    Q_OBJECT

private:
    KxFakeSecretState m_Store;
    std::unique_ptr<CMSimUnit> m_Saved;
    std::unique_ptr<CMSimUnit> m_Other;
    std::unique_ptr<CMMainFormWidget> m_Window;
    QString m_Ini;
    QString m_Shots;

    QString StoredEntry() { return StoredPasswordTest::StoredEntry(m_Store); }

    // The settings file as the user's own editor leaves it (mode 0600, so
    // it is trusted), connection 1 at address, its password in the store.
    void WriteSettings(const QString& address)
    {
        QVERIFY(StoredPasswordTest::WriteSettings(m_Ini, address, 1));
    }

    // A new run: the window of the last one is gone, its settings are on
    // the disk, the file is changed and read again.
    void Start(const QString& address)
    {
        m_Window.reset();
        CMStatusManager* status = CMStatusManager::GetInstance();
        status->AplSetting()->Sync();
        WriteSettings(address);
        status->AplSetting()->Initialize();
        QVERIFY(status->AplSetting()->TrustProblem().isEmpty());
        status->InitData();
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1104, 768);
        m_Window->Initialize();
        m_Window->MainWidget()->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, 60000, 40, 1500);
    }

    // Whichever comes first: the screen's refusal, or a connection to the
    // other unit (the password went there); fails at once on the second.
    void AwaitRefusal()
    {
        CMMainWidget* screen = m_Window->MainWidget();
        QTRY_VERIFY_WITH_TIMEOUT(screen->PopupMessage()->text() == ELSEWHERE_MESSAGE || m_Other->Connections() > 0,
                                 KX_AWAIT_MSEC);
        QVERIFY2(m_Other->Connections() == 0,
                 qPrintable(QStringLiteral("the password saved for %1 went to %2: %3 log-in(s) received there")
                                .arg(SAVED_ADDRESS, OTHER_ADDRESS)
                                .arg(m_Other->ReceivedOfKind(KIND_LOGIN_REQ).size())));
        QCOMPARE(screen->PopupMessage()->text(), ELSEWHERE_MESSAGE);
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

    // The operator types the address into connection 1's field and leaves it.
    static void TypeAddress(ConnectSetting* settings, const QString& address)
    {
        auto* edit = settings->findChild<QLineEdit*>("txtIP1");
        QVERIFY(edit != nullptr);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, address);
        QCOMPARE(edit->text(), address);
        emit edit->editingFinished();
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        UiTest::ApplyDesignScreen();
        // A password saved by an older version: no address with it.
        m_Store.entries.insert(STATUS_CONNECTION1_PASSWORD, PASSWORD);
        CMSecretStore::SetBackendFactory([this](const QString&) { return new KxFakeSecretBackend(&m_Store); }, 60000);
        const QString settingDir = QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting";
        QVERIFY(QDir().mkpath(settingDir));
        m_Ini = settingDir + "/KXM9Viewer.ini";
        WriteSettings(SAVED_ADDRESS);
        m_Shots = qEnvironmentVariable("KX_BINARY_DIR") + "/attack-render";
        QDir().mkpath(m_Shots);
        m_Saved = StoredPasswordTest::StartUnit(SAVED_ADDRESS, PASSWORD, 12336);
        m_Other = StoredPasswordTest::StartUnit(OTHER_ADDRESS, PASSWORD, 12337);
        QVERIFY(m_Saved != nullptr && m_Other != nullptr);
    }

    void cleanupTestCase()
    {
        m_Window.reset();
        m_Saved.reset();
        m_Other.reset();
    }

    // The older entry is taken for the address of the trusted file, and
    // saved again with it; the password itself stays.
    void olderEntryIsBoundAtItsFirstUse()
    {
        const qint64 logStart = QFile(LogFilePath()).size();
        Start(SAVED_ADDRESS);
        QTRY_VERIFY_WITH_TIMEOUT(m_Saved->IsLoggedIn(), KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(StoredEntry(), BoundEntry(SAVED_ADDRESS), KX_AWAIT_MSEC);
        const QString log = QString::fromUtf8(KxLogSince(logStart));
        QVERIFY2(log.contains("Password of connection 1 bound to [127.0.0.236] at its first use"), qPrintable(log));
        QVERIFY(!log.contains(PASSWORD));
    }

    void editedAddressGetsNoLogin()
    {
        const qint64 logStart = QFile(LogFilePath()).size();
        const int savedLogins = m_Saved->ReceivedOfKind(KIND_LOGIN_REQ).size();
        Start(OTHER_ADDRESS);
        CMMainWidget* screen = m_Window->MainWidget();
        AwaitRefusal();
        if (QTest::currentTestFailed()) {
            return;
        }
        // Many tries later, no log-in has gone anywhere, nor a connection to
        // the other unit.
        QVERIFY(KxRunTimersDueWithin(40 * 10));
        QCOMPARE(screen->PopupMessage()->text(), ELSEWHERE_MESSAGE);
        QCOMPARE(m_Other->Connections(), 0);
        QVERIFY(m_Other->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());
        QCOMPARE(m_Saved->ReceivedOfKind(KIND_LOGIN_REQ).size(), savedLogins);
        QCOMPARE(StoredEntry(), BoundEntry(SAVED_ADDRESS));
        m_Window->show();
        QVERIFY(m_Window->grab().save(m_Shots + "/live-view-password-elsewhere.png"));

        const QString log = QString::fromUtf8(KxLogSince(logStart));
        QCOMPARE(log.count("Log-in not sent: the password of connection 1 was saved for [127.0.0.236], not for "
                           "[127.0.0.237]"),
                 1);
        QVERIFY(!log.contains(PASSWORD));
    }

    void savedAddressStillLogsIn()
    {
        const int savedLogins = m_Saved->ReceivedOfKind(KIND_LOGIN_REQ).size();
        Start(SAVED_ADDRESS);
        QTRY_VERIFY_WITH_TIMEOUT(m_Saved->ReceivedOfKind(KIND_LOGIN_REQ).size() > savedLogins, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(m_Saved->IsLoggedIn(), KX_AWAIT_MSEC);
        QCOMPARE(m_Other->Connections(), 0);
        QCOMPARE(StoredEntry(), BoundEntry(SAVED_ADDRESS));
    }

    // The operator enters the address in the connection settings: the
    // password is bound to it, and the log-in follows.
    void operatorReentersTheAddress()
    {
        Start(OTHER_ADDRESS);
        AwaitRefusal();
        if (QTest::currentTestFailed()) {
            return;
        }
        ConnectSetting* settings = OpenConnectSetting();
        QVERIFY(settings != nullptr);
        auto* caption = settings->findChild<QLabel*>("lblIP1");
        QVERIFY(caption != nullptr);
        QCOMPARE(caption->text(), ConnectSetting::PASSWORD_ELSEWHERE_NOTE.arg(SAVED_ADDRESS));
        QVERIFY(m_Window->grab().save(m_Shots + "/connect-setting-password-elsewhere.png"));
        QVERIFY2(caption->width() >= caption->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 < %2").arg(caption->width()).arg(caption->sizeHint().width())));
        QCOMPARE(m_Other->Connections(), 0);

        TypeAddress(settings, OTHER_ADDRESS);
        QVERIFY(caption->text() != ConnectSetting::PASSWORD_ELSEWHERE_NOTE.arg(SAVED_ADDRESS));
        QTRY_COMPARE_WITH_TIMEOUT(StoredEntry(), BoundEntry(OTHER_ADDRESS), KX_AWAIT_MSEC);
        emit settings->changedFormEvent(WIDGET_MAIN);
        QTRY_VERIFY_WITH_TIMEOUT(m_Other->IsLoggedIn(), KX_AWAIT_MSEC);
    }

    // Moving the connection to another unit in the settings screen takes
    // the password along: the operator's own act, not a file changed behind
    // their back.
    void operatorMovesTheConnection()
    {
        const int savedLogins = m_Saved->ReceivedOfKind(KIND_LOGIN_REQ).size();
        ConnectSetting* settings = OpenConnectSetting();
        QVERIFY(settings != nullptr);
        TypeAddress(settings, SAVED_ADDRESS);
        QTRY_COMPARE_WITH_TIMEOUT(StoredEntry(), BoundEntry(SAVED_ADDRESS), KX_AWAIT_MSEC);
        emit settings->changedFormEvent(WIDGET_MAIN);
        QTRY_VERIFY_WITH_TIMEOUT(m_Saved->ReceivedOfKind(KIND_LOGIN_REQ).size() > savedLogins, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(m_Saved->IsLoggedIn(), KX_AWAIT_MSEC);
    }
};

KX_TEST_MAIN(TestPasswordBoundToAddress)
#include "tst_PasswordBoundToAddress.moc"
