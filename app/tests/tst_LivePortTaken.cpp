#include "core/CMCommonDef.h"
#include "core/CMErrorInfo.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "screens/live/LiveViewWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLivePort.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMPopupMessage.h"

#include "app/tests/MainWindowTestSupport.h"
#include "screens/live/tests/LiveTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

// Another program (another local user) binds the live port that the unit
// announces before the viewer does. The viewer ends the session at once, so
// that the unit stops streaming to that port, logs in no more by itself,
// and says on the screen why; a tap on the live view asks again. The
// simulated unit is on 127.0.0.243.
class TestLivePortTaken : public QObject
{
    Q_OBJECT

private:
    static constexpr int RETRY_MSEC = 40;
    QTemporaryDir m_Dir;
    std::unique_ptr<CMMainFormWidget> m_Window;
    std::unique_ptr<CMSimUnit> m_Unit;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }
    CMMainWidget* Screen() const { return m_Window->MainWidget(); }

private slots:
    void initTestCase()
    {
        KxInitResources();
        QVERIFY(m_Dir.isValid());
        Status()->InitData();
        Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, m_Dir.path(), false);
    }

    void cleanup()
    {
        m_Window.reset();
        m_Unit.reset();
    }

    void livePortHeldByAnother()
    {
        const quint16 port = KxLivePort(QStringLiteral("127.0.0.243"));
        CMSimUnitConfig config = KxLiveUnitConfig(QStringLiteral("127.0.0.243"), port);
        config.live.dFps = 20;
        config.live.iWidth = 160;
        config.live.iHeight = 120;
        m_Unit.reset(new CMSimUnit(config));
        QVERIFY(m_Unit->Start());

        // The other program holds the port on every address.
        auto holder = std::make_unique<QUdpSocket>();
        QVERIFY(holder->bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress));

        KxSelectConnection(2, QStringLiteral("127.0.0.243"), QStringLiteral("user"), QStringLiteral("secret"));
        const qint64 offset = QFile(LogFilePath()).size();
        ErrorRecorder errors;
        KxMakeMainWindow(m_Window, CMMainWidget::CAPTURE_TIMEOUT_MSEC, CMMainWidget::LOGIN_TIMEOUT_MSEC, RETRY_MSEC, 30);

        // One log-in, then the link is closed: the unit stops streaming.
        QTRY_VERIFY_WITH_TIMEOUT(Screen()->LivePortTaken(), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->Connections() == 1 && !m_Unit->HasClient(), KX_AWAIT_MSEC);
        QVERIFY(!m_Unit->Live().IsRunning());
        QCOMPARE(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size(), 1);
        QVERIFY(!m_Window->GetTcpConnection()->IsConnected());
        // Nothing is left to log in again by itself.
        QVERIFY(!Screen()->IsTimerActive(CMMainWidget::TIMER_RETRY));
        QVERIFY(!Screen()->Session()->RetryEnabled());
        QMetaObject::invokeMethod(Screen(), "OnTimeout", Q_ARG(int, CMMainWidget::TIMER_RETRY));
        QCOMPARE(m_Unit->Connections(), 1);
        // The screen and the log say why.
        QVERIFY(errors.raised.contains(int(ERROR_INFO_DETAIL_LIVE_PORT_TAKEN)));
        QCOMPARE(Screen()->PopupMessage()->text(), QString("Live port in use by another program"));
        const QString log = QString::fromUtf8(KxLogSince(offset));
        QVERIFY2(log.contains(QStringLiteral("Live port %1 could not be bound").arg(port)), qPrintable(log));

        m_Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
        QVERIFY(KxSavePicture(m_Window.get(), QStringLiteral("live-render"), QStringLiteral("live-port-taken")));

        // The port is free again; a tap on the live view asks again.
        holder.reset();
        QTest::mouseClick(Screen()->LiveView(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QTRY_COMPARE_WITH_TIMEOUT(Screen()->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QVERIFY(!Screen()->LivePortTaken());
        QCOMPARE(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size(), 2);
        QCOMPARE(m_Unit->Connections(), 2);
        QCOMPARE(Screen()->Session()->UdpReceiver()->BoundPort(), port);
        QVERIFY(Screen()->PopupMessage()->text() != QString("Live port in use by another program"));
    }
};

KX_TEST_MAIN(TestLivePortTaken)
#include "tst_LivePortTaken.moc"
