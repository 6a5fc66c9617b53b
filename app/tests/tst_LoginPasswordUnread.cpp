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
    static constexpr int STORE_TIMEOUT_MSEC = 60000;
    KxFakeSecretState m_State;
    QSemaphore m_ReadGate;
    std::unique_ptr<CMMainFormWidget> m_Window;
    std::unique_ptr<CMSimUnit> m_Unit;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

    static QString ReadLogFrom(qint64 offset) { return QString::fromUtf8(KxLogSince(offset)); }

    CMMainWidget* MakeWindow(int retryMsec)
    {
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1280, 800);
        m_Window->Initialize();
        CMMainWidget* screen = m_Window->MainWidget();
        screen->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, 60000, retryMsec, 1500);
        return screen;
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        m_State.mode = KxFakeSecretState::FAIL_READS;
        m_State.pReadGate = &m_ReadGate;
        m_Unit = KxStartLoginUnit(&m_State, STORE_TIMEOUT_MSEC, QStringLiteral("127.0.0.118"), 12318);
        QVERIFY2(m_Unit->Start(), qPrintable(m_Unit->ErrorString()));
    }

    void cleanupTestCase()
    {
        m_ReadGate.release(10);
        m_Window.reset();
        m_Unit.reset();
    }

    // The log-in waits for the read, which then fails.
    void readFailsWhileAwaited()
    {
        CMMainWidget* screen = MakeWindow(60000);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LOGIN), 3000);
        QVERIFY(Status()->IsSecretPending(STATUS_CONNECTION2_PASSWORD));
        const qint64 offset = QFile(LogFilePath()).size();

        m_ReadGate.release(3);
        QTRY_VERIFY_WITH_TIMEOUT(screen->m_bAuthError, 3000);
        QCOMPARE(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_CONNECTING));
        QCOMPARE(screen->PopupMessage()->text(), QStringLiteral("KX-M9 Authentication Error"));
        QVERIFY(screen->IsTimerActive(CMMainWidget::TIMER_RETRY));
        QVERIFY(!screen->IsTimerActive(CMMainWidget::TIMER_LOGIN));
        QTRY_VERIFY(!m_Unit->HasClient());
        QVERIFY(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(ReadLogFrom(offset).contains(QStringLiteral("could not be read")), 3000);
        QVERIFY(ReadLogFrom(offset).contains(STATUS_CONNECTION2_PASSWORD));
        m_Window.reset();
    }

    // Later tries find the read failed: still nothing is sent, until the
    // user gives the password.
    void readFailedBeforeTheTry()
    {
        QVERIFY(Status()->IsSecretReadFailed(STATUS_CONNECTION2_PASSWORD));
        CMMainWidget* screen = MakeWindow(40);
        const int connections = m_Unit->Connections();
        QTRY_VERIFY_WITH_TIMEOUT(screen->m_bAuthError, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->Connections() >= connections + 3, 5000);
        QVERIFY(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());

        Status()->SetValue(STATUS_CONNECTION2_PASSWORD, QStringLiteral("Zecret 2"), false);
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->IsLoggedIn(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), 3000);
    }
};

KX_TEST_MAIN(TestLoginPasswordUnread)
#include "tst_LoginPasswordUnread.moc"
