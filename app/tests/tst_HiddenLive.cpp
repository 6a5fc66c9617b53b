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
#include "testsupport/KxThreadTurn.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMPopupMessage.h"

#include "app/tests/MainWindowTestSupport.h"
#include "device/CMLiveSession.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Nothing shows the live picture (another tab shown, the window minimised):
// the link to the unit stays and every frame is still received and joined,
// but none is decoded. Shown again, the newest frame is decoded at once,
// before the unit sends another. The unit on 127.0.0.251 sends a frame only
// when the test asks, so the counts do not depend on the machine's speed.
// Counts the queued calls delivered on the window's thread: those to the
// live screen, its widgets and its session, and all of them.
class QueuedCallTally : public QObject
{
public:
    explicit QueuedCallTally(QWidget* screen, QObject* session) : m_pScreen(screen), m_pSession(session) {}
    int live = 0;
    int all = 0;
    QStringList receivers;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall) {
            ++all;
            auto* widget = qobject_cast<QWidget*>(watched);
            if (watched == m_pSession || watched == m_pScreen || (widget != nullptr && m_pScreen->isAncestorOf(widget))) {
                ++live;
                receivers << QString::fromLatin1(watched->metaObject()->className());
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_pScreen;
    QObject* m_pSession;
};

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
        QTRY_VERIFY_WITH_TIMEOUT(Rebuild()->IsDecoding(), KX_AWAIT_MSEC);
        // The reassembly has handled the turn-on: the frame it held is decoded.
        QVERIFY2(KxAwaitThreadTurn(Rebuild()), "the reassembly thread is stuck");
        QVERIFY2(Rebuild()->DecodedFrames() == decoded + 1,
                 qPrintable(QStringLiteral("shown again, %1 frames decoded, not the one held while hidden")
                                .arg(Rebuild()->DecodedFrames() - decoded)));
        QVERIFY(Live()->LiveView()->HasImage());
        SendFrames(1);
        QTRY_COMPARE_WITH_TIMEOUT(Rebuild()->DecodedFrames(), decoded + 2, KX_AWAIT_MSEC);
    }

    // Minimised, a frame wakes the window's thread for nothing: no call is
    // queued to the live screen or its session for it, nothing is decoded.
    // Restored, the newest frame is shown at once.
    void minimisedFramesQueueNothing()
    {
        SendFrames(1);
        QTRY_VERIFY_WITH_TIMEOUT(Live()->LiveView()->HasImage(), KX_AWAIT_MSEC);
        Click("btnMinimum");
        QTRY_VERIFY_WITH_TIMEOUT(m_Window->isMinimized(), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(!Rebuild()->IsDecoding(), KX_AWAIT_MSEC);
        QCoreApplication::processEvents();
        const int decoded = Rebuild()->DecodedFrames();
        const int held = Rebuild()->HeldFrames();

        QueuedCallTally tally(Live(), Live()->Session());
        qApp->installEventFilter(&tally);
        const int frames = 30;
        for (int i = 0; i < frames; ++i) {
            SendFrames(1);
        }
        // The reassembly is done with the last frame (held once joined), and
        // whatever it queued here is delivered.
        QVERIFY2(KxAwaitThreadTurn(Rebuild()), "the reassembly thread is stuck");
        qApp->removeEventFilter(&tally);
        QCOMPARE(Rebuild()->HeldFrames(), held + frames);
        QVERIFY2(tally.live == 0,
                 qPrintable(QStringLiteral("%1 frames came minimised and %2 calls were queued for them to the live "
                                           "screen or its session (%3 queued calls in all): %4")
                                .arg(frames)
                                .arg(tally.live)
                                .arg(tally.all)
                                .arg(tally.receivers.mid(0, 5).join(QStringLiteral(", ")))));
        QVERIFY2(Rebuild()->DecodedFrames() == decoded,
                 qPrintable(QStringLiteral("%1 frames decoded while minimised").arg(Rebuild()->DecodedFrames() - decoded)));
        QCOMPARE(Live()->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE));

        m_Window->setWindowState(m_Window->windowState() & ~Qt::WindowMinimized);
        m_Window->show();
        QTRY_COMPARE_WITH_TIMEOUT(Rebuild()->DecodedFrames(), decoded + 1, KX_AWAIT_MSEC);
        QCOMPARE(Rebuild()->HeldFrames(), held + frames);
        QTRY_VERIFY_WITH_TIMEOUT(Live()->LiveView()->HasImage(), KX_AWAIT_MSEC);
    }

    // Minimised, the receiving thread reads the socket a few times a second,
    // not at each frame: frames 33 ms apart wake it at most twice a drain
    // interval (the datagram that finds it resting, then the timed read),
    // and every one of them is still joined.
    void minimisedReceiveWakesPerInterval()
    {
        SendFrames(1);
        QTRY_VERIFY_WITH_TIMEOUT(Live()->LiveView()->HasImage(), KX_AWAIT_MSEC);
        Click("btnMinimum");
        QTRY_VERIFY_WITH_TIMEOUT(m_Window->isMinimized(), KX_AWAIT_MSEC);
        CMUdpReceiver* receiver = Live()->Session()->UdpReceiver();
        QTRY_COMPARE_WITH_TIMEOUT(receiver->DrainInterval(), CMUdpReceiver::HIDDEN_DRAIN_MSEC, KX_AWAIT_MSEC);
        const int joined = Rebuild()->CompletedFrames();
        const int turns = receiver->Turns();
        const int frames = 30;
        int sent = 0;
        QElapsedTimer clock;
        clock.start();
        QTimer pace;
        pace.setTimerType(Qt::PreciseTimer);
        connect(&pace, &QTimer::timeout, this, [&]() {
            if (sent < frames) {
                m_Unit->Live().SendFrame();
                ++sent;
            }
        });
        pace.start(33);
        QTRY_COMPARE_WITH_TIMEOUT(Rebuild()->CompletedFrames(), joined + frames, KX_AWAIT_MSEC);
        const qint64 elapsed = clock.elapsed();
        const int woken = receiver->Turns() - turns;
        const int most = 2 * int(elapsed / CMUdpReceiver::HIDDEN_DRAIN_MSEC + 1);
        QVERIFY2(woken <= most,
                 qPrintable(QStringLiteral("minimised, %1 frames in %2 ms woke the receiving thread %3 times, "
                                           "more than %4")
                                .arg(frames)
                                .arg(elapsed)
                                .arg(woken)
                                .arg(most)));

        // Restored: read as the datagrams come again.
        m_Window->setWindowState(m_Window->windowState() & ~Qt::WindowMinimized);
        m_Window->show();
        QTRY_COMPARE_WITH_TIMEOUT(receiver->DrainInterval(), 0, KX_AWAIT_MSEC);
        const int decoded = Rebuild()->DecodedFrames();
        SendFrames(1);
        QTRY_VERIFY_WITH_TIMEOUT(Rebuild()->DecodedFrames() > decoded, KX_AWAIT_MSEC);
    }

    // Hidden, a stream that stops is still told ("Recieving..."), and one
    // that comes back clears it while the picture stays hidden and
    // undecoded: the camera check reads the frames kept.
    void hiddenStreamStopsAndComesBack()
    {
        Live()->SetStaleFrameMsec(1000);
        Live()->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, CMMainWidget::LOGIN_TIMEOUT_MSEC,
                                  CMMainWidget::RETRY_INTERVAL_MSEC, 50);
        SendFrames(1);
        QTRY_VERIFY_WITH_TIMEOUT(Live()->LiveView()->HasImage(), KX_AWAIT_MSEC);
        Click("btnSetting");
        QTRY_VERIFY_WITH_TIMEOUT(!Rebuild()->IsDecoding(), KX_AWAIT_MSEC);
        const int decoded = Rebuild()->DecodedFrames();
        SendFrames(1);
        // No frame for longer than the limit.
        QTRY_COMPARE_WITH_TIMEOUT(Live()->Session()->Cause(), CMLiveSession::FAIL_CAUSE_RECEIVING, KX_AWAIT_MSEC);
        // Told at the next camera check, 50 ms on. Taken as it is told: a
        // loaded machine may let the frame grow stale again before a check.
        bool resumed = false;
        bool cleared = false;
        const QMetaObject::Connection told = connect(Live()->Session(), &CMLiveSession::FramesResumed, this, [&] {
            resumed = true;
            cleared = Live()->Session()->Cause() == CMLiveSession::FAIL_CAUSE_NONE;
        });
        SendFrames(1);
        QTest::qWaitFor([&resumed] { return resumed; }, KX_AWAIT_MSEC);
        disconnect(told);
        QVERIFY2(resumed && cleared, "a frame came back while hidden and the picture still counts as stale");
        QVERIFY(!Rebuild()->IsDecoding());
        QCOMPARE(Rebuild()->DecodedFrames(), decoded);
        QCOMPARE(Live()->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE));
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
        // The longest time without a frame joined while hidden.
        QElapsedTimer clock;
        clock.start();
        qint64 lastFrame = 0;
        qint64 longestGap = 0;
        const auto frameCame = [&]() {
            longestGap = qMax(longestGap, clock.elapsed() - lastFrame);
            lastFrame = clock.elapsed();
        };
        Click("btnSetting");
        QTRY_VERIFY_WITH_TIMEOUT(!Rebuild()->IsDecoding(), KX_AWAIT_MSEC);
        frameCame();
        const int heldBefore = Rebuild()->HeldFrames();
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
            // Joined; held, or dropped: then nothing tells the live view
            // that the stream lives.
            QVERIFY2(KxAwaitThreadTurn(Rebuild()), "the reassembly thread is stuck");
            QVERIFY2(Rebuild()->HeldFrames() - heldBefore == i + 1,
                     qPrintable(QStringLiteral("frame %1, whole while hidden, was dropped, not held").arg(i + 1)));
            frameCame();
            QVERIFY(KxRunTimersDueWithin(100));
        }
        Click("btnMain");
        QTRY_VERIFY_WITH_TIMEOUT(Rebuild()->IsDecoding(), KX_AWAIT_MSEC);
        frameCame();
        disconnect(spy);
        QVERIFY2(!raised.contains(10) || longestGap >= staleMsec * 9 / 10,
                 qPrintable(QStringLiteral("\"Recieving...\" raised for a stream that never stopped (frames 100 ms "
                                           "apart, the longest gap %1 ms)")
                                .arg(longestGap)));
        QTRY_VERIFY_WITH_TIMEOUT(Live()->PopupMessage()->text().isEmpty(), KX_AWAIT_MSEC);
    }
};

KX_TEST_MAIN(TestHiddenLive)
#include "tst_HiddenLive.moc"
