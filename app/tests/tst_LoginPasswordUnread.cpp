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

// The live view's log-in when the secret store fails to read the password
// and answers later: no connection and nothing sent while it fails, the
// operator is told, every try asks the store again, and the log says so
// once. The unit is simulated on 127.0.0.118.
class TestLoginPasswordUnread : public QObject
{
    Q_OBJECT

private:
    KxLoginFixture m_Login;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

    static QString ReadLogFrom(qint64 offset) { return QString::fromUtf8(KxLogSince(offset)); }

    int Reads()
    {
        QMutexLocker lock(&m_Login.state.mutex);
        return m_Login.state.reads;
    }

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

    void readFailsThenAnswers()
    {
        CMMainWidget* screen = m_Login.MakeWindow(60000, 40);
        // The read is held: no connection is opened for a log-in that
        // cannot be sent yet.
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_CONNECTING), KX_AWAIT_MSEC);
        QCOMPARE(screen->PopupMessage()->text(), QStringLiteral("Connecting KX-M9..."));
        QVERIFY(Status()->IsSecretPending(STATUS_CONNECTION2_PASSWORD));
        const qint64 offset = QFile(LogFilePath()).size();

        {
            QMutexLocker lock(&m_Login.state.mutex);
            m_Login.state.pReadGate = nullptr;
        }
        m_Login.readGate.release(1);
        QTRY_COMPARE_WITH_TIMEOUT(screen->PopupMessage()->text(), QString("Password could not be read"), KX_AWAIT_MSEC);
        QVERIFY(!screen->Session()->AuthError());
        QCOMPARE(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_CONNECTING));

        // Each try reads again; all of them fail.
        QTRY_VERIFY_WITH_TIMEOUT(Reads() >= 5, KX_AWAIT_MSEC);
        QCOMPARE(screen->PopupMessage()->text(), QStringLiteral("Password could not be read"));
        QCOMPARE(m_Login.unit->Connections(), 0);
        QVERIFY(m_Login.unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());
        const QString log = ReadLogFrom(offset);
        QCOMPARE(log.count(QStringLiteral("could not be read from the secret store")), 1);
        QVERIFY(log.contains(STATUS_CONNECTION2_PASSWORD));

        // The store answers again: the next try reads the password and
        // logs in with it.
        {
            QMutexLocker lock(&m_Login.state.mutex);
            m_Login.state.mode = KxFakeSecretState::ANSWER;
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_Login.unit->IsLoggedIn(), KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QCOMPARE(m_Login.unit->ReceivedOfKind(KIND_LOGIN_REQ).size(), 1);
        QCOMPARE(m_Login.unit->ReceivedOfKind(KIND_LOGIN_REQ).first().value(KEY_PASSWORD).toString(),
                 QString::fromLatin1("\x4D\x72\x74\x65\x72\x63\x37\x25"));
        QVERIFY(screen->PopupMessage()->text() != QStringLiteral("Password could not be read"));
    }
};

KX_TEST_MAIN(TestLoginPasswordUnread)
#include "tst_LoginPasswordUnread.moc"
