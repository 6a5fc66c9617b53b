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
#include "testsupport/KxAwait.h"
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
    KxLoginFixture m_Login;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

private slots:
    void initTestCase()
    {
        KxInitResources();
        QVERIFY2(m_Login.Start(QStringLiteral("127.0.0.111"), 12311), qPrintable(m_Login.unit->ErrorString()));
    }

    void cleanupTestCase()
    {
        m_Login.Stop();
    }

    // A read that does not end within the log-in time-out counts as a
    // failed log-in; nothing is sent.
    void loginGivesUpAfterItsTimeOut()
    {
        CMMainWidget* screen = m_Login.MakeWindow(300, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LOGIN), KX_AWAIT_MSEC);
        // As for a refused log-in: the authentication error, then a retry.
        QTRY_VERIFY_WITH_TIMEOUT(screen->m_bAuthError, KX_AWAIT_MSEC);
        QCOMPARE(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_CONNECTING));
        QCOMPARE(screen->PopupMessage()->text(), QStringLiteral("KX-M9 Authentication Error"));
        QVERIFY(screen->IsTimerActive(CMMainWidget::TIMER_RETRY));
        QVERIFY(!screen->IsTimerActive(CMMainWidget::TIMER_LOGIN));
        QVERIFY(m_Login.unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());
        QTRY_VERIFY(!m_Login.unit->HasClient());
        m_Login.window.reset();
    }

    // The window shows and takes input while the store holds the read;
    // the log-in goes out, with the stored password, once it answers.
    void loginWaitsForTheRead()
    {
        QVERIFY(Status()->IsSecretPending(STATUS_CONNECTION2_PASSWORD));
        CMMainWidget* screen =
            m_Login.MakeWindow(CMMainWidget::LOGIN_TIMEOUT_MSEC, CMMainWidget::RETRY_INTERVAL_MSEC, true);
        // The store holds the read for as long as the test likes: a wait
        // for it anywhere in the GUI thread would stop the event loop.
        bool tick = false;
        QTimer::singleShot(0, this, [&tick]() { tick = true; });
        QTRY_VERIFY_WITH_TIMEOUT(tick, KX_AWAIT_MSEC);
        QVERIFY(m_Login.window->isVisible());

        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LOGIN), KX_AWAIT_MSEC);
        // A log-in sent before the read answers would reach the unit before
        // the one checked below, which must be the first.
        QVERIFY(m_Login.unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());

        // The connection settings, shown before the password arrives, fill
        // its field when it does.
        ConnectSetting settings(nullptr);
        settings.show();
        auto* field = settings.findChild<QLineEdit*>(QStringLiteral("txtPassword2"));
        QVERIFY(field != nullptr);
        QCOMPARE(field->text(), QString());

        m_Login.readGate.release(3);
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString("Zecret 2"), KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(m_Login.unit->ReceivedOfKind(KIND_LOGIN_REQ).size(), 1, KX_AWAIT_MSEC);
        QCOMPARE(m_Login.unit->ReceivedOfKind(KIND_LOGIN_REQ).first().value(KEY_PASSWORD).toString(),
                 QString::fromLatin1("\x4D\x72\x74\x65\x72\x63\x37\x25"));
        QTRY_VERIFY_WITH_TIMEOUT(m_Login.unit->IsLoggedIn(), KX_AWAIT_MSEC);
        QVERIFY(screen->ConnectState() != int(CMMainWidget::CONNECT_STATUS_AUTH_ERROR));
    }
};

KX_TEST_MAIN(TestLoginAwaitsPassword)
#include "tst_LoginAwaitsPassword.moc"
