#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMProtocolCodec.h"
#include "device/CMUdpReceiver.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "screens/live/LiveViewWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include "app/tests/MainWindowTestSupport.h"

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <memory>

namespace
{
// The simulated unit, and the live port it names in its log-in answer.
const QString UNIT = QStringLiteral("127.0.0.63");
constexpr quint16 LIVE_PORT = 12361;
}

// Datagrams at the unit's address from a second source port: the live view
// says that its picture may not be the unit's, until the next session.
class TestLiveSenderWarning : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Dir;
    std::unique_ptr<CMMainFormWidget> m_Window;
    std::unique_ptr<CMSimUnit> m_Unit;

    CMMainWidget* Screen() const { return m_Window->MainWidget(); }

private slots:
    void initTestCase()
    {
        KxInitResources();
        QVERIFY(m_Dir.isValid());
        CMStatusManager::GetInstance()->InitData();
        CMStatusManager::GetInstance()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, m_Dir.path(), false);
    }

    void warningOnTheLivePicture()
    {
        CMSimUnitConfig config = KxLiveUnitConfig(UNIT, LIVE_PORT);
        config.live.dFps = 20;
        config.live.iWidth = 160;
        config.live.iHeight = 120;
        m_Unit.reset(new CMSimUnit(config));
        QVERIFY(m_Unit->Start());
        KxSelectConnection(2, UNIT, QStringLiteral("user"), QStringLiteral("secret"));
        CMMainWidget* screen = KxMakeMainWindow(m_Window, CMMainWidget::CAPTURE_TIMEOUT_MSEC,
                                                CMMainWidget::LOGIN_TIMEOUT_MSEC, 40, 30);
        m_Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(screen->LiveView()->HasImage(), KX_AWAIT_MSEC);
        QLabel* warning = screen->SenderWarning();
        QVERIFY(!warning->isVisible());

        // Another sender at the unit's address, from a port of its own.
        QUdpSocket other;
        QVERIFY(other.bind(QHostAddress(UNIT), 0));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::magenta);
        const QByteArray frame = CMProtocolCodec::EncodeBody(
            CMSimLiveStream::MakeFragments(CMSimLiveStream::EncodeJpeg(picture, 50), m_Unit->Live().NextStamp(),
                                           100000, {})
                .at(0));
        const QHostAddress viewer = screen->Session()->UdpReceiver()->BoundAddress();
        const quint16 port = screen->Session()->UdpReceiver()->BoundPort();
        QTRY_VERIFY_WITH_TIMEOUT((other.writeDatagram(frame, viewer, port), screen->Session()->UdpReceiver()->TwoSendersSeen()),
                                 KX_AWAIT_MSEC);
        // The receiver reads in a thread of its own: the window hears of it
        // through an event.
        QTRY_VERIFY2_WITH_TIMEOUT(warning->isVisible(), "the receiver saw two senders, the live view says nothing",
                                  KX_AWAIT_MSEC);
        QCOMPARE(warning->text(),
                 QString("Live picture from two senders at the unit's address: it may not be the unit's"));
        // Along the top of the picture, inside it.
        const QRect pane = screen->LiveView()->rect();
        QVERIFY(pane.contains(warning->geometry()));
        QVERIFY(warning->geometry().top() < pane.height() / 4);
        QVERIFY(KxSavePicture(m_Window.get(), QStringLiteral("live-render"), QStringLiteral("two-senders")));

        // A new log-in starts without it.
        const int logins = m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size();
        m_Unit->CloseClient();
        QTRY_VERIFY_WITH_TIMEOUT(!warning->isVisible(), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size() > logins &&
                                     screen->ConnectState() == int(CMMainWidget::CONNECT_STATUS_LIVE),
                                 KX_AWAIT_MSEC);
        QVERIFY(!warning->isVisible());
    }

    void cleanup()
    {
        m_Window.reset();
        m_Unit.reset();
    }
};

KX_TEST_MAIN(TestLiveSenderWarning)
#include "tst_LiveSenderWarning.moc"
