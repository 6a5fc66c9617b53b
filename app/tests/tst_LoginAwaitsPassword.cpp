#include "core/CMCommonDef.h"
#include "core/CMScramble.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "screens/settings/ConnectSetting.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "app/tests/LoginTestSupport.h"
#include "ui/CMPopupMessage.h"

#include <QLineEdit>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

// The live view's log-in while the password is still being read from a
// secret store that is slow or never answers; the unit is simulated on
// 127.0.0.111.
class TestLoginAwaitsPassword : public QObject
{
    Q_OBJECT

private:
    // The held read blocks the store's thread, so its time-out stays out of
    // the way here.
    static constexpr int STORE_TIMEOUT_MSEC = 60000;
    KxFakeSecretState m_State;
    QSemaphore m_ReadGate;
    std::unique_ptr<CMMainFormWidget> m_Window;
    std::unique_ptr<CMSimUnit> m_Unit;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

private slots:
    void initTestCase()
    {
        KxInitResources();
        m_State.pReadGate = &m_ReadGate;
        m_Unit = KxStartLoginUnit(&m_State, STORE_TIMEOUT_MSEC, QStringLiteral("127.0.0.111"), 12311);
        QVERIFY2(m_Unit->Start(), qPrintable(m_Unit->ErrorString()));
    }

    void cleanupTestCase()
    {
        m_ReadGate.release(10);
        m_Window.reset();
        m_Unit.reset();
    }

    // A read that does not end within the log-in time-out counts as a
    // failed log-in; nothing is sent.
    void loginGivesUpAfterItsTimeOut()
    {
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1280, 800);
        m_Window->Initialize();
        CMMainWidget* screen = m_Window->MainWidget();
        screen->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, 300, 60000, 1500);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LOGIN), 3000);
        // As for a refused log-in: the authentication error, then a retry.
        QTRY_VERIFY_WITH_TIMEOUT(screen->m_bAuthError, 3000);
        QCOMPARE(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_CONNECTING));
        QCOMPARE(screen->PopupMessage()->text(), QStringLiteral("KX-M9 Authentication Error"));
        QVERIFY(screen->IsTimerActive(CMMainWidget::TIMER_RETRY));
        QVERIFY(!screen->IsTimerActive(CMMainWidget::TIMER_LOGIN));
        QVERIFY(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());
        QTRY_VERIFY(!m_Unit->HasClient());
        m_Window.reset();
    }

    // The window shows and takes input while the store holds the read;
    // the log-in goes out, with the stored password, once it answers.
    void loginWaitsForTheRead()
    {
        QVERIFY(Status()->IsSecretPending(STATUS_CONNECTION2_PASSWORD));
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1280, 800);
        m_Window->show();
        m_Window->Initialize();
        CMMainWidget* screen = m_Window->MainWidget();
        // The store holds the read for as long as the test likes: a wait
        // for it anywhere in the GUI thread would stop the event loop.
        bool tick = false;
        QTimer::singleShot(0, this, [&tick]() { tick = true; });
        QTRY_VERIFY_WITH_TIMEOUT(tick, 1000);
        QVERIFY(m_Window->isVisible());

        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LOGIN), 3000);
        QTest::qWait(150);
        QVERIFY(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());

        // The connection settings, shown before the password arrives, fill
        // its field when it does.
        ConnectSetting settings(nullptr);
        settings.show();
        auto* field = settings.findChild<QLineEdit*>(QStringLiteral("txtPassword2"));
        QVERIFY(field != nullptr);
        QCOMPARE(field->text(), QString());

        m_ReadGate.release(3);
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QStringLiteral("Zecret 2"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size(), 1, 3000);
        QCOMPARE(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).first().value(KEY_PASSWORD).toString(),
                 QString::fromLatin1("\x4D\x72\x74\x65\x72\x63\x37\x25"));
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->IsLoggedIn(), 3000);
        QVERIFY(screen->ConnectState() != int(CMMainWidget::CONNECT_STATUS_AUTH_ERROR));
    }
};

KX_TEST_MAIN(TestLoginAwaitsPassword)
#include "tst_LoginAwaitsPassword.moc"
