#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMLogDigest.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTimesLogged.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "app/tests/LoginTestSupport.h"
#include "ui/CMPopupMessage.h"

#include <QDir>
#include <QTest>

#include <memory>

// The live view's log-in against a secret store that is slow once: its
// first read runs past the store's time-out and is answered late. The
// log-in waits for the store and goes out once it answers. The unit is
// simulated on 127.0.0.119.
class TestLoginSlowStore : public QObject
{
    Q_OBJECT

private:
    static constexpr int STORE_TIMEOUT_MSEC = 300;

    KxFakeSecretState m_State;
    std::unique_ptr<CMSimUnit> m_Unit;
    std::unique_ptr<CMMainFormWidget> m_Window;

    int Reads()
    {
        QMutexLocker lock(&m_State.mutex);
        return m_State.reads;
    }

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

    static int Count(const QString& text) { return QString::fromUtf8(KxLogSince(0)).count(text); }

private slots:
    void initTestCase()
    {
        KxInitResources();
        // Repeated lines (each try's) are summed up often enough to count.
        CMLogDigest::SetSumMsec(100);
        m_State.mode = KxFakeSecretState::HOLD_READS;
        m_Unit = KxStartLoginUnit(&m_State, STORE_TIMEOUT_MSEC, QStringLiteral("127.0.0.119"), 12319);
        QVERIFY2(m_Unit->Start(), qPrintable(m_Unit->ErrorString()));
    }

    void cleanupTestCase()
    {
        m_Window.reset();
        m_Unit.reset();
    }

    void loginAfterTheStoreAnswersLate()
    {
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1280, 800);
        m_Window->Initialize();
        CMMainWidget* screen = m_Window->MainWidget();
        screen->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, CMMainWidget::LOGIN_TIMEOUT_MSEC, 100, 1500);

        QTRY_COMPARE_WITH_TIMEOUT(screen->PopupMessage()->text(), QString("Password could not be read"), KX_AWAIT_MSEC);
        QVERIFY(!screen->Session()->AuthError());
        if (!qEnvironmentVariableIsEmpty("KX_BINARY_DIR")) {
            m_Window->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
            const QString dir = qEnvironmentVariable("KX_BINARY_DIR") + QStringLiteral("/live-render");
            QDir().mkpath(dir);
            QVERIFY(m_Window->grab().save(dir + QStringLiteral("/password-unread.png")));
        }

        // Tries go on while the store keeps the first read: each asks for
        // the password again, none starts a second job in the store, and
        // the log says it once.
        const auto tries = [] { return KxTimesLogged(QString::fromUtf8(KxLogSince(0)), "Connect Retry"); };
        const int retries = tries();
        QTRY_VERIFY_WITH_TIMEOUT(tries() >= retries + 4, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(Count(QString("Secret store read timed out")) == 1 &&
                                     !Status()->IsSecretPending(STATUS_CONNECTION2_PASSWORD), KX_AWAIT_MSEC);
        QCOMPARE(Reads(), 1);
        QCOMPARE(Count(QStringLiteral("could not be read from the secret store")), 1);
        QCOMPARE(m_Unit->Connections(), 0);
        QVERIFY(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());
        QCOMPARE(screen->PopupMessage()->text(), QStringLiteral("Password could not be read"));

        // The late answer: the store works again, the next try reads the
        // password and logs in.
        {
            QMutexLocker lock(&m_State.mutex);
            m_State.mode = KxFakeSecretState::ANSWER;
        }
        KxAnswerHeldReads(&m_State);
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->IsLoggedIn(), KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QCOMPARE(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size(), 1);
        QCOMPARE(m_Unit->Connections(), 1);
        QVERIFY(Count(QStringLiteral("Secret store answers again")) == 1);
        QVERIFY(screen->PopupMessage()->text() != QStringLiteral("Password could not be read"));
    }
};

KX_TEST_MAIN(TestLoginSlowStore)
#include "tst_LoginSlowStore.moc"
