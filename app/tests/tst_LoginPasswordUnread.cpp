#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "app/tests/LoginTestSupport.h"
#include "ui/CMPopupMessage.h"

#include <QFile>
#include <QSemaphore>
#include <QTest>

#include <memory>

// The live view's log-in when the password could not be read from the
// secret store: nothing is sent, the log-in fails and the log says why. The
// unit is simulated on 127.0.0.118.
class TestLoginPasswordUnread : public QObject
{
    Q_OBJECT

private:
    KxLoginFixture m_Login;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

    static QString ReadLogFrom(qint64 offset) { return QString::fromUtf8(KxLogSince(offset)); }

private slots:
    void initTestCase()
    {
        KxInitResources();
        m_Login.state.mode = KxFakeSecretState::FAIL_READS;
        QVERIFY2(m_Login.Start(QStringLiteral("127.0.0.118"), 12318), qPrintable(m_Login.unit->ErrorString()));
    }

    void cleanupTestCase()
    {
        m_Login.Stop();
    }

    // The log-in waits for the read, which then fails.
    void readFailsWhileAwaited()
    {
        CMMainWidget* screen = m_Login.MakeWindow(60000, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LOGIN), KX_AWAIT_MSEC);
        QVERIFY(Status()->IsSecretPending(STATUS_CONNECTION2_PASSWORD));
        const qint64 offset = QFile(LogFilePath()).size();

        m_Login.readGate.release(3);
        QTRY_VERIFY_WITH_TIMEOUT(screen->m_bAuthError, KX_AWAIT_MSEC);
        QCOMPARE(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_CONNECTING));
        QCOMPARE(screen->PopupMessage()->text(), QStringLiteral("KX-M9 Authentication Error"));
        QVERIFY(screen->IsTimerActive(CMMainWidget::TIMER_RETRY));
        QVERIFY(!screen->IsTimerActive(CMMainWidget::TIMER_LOGIN));
        QTRY_VERIFY(!m_Login.unit->HasClient());
        QVERIFY(m_Login.unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(ReadLogFrom(offset).contains(QString("could not be read")), KX_AWAIT_MSEC);
        QVERIFY(ReadLogFrom(offset).contains(STATUS_CONNECTION2_PASSWORD));
        m_Login.window.reset();
    }

    // Later tries find the read failed: still nothing is sent, until the
    // user gives the password.
    void readFailedBeforeTheTry()
    {
        QVERIFY(Status()->IsSecretReadFailed(STATUS_CONNECTION2_PASSWORD));
        CMMainWidget* screen = m_Login.MakeWindow(60000, 40);
        const int connections = m_Login.unit->Connections();
        QTRY_VERIFY_WITH_TIMEOUT(screen->m_bAuthError, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(m_Login.unit->Connections() >= connections + 3, KX_AWAIT_MSEC);
        QVERIFY(m_Login.unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());

        Status()->SetValue(STATUS_CONNECTION2_PASSWORD, QStringLiteral("Zecret 2"), false);
        QTRY_VERIFY_WITH_TIMEOUT(m_Login.unit->IsLoggedIn(), KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
    }
};

KX_TEST_MAIN(TestLoginPasswordUnread)
#include "tst_LoginPasswordUnread.moc"
