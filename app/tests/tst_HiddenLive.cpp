#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMRebuildImage.h"
#include "device/CMUdpReceiver.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "screens/live/LiveViewWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMPopupMessage.h"

#include "app/tests/MainWindowTestSupport.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// Nothing shows the live picture (another tab shown, the window minimised):
// the link to the unit stays and every frame is still received and joined,
// but none is decoded. Shown again, the newest frame is decoded at once,
// before the unit sends another. The unit on 127.0.0.251 sends a frame only
// when the test asks, so the counts do not depend on the machine's speed.
class TestHiddenLive : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Dir;
    std::unique_ptr<CMSimUnit> m_Unit;
    std::unique_ptr<CMMainFormWidget> m_Window;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }
    CMMainWidget* Live() const { return m_Window->MainWidget(); }
    CMRebuildImage* Rebuild() const { return Live()->Session()->RebuildImage(); }

    void Click(const char* name)
    {
        auto* button = m_Window->findChild<QPushButton*>(QLatin1String(name));
        QVERIFY2(button != nullptr, name);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Sends frames and waits until the reassembly has joined them.
    void SendFrames(int count)
    {
        const int joined = Rebuild()->CompletedFrames();
        for (int i = 0; i < count; ++i) {
            m_Unit->Live().SendFrame();
        }
        QTRY_COMPARE_WITH_TIMEOUT(Rebuild()->CompletedFrames(), joined + count, KX_AWAIT_MSEC);
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        QVERIFY(m_Dir.isValid());
        Status()->InitData();
        Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, m_Dir.path(), false);
    }

    void init()
    {
        CMSimUnitConfig config = KxLiveUnitConfig(QStringLiteral("127.0.0.251"), 12233);
        config.live.dFps = 0.0;
        config.live.iWidth = 320;
        config.live.iHeight = 240;
        config.live.iHeartbeatMsec = 0;
        m_Unit.reset(new CMSimUnit(config));
        QVERIFY2(m_Unit->Start(), qPrintable(m_Unit->ErrorString()));
        KxSelectConnection(1, QStringLiteral("127.0.0.251"), QStringLiteral("user"), QStringLiteral("secret"));
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1280, 800);
        m_Window->show();
        m_Window->Initialize();
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
        QTRY_COMPARE_WITH_TIMEOUT(Live()->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(Live()->Session()->UdpReceiver()->BoundPort() != 0, KX_AWAIT_MSEC);
    }

    void cleanup()
    {
        m_Window.reset();
        m_Unit.reset();
    }

    void hiddenFramesAreNotDecoded_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("another tab shown") << QStringLiteral("tab");
        QTest::newRow("window minimised") << QStringLiteral("minimise");
    }

    void hiddenFramesAreNotDecoded()
    {
        QFETCH(QString, how);
        // Shown: each frame is decoded.
        SendFrames(1);
        QTRY_VERIFY_WITH_TIMEOUT(Live()->LiveView()->HasImage(), KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(Rebuild()->DecodedFrames(), 1, KX_AWAIT_MSEC);

        if (how == QLatin1String("tab")) {
            Click("btnSetting");
            QVERIFY(!Live()->isVisible());
        } else {
            Click("btnMinimum");
            QTRY_VERIFY_WITH_TIMEOUT(m_Window->isMinimized(), KX_AWAIT_MSEC);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!Rebuild()->IsDecoding(), KX_AWAIT_MSEC);
        const int decoded = Rebuild()->DecodedFrames();
        // The link stays: every frame arrives and is joined, none is decoded.
        SendFrames(10);
        QCoreApplication::processEvents();
        QCOMPARE(Rebuild()->DecodedFrames(), decoded);
        QCOMPARE(Live()->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE));
        QCOMPARE(m_Unit->Connections(), 1);

        // Shown again: the newest frame is decoded without waiting for another.
        if (how == QLatin1String("tab")) {
            Click("btnMain");
        } else {
            m_Window->setWindowState(m_Window->windowState() & ~Qt::WindowMinimized);
            m_Window->show();
        }
        QTRY_COMPARE_WITH_TIMEOUT(Rebuild()->DecodedFrames(), decoded + 1, KX_AWAIT_MSEC);
        QVERIFY(Rebuild()->IsDecoding());
        QVERIFY(Live()->LiveView()->HasImage());
        SendFrames(1);
        QTRY_COMPARE_WITH_TIMEOUT(Rebuild()->DecodedFrames(), decoded + 2, KX_AWAIT_MSEC);
    }

    // Hidden, the unit's frames still count as a living stream: shown again
    // after longer than the frozen-picture time, no "Recieving..." is raised
    // for a stream that never stopped. A loaded machine may hold a frame
    // back for longer than that time: then the picture was rightly stale.
    void hiddenStreamIsNotStale()
    {
        const qint64 staleMsec = 1000;
        Live()->SetStaleFrameMsec(int(staleMsec));
        Live()->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, CMMainWidget::LOGIN_TIMEOUT_MSEC,
                                  CMMainWidget::RETRY_INTERVAL_MSEC, 50);
        SendFrames(1);
        QTRY_VERIFY_WITH_TIMEOUT(Live()->LiveView()->HasImage(), KX_AWAIT_MSEC);
        // The longest time without a frame, as the window's thread is told
        // of them: shown, then held while hidden.
        QElapsedTimer clock;
        clock.start();
        qint64 lastFrame = 0;
        qint64 longestGap = 0;
        const auto frameCame = [&]() {
            longestGap = qMax(longestGap, clock.elapsed() - lastFrame);
            lastFrame = clock.elapsed();
        };
        const QMetaObject::Connection held = connect(Rebuild(), &CMRebuildImage::FrameHeld, this, frameCame);
        Click("btnSetting");
        QTRY_VERIFY_WITH_TIMEOUT(!Rebuild()->IsDecoding(), KX_AWAIT_MSEC);
        QList<int> raised;
        QMetaObject::Connection spy =
            connect(Status(), &CMStatusManager::ChangeStatusEvent, this, [&](const QString& key, const QVariant& value) {
                if (key == STATUS_EVENT_ERROR_OCCURR_EVENT) {
                    raised << value.toInt();
                }
            });
        // Frames keep coming, 100 ms apart, for three times the limit.
        for (int i = 0; i < 30; ++i) {
            SendFrames(1);
            QVERIFY(KxRunTimersDueWithin(100));
        }
        Click("btnMain");
        QTRY_VERIFY_WITH_TIMEOUT(Rebuild()->IsDecoding(), KX_AWAIT_MSEC);
        frameCame();
        disconnect(spy);
        disconnect(held);
        QVERIFY2(!raised.contains(10) || longestGap >= staleMsec * 9 / 10,
                 qPrintable(QStringLiteral("\"Recieving...\" raised for a stream that never stopped (frames 100 ms "
                                           "apart, the longest gap %1 ms)")
                                .arg(longestGap)));
        QTRY_VERIFY_WITH_TIMEOUT(Live()->PopupMessage()->text().isEmpty(), KX_AWAIT_MSEC);
    }
};

KX_TEST_MAIN(TestHiddenLive)
#include "tst_HiddenLive.moc"
