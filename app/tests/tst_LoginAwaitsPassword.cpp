#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMLogDigest.h"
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
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTimesLogged.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "app/tests/LoginTestSupport.h"
#include "ui/CMPopupMessage.h"

#include <QFile>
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
        // Repeated lines (each try's) are summed up often enough to count.
        CMLogDigest::SetSumMsec(100);
        QVERIFY2(m_Login.Start(QStringLiteral("127.0.0.111"), 12311), qPrintable(m_Login.unit->ErrorString()));
    }

    void cleanupTestCase()
    {
        m_Login.Stop();
    }

    // While the read is held, tries go on without a connection: nothing
    // is sent and no error is shown, only that the view is connecting.
    void noConnectionWhileTheReadIsHeld()
    {
        CMMainWidget* screen = m_Login.MakeWindow(300, 40);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_CONNECTING), KX_AWAIT_MSEC);
        const qint64 offset = QFile(LogFilePath()).size();
        QTRY_VERIFY_WITH_TIMEOUT(KxTimesLogged(QString::fromUtf8(KxLogSince(offset)), "Connect Retry") >= 4,
                                 KX_AWAIT_MSEC);
        QVERIFY(Status()->IsSecretPending(STATUS_CONNECTION2_PASSWORD));
        QCOMPARE(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_CONNECTING));
        QCOMPARE(screen->PopupMessage()->text(), QStringLiteral("Connecting KX-M9..."));
        QVERIFY(!screen->Session()->AuthError());
        QCOMPARE(m_Login.unit->Connections(), 0);
        QVERIFY(m_Login.unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());
        QVERIFY(!QString::fromUtf8(KxLogSince(offset)).contains(QStringLiteral("Log-in waits for the password.")));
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

        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_CONNECTING), KX_AWAIT_MSEC);
        QVERIFY(m_Login.unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());

        // The connection settings, shown before the password arrives, fill
        // its field when it does.
        ConnectSetting settings(nullptr, nullptr);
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
        QCOMPARE(m_Login.unit->Connections(), 1);
    }
};

KX_TEST_MAIN(TestLoginAwaitsPassword)
#include "tst_LoginAwaitsPassword.moc"
