/*
 * Drives the live view screen inside the main window against a simulated unit, or against plain
 * sockets for peers that misbehave, covering log-in, live frames, loss and retry, stale pictures,
 * captures and their saving, the camera brightness controls, and keyboard and mouse input.
 * StartUnit starts one simulated unit with small frames and a fresh UDP port. MakeWindow selects
 * connection 2 with the given address and credentials and builds the window with shortened
 * capture, log-in, retry and camera-check timers before its first try runs. Most tests then wait
 * with QTRY for the screen's ConnectState before acting. Captured images are written to a
 * temporary folder set as the application data directory, and tests compare its file list before
 * and after. Error numbers raised and released during a step are observed through ErrorRecorder,
 * and cleanup destroys the window before the unit and resets the status values tests change.
 */
#include "core/CMCommonDef.h"
#include "core/CMErrorInfo.h"
#include "core/CMEventLoopProbe.h"
#include "core/CMScramble.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMProtocolCodec.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainMenuWidget.h"
#include "screens/live/CMMainWidget.h"
#include "screens/live/LiveViewWidget.h"
#include "screens/live/SliderBrightnessWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxSlowHandshake.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxUnitMarker.h"
#include "device/CMLiveSession.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMPopupMessage.h"

#include "app/tests/MainWindowTestSupport.h"
#include "screens/live/tests/LiveTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The live view screen in the main window against the simulated unit on
// 127.0.0.80 to 127.0.0.89: .80 live unit, .82 accepts and never answers,
// .83 unit for the shared-connection case, .84 unit for the camera controls,
// .86 unit that stops and resumes, .87 answers the log-in with a capture;
// .214 completes its handshakes late, in front of a unit on .215. What the
// screen shows for each state and cause of its session is
// test_live_screenstates' table; here are the moments that need the window.
class TestCMMainWidget : public QObject
{
    Q_OBJECT

private:
    // Retry period short enough that several tries fit in one await.
    static constexpr int RETRY_MSEC = 40;
    // Camera-check period; tests run timers for a few of these periods to show that no message
    // follows.
    static constexpr int CAMERA_CHECK_MSEC = 30;
    // Holds the images folder and is removed with the test object.
    QTemporaryDir m_Dir;
    std::unique_ptr<CMMainFormWidget> m_Window;
    // Only one simulated unit runs at a time; StartUnit replaces the previous one.
    std::unique_ptr<CMSimUnit> m_Unit;
    // Each started unit takes the next port, so consecutive units never share one: the first gets
    // 12180, the next 12181.
    quint16 m_iNextUdpPort = 12180;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }
    CMMainWidget* Screen() const { return m_Window->MainWidget(); }
    QString Folder() const { return m_Dir.path() + QStringLiteral("/images"); }

    // Returns null after a warning when the unit cannot start, so callers wrap it in QVERIFY. An
    // fps of 0.0 is used where tests send frames by hand with SendFrame.
    CMSimUnit* StartUnit(const QString& address, double fps = 20.0)
    {
        CMSimUnitConfig config = KxLiveUnitConfig(address, m_iNextUdpPort++);
        config.live.dFps = fps;
        config.live.iWidth = 160;
        config.live.iHeight = 120;
        config.live.iHeartbeatMsec = 0;
        m_Unit.reset(new CMSimUnit(config));
        if (!m_Unit->Start()) {
            qWarning() << "simulated unit does not start on" << address << m_Unit->ErrorString();
            m_Unit.reset();
        }
        return m_Unit.get();
    }

    // The main window with connection 2 selected; the live view's timers
    // are shortened before the first try runs.
    CMMainWidget* MakeWindow(const QString& address, const QString& user = QStringLiteral("user"),
                             const QString& password = QStringLiteral("secret"),
                             int loginMsec = CMMainWidget::LOGIN_TIMEOUT_MSEC,
                             int captureMsec = CMMainWidget::CAPTURE_TIMEOUT_MSEC)
    {
        KxSelectConnection(2, address, user, password);
        // Timers are passed in the order capture, log-in, retry, camera check.
        return KxMakeMainWindow(m_Window, captureMsec, loginMsec, RETRY_MSEC, CAMERA_CHECK_MSEC);
    }

    // The main window as shown, to <build>/live-render/<name>.png.
    void Render(const QString& name)
    {
        m_Window->show();
        // Waits until the window is exposed so the saved picture shows its drawn state.
        QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
        QVERIFY(KxSavePicture(m_Window.get(), QStringLiteral("live-render"), name));
    }

    // Only files are listed, sorted by name, so before and after lists can be compared entry by
    // entry.
    QStringList SavedFiles() const
    {
        return QDir(Folder()).entryList(QDir::Files, QDir::Name);
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        QVERIFY(m_Dir.isValid());
        // Images go straight into this folder because it is also set as the application data
        // directory just below.
        QVERIFY(QDir().mkpath(Folder()));
        Status()->InitData();
        Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, Folder(), false);
    }

    // The window is destroyed before its unit, and live speed and image format are reset because
    // tests write them.
    void cleanup()
    {
        m_Window.reset();
        m_Unit.reset();
        Status()->SetValue(STATUS_LIVE_SPEED, false, false);
        Status()->SetValue(STATUS_SELECT_IMAGE_FORMAT_TYPE, FORMAT_JPEG, false);
    }

    // While the unit streams, Tab from the tab bar reaches the shoot button,
    // then the brightness button below it, and goes on to the tab bar; Space
    // on the brightness button opens the gain and exposure panel.
    void keyboardReachesTheLiveControls()
    {
        QVERIFY(StartUnit(QStringLiteral("127.0.0.80")));
        CMMainWidget* screen = MakeWindow(QStringLiteral("127.0.0.80"));
        m_Window->show();
        // The window must be active for key clicks to move focus within it.
        QApplication::setActiveWindow(m_Window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_Window.get()));
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        // The keyboard order is read only once both menu buttons are enabled.
        QTRY_VERIFY_WITH_TIMEOUT(screen->MainMenu()->Button(0)->isEnabled(), KX_AWAIT_MSEC);
        QVERIFY(screen->MainMenu()->Button(1)->isEnabled());
        auto* exit = m_Window->findChild<QPushButton*>(QStringLiteral("btnExit"));
        QVERIFY(exit != nullptr);
        // Starts from the exit button and tabs at most 20 times, stopping when focus comes back to
        // it. Only widgets inside the live screen are recorded, so tab bar buttons passed on the
        // way are left out.
        exit->setFocus(Qt::TabFocusReason);
        QStringList order;
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(m_Window->windowHandle(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus != nullptr);
            if (focus == exit) {
                break;
            }
            if (screen->isAncestorOf(focus)) {
                order << focus->objectName();
            }
        }
        // Checks that the loop ended by reaching exit rather than by running out of presses.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(exit));
        QCOMPARE(order, QStringList({QStringLiteral("m_btnShoot"), QStringLiteral("m_btnBrightness")}));
        QTRY_VERIFY_WITH_TIMEOUT(screen->LiveView()->HasImage(), KX_AWAIT_MSEC);
        const int index = screen->SliderIndex();
        // Which slider is current depends on the camera mode the unit reports; either is accepted
        // here.
        QVERIFY(index == 0 || index == 1);
        QList<SliderBrightnessWidget*> panels;
        for (SliderBrightnessWidget* panel : screen->findChildren<SliderBrightnessWidget*>()) {
            if (panel->isVisible()) {
                panels << panel;
            }
        }
        // No panel is visible before Space is pressed.
        QVERIFY(panels.isEmpty());
        screen->MainMenu()->Button(1)->setFocus(Qt::TabFocusReason);
        // Space on the focused brightness button must show exactly one panel.
        QTest::keyClick(m_Window->windowHandle(), Qt::Key_Space);
        int shown = 0;
        for (SliderBrightnessWidget* panel : screen->findChildren<SliderBrightnessWidget*>()) {
            shown += panel->isVisible() ? 1 : 0;
        }
        QCOMPARE(shown, 1);
    }

    void logsInAndShowsLiveFrames()
    {
        QVERIFY(StartUnit(QStringLiteral("127.0.0.80")));
        // Set before the window is built, so the first log-in already carries it.
        Status()->SetValue(STATUS_LIVE_SPEED, true, false);
        // Created before the window, so errors raised while connecting, such as 5, are recorded.
        ErrorRecorder errors;
        CMMainWidget* screen = MakeWindow(QStringLiteral("127.0.0.80"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QVERIFY(!screen->IsTimerActive(CMMainWidget::TIMER_LOGIN));
        QCOMPARE(screen->Session()->UdpReceiver()->BoundPort(), m_Unit->Config().iUdpPort);

        const QList<QVariantMap> logins = m_Unit->ReceivedOfKind(KIND_LOGIN_REQ);
        QCOMPARE(logins.size(), 1);
        // The user id and password arrive in scrambled form, so the expected values are passed
        // through ScrambleString as well.
        QCOMPARE(logins.first().value(KEY_USER_ID).toString(), ScrambleString(QStringLiteral("user")));
        QCOMPARE(logins.first().value(KEY_PASSWORD).toString(), ScrambleString(QStringLiteral("secret")));
        QCOMPARE(logins.first().value(KEY_LIVE_SPEED).toBool(), true);
        QVERIFY(errors.raised.contains(5));

        // Frames reach the pane; the camera check then shows no message.
        QTRY_VERIFY_WITH_TIMEOUT(screen->LiveView()->HasImage(), KX_AWAIT_MSEC);
        // With the simulated unit's default camera state, slider 1 is the current one.
        QCOMPARE(screen->SliderIndex(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(screen->MainMenu()->Button(0)->isEnabled(), KX_AWAIT_MSEC);
        QVERIFY(screen->MainMenu()->Button(1)->isEnabled());
        errors.Clear();
        // Runs every timer due within three camera checks (90 ms); afterwards neither 9 nor 10 may
        // have been raised and the popup stays empty.
        QVERIFY(KxRunTimersDueWithin(CAMERA_CHECK_MSEC * 3));
        QVERIFY(!errors.raised.contains(9));
        QVERIFY(!errors.raised.contains(10));
        QVERIFY(screen->PopupMessage()->text().isEmpty());

        // A lost connection blanks the pane and retries.
        m_Unit->CloseClient();
        QTRY_VERIFY_WITH_TIMEOUT(screen->ConnectState() != int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QVERIFY(!screen->MainMenu()->Button(0)->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QCOMPARE(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size(), 2);
    }

    // A unit whose handshake takes longer than the connect wait: the attempt
    // goes on, and a later try takes the connection and logs in over it.
    void slowHandshakeGoesLive()
    {
        QVERIFY(StartUnit(QStringLiteral("127.0.0.215"), 0.0));
        KxSlowHandshake slow;
        // The slow front listens on .214 and forwards to the real unit on .215 once released.
        QVERIFY(slow.Listen(QHostAddress(QStringLiteral("127.0.0.214")), CMMainWidget::TCP_PORT));
        slow.SetTarget(QHostAddress(QStringLiteral("127.0.0.215")), CMMainWidget::TCP_PORT);
        CMMainWidget* screen = MakeWindow(QStringLiteral("127.0.0.214"));
        CMTcpConnectionApl* connection = m_Window->GetTcpConnection();
        // The first attempt is still waiting on the handshake, so the screen cannot be live yet.
        QTRY_VERIFY_WITH_TIMEOUT(connection->IsConnecting(), KX_AWAIT_MSEC);
        QVERIFY(screen->ConnectState() != int(CMMainWidget::CONNECT_STATUS_LIVE));
        slow.Release();
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        // One accepted connection and one log-in show that the later try used the pending
        // connection instead of opening another; the peer is still .214.
        QCOMPARE(slow.Accepted(), 1);
        QCOMPARE(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size(), 1);
        QCOMPARE(connection->GetPeerAddress(), QHostAddress(QStringLiteral("127.0.0.214")));
    }

    void shotWithoutLoginTimesOut()
    {
        QTcpServer silent;
        // Accepts and never answers, so the screen stops at the log-in state.
        QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.0.82")), CMMainWidget::TCP_PORT));
        ErrorRecorder errors;
        CMMainWidget* screen = MakeWindow(QStringLiteral("127.0.0.82"), QStringLiteral("user"),
                                          QStringLiteral("secret"), CMMainWidget::LOGIN_TIMEOUT_MSEC, 80);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LOGIN), KX_AWAIT_MSEC);
        // A shot while connected but not logged in times out.
        errors.Clear();
        // invokeMethod calls the slot by name; in this thread it runs before returning, so the
        // release of 7 is already recorded.
        QMetaObject::invokeMethod(screen, "OnShooting");
        QVERIFY(errors.released.contains(7));
        QTRY_VERIFY_WITH_TIMEOUT(errors.raised.contains(7), KX_AWAIT_MSEC);
    }

    // A unit that stops sending without closing the connection: the frozen
    // picture is marked "Recieving..." and released when frames return;
    // when the camera polls also stay unanswered the link counts as lost
    // and is tried again.
    void silentUnitIsNotShownAsLive()
    {
        QVERIFY(StartUnit(QStringLiteral("127.0.0.86"), 20.0));
        CMMainWidget* screen = MakeWindow(QStringLiteral("127.0.0.86"));
        // The picture counts as stale after 400 ms without frames.
        screen->SetStaleFrameMsec(400);
        CMTcpConnectionApl* connection = m_Window->GetTcpConnection();
        connection->SetPollInterval(50);
        // Polls every 50 ms but waits 120 s for an answer, so the first pause can only trip the
        // stale-picture rule, not loss of the link.
        connection->SetPollAnswerWait(120000);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(screen->LiveView()->HasImage(), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(screen->PopupMessage()->text().isEmpty(), KX_AWAIT_MSEC);

        ErrorRecorder errors;
        m_Unit->SetPaused(true);
        QTRY_COMPARE_WITH_TIMEOUT(screen->PopupMessage()->text(), QString("Recieving..."), KX_AWAIT_MSEC);
        // The stale picture is only marked; the session stays live.
        QCOMPARE(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE));
        Render(QStringLiteral("frozen-picture"));
        QVERIFY(screen->PopupMessage()->isVisible());
        m_Unit->SetPaused(false);
        QTRY_VERIFY_WITH_TIMEOUT(screen->PopupMessage()->text().isEmpty(), KX_AWAIT_MSEC);
        QVERIFY(errors.released.contains(10));
        // The pause and resume used the same single connection.
        QCOMPARE(m_Unit->Connections(), 1);

        // With the answer wait cut to 500 ms, the next pause leaves polls unanswered long enough
        // to count as a lost link.
        connection->SetPollAnswerWait(500);
        m_Unit->SetPaused(true);
        QTRY_VERIFY_WITH_TIMEOUT(screen->ConnectState() != int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        // Leaving live clears the picture.
        QVERIFY(!screen->LiveView()->HasImage());
        // The retry reaches the still silent unit, which answers once it resumes.
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->Connections() >= 2, KX_AWAIT_MSEC);
        m_Unit->SetPaused(false);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(screen->LiveView()->HasImage(), KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(screen->PopupMessage()->text().isEmpty(), KX_AWAIT_MSEC);
    }

    // Each row runs at one live speed, so the rule must hold at both.
    void slowLiveIsNotStale_data()
    {
        QTest::addColumn<bool>("lowSpeed");
        QTest::newRow("low speed") << true;
        QTest::newRow("high speed") << false;
    }

    // A unit slower than the 3 s rule (here scaled down) is live at either
    // live speed: three times its frame interval is allowed.
    void slowLiveIsNotStale()
    {
        QFETCH(bool, lowSpeed);
        // At 2.5 frames a second, frames are 400 ms apart, well beyond the 250 ms stale limit set
        // below. Only the allowance of three intervals (1200 ms) keeps the picture from being
        // marked.
        QVERIFY(StartUnit(QStringLiteral("127.0.0.86"), 2.5));
        Status()->SetValue(STATUS_LIVE_SPEED, lowSpeed, false);
        CMMainWidget* screen = MakeWindow(QStringLiteral("127.0.0.86"));
        screen->SetStaleFrameMsec(250);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        // At least four frames are sent before measuring, so the interval is known.
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->Live().FramesSent() >= 4, KX_AWAIT_MSEC);
        QTRY_VERIFY_WITH_TIMEOUT(screen->PopupMessage()->text().isEmpty(), KX_AWAIT_MSEC);
        ErrorRecorder errors;
        // The unit plays in this thread: a stall of the thread is a real gap
        // in the frames, and a gap of three intervals is rightly stale. So
        // is a gap in the frames shown, as when a loaded machine holds the
        // receiving or reassembly thread.
        CMEventLoopProbe probe;
        probe.Start();
        QElapsedTimer clock;
        clock.start();
        qint64 lastShown = 0;
        qint64 longestGap = 0;
        // Records the longest time between frames the session hands out, measured from when timing
        // starts.
        const auto shown = connect(screen->Session(), &CMLiveSession::NewImage, this, [&]() {
            longestGap = qMax(longestGap, clock.elapsed() - lastShown);
            lastShown = clock.elapsed();
        });
        const int sent = m_Unit->Live().FramesSent();
        // Five more frames, about two seconds at this rate.
        QTRY_VERIFY_WITH_TIMEOUT(m_Unit->Live().FramesSent() >= sent + 5, KX_AWAIT_MSEC);
        probe.Stop();
        disconnect(shown);
        // Also counts the stretch from the last frame shown to the end.
        longestGap = qMax(longestGap, clock.elapsed() - lastShown);
        const qint64 intervalMsec = 400;
        // "Recieving..." (error 10) is accepted only when this thread stalled, or frames shown
        // were apart, for at least two intervals (800 ms).
        QVERIFY2(!errors.raised.contains(10) || probe.LongestStallMsec() >= 2 * intervalMsec ||
                     longestGap >= 2 * intervalMsec,
                 qPrintable(QStringLiteral("\"Recieving...\" at 2.5 frames a second, with the longest stall of this "
                                           "thread %1 ms and the longest gap between frames shown %2 ms")
                                .arg(probe.LongestStallMsec())
                                .arg(longestGap)));
    }

    void strayLoginAnswersIgnored()
    {
        QVERIFY(StartUnit(QStringLiteral("127.0.0.80"), 0.0));
        CMMainWidget* screen = MakeWindow(QStringLiteral("127.0.0.80"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        // A refusal that answers someone else's log-in changes nothing here.
        QVariantMap stray;
        stray.insert(KEY_KIND, KIND_LOGIN_RES);
        stray.insert(KEY_AUTHENTICATION, false);
        stray.insert(KEY_IP_ADDRESS, QStringLiteral("127.0.0.80"));
        // A refusal for port 0 rather than this client's own log-in.
        stray.insert(KEY_PORT_NO, 0);
        m_Unit->SendMessage(stray);
        // The state is checked only after KxAnswersHandled reports success for the unit and the
        // connection.
        QVERIFY(KxAnswersHandled(m_Unit.get(), m_Window->GetTcpConnection()));
        QCOMPARE(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE));
        QVERIFY(!screen->Session()->AuthError());
        QVERIFY(m_Window->GetTcpConnection()->GetAuthentication());
    }

    void sharedConnectionNotLoggedIn()
    {
        QVERIFY(StartUnit(QStringLiteral("127.0.0.83"), 0.0));
        // With connection 0 the window makes no attempt while it is built, so the timers can be
        // set before any try.
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->Initialize();
        CMMainWidget* screen = Screen();
        screen->SetTimerIntervals(1000, 1000, RETRY_MSEC, CAMERA_CHECK_MSEC);
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 2, false);
        Status()->SetValue(STATUS_CONNECTION2_IP_ADDRESS, QStringLiteral("127.0.0.83"), false);
        // Another screen opens the control connection, then a try runs.
        CMTcpConnectionApl* connection = m_Window->GetTcpConnection();
        // Connects right away: IsConnected holds on the next line with no waiting.
        connection->TCPConnect(QStringLiteral("127.0.0.83"), CMMainWidget::TCP_PORT);
        QVERIFY(connection->IsConnected());
        // Starts a try while the connection is already open from outside the screen.
        screen->OnConnectStart(10);
        // Waits until the retry timer has stopped or a retry has run.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->IsTimerActive(CMMainWidget::TIMER_RETRY) || screen->RetryCount() > 0, KX_AWAIT_MSEC);
        // Even after three more retry periods, the screen neither sends a log-in over the shared
        // connection nor enters the log-in state.
        QVERIFY(KxRunTimersDueWithin(RETRY_MSEC * 3));
        QVERIFY(connection->IsConnected());
        QVERIFY(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).isEmpty());
        QVERIFY(screen->ConnectState() != int(CMMainWidget::CONNECT_STATUS_LOGIN));
        // Once it is closed, the screen connects and logs in on its own.
        connection->TCPClose();
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        QCOMPARE(m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size(), 1);
    }

    void reconnectCarriesLiveSpeed()
    {
        QVERIFY(StartUnit(QStringLiteral("127.0.0.80"), 0.0));
        CMMainWidget* screen = MakeWindow(QStringLiteral("127.0.0.80"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        // Changed while live, so only the reconnect's log-in can carry it; cleanup left it false
        // for the first.
        Status()->SetValue(STATUS_LIVE_SPEED, true, false);
        // OnReconnect returns true and leaves live at once, before the new log-in.
        QVERIFY(screen->OnReconnect(10));
        QVERIFY(screen->ConnectState() != int(CMMainWidget::CONNECT_STATUS_LIVE));
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        const QList<QVariantMap> logins = m_Unit->ReceivedOfKind(KIND_LOGIN_REQ);
        QCOMPARE(logins.size(), 2);
        QCOMPARE(logins.at(0).value(KEY_LIVE_SPEED).toBool(), false);
        QCOMPARE(logins.at(1).value(KEY_LIVE_SPEED).toBool(), true);
    }

    void captureSaved_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("sentType");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("jpeg") << QStringLiteral("Jpeg") << QStringLiteral("Jpeg") << QStringLiteral("Jpg");
        QTest::newRow("tiff") << QStringLiteral("Tiff") << QStringLiteral("Tiff") << QStringLiteral("Tif");
        // An empty format is sent as Jpeg and saved with the Jpg suffix.
        QTest::newRow("empty format") << QString() << QStringLiteral("Jpeg") << QStringLiteral("Jpg");
    }

    void captureSaved()
    {
        QFETCH(QString, format);
        QFETCH(QString, sentType);
        QFETCH(QString, suffix);
        QVERIFY(StartUnit(QStringLiteral("127.0.0.80"), 0.0));
        Status()->SetValue(STATUS_SELECT_IMAGE_FORMAT_TYPE, format, false);
        Status()->SetValue(STATUS_SELECT_OVERLAY, true, false);
        CMMainWidget* screen = MakeWindow(QStringLiteral("127.0.0.80"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        // The unit sends no frames on its own at 0 fps; one frame is needed before the shoot
        // button is enabled.
        m_Unit->Live().SendFrame();
        QPushButton* shoot = screen->MainMenu()->Button(0);
        QTRY_VERIFY_WITH_TIMEOUT(shoot->isEnabled(), KX_AWAIT_MSEC);
        const QStringList before = SavedFiles();

        // Attached before the click so the unit's answer cannot be missed.
        QSignalSpy answers(m_Window->GetTcpConnection(), &CMTcpConnectionApl::RecvCaptureRes);
        shoot->click();
        // Each click turns off the shoot button and starts the capture timer until the answer
        // comes.
        QVERIFY(!shoot->isEnabled());
        QVERIFY(screen->IsTimerActive(CMMainWidget::TIMER_CAPTURE));
        QSignalSpy saves(screen, &CMMainWidget::CaptureSavedEvent);
        QVERIFY(answers.wait(KX_AWAIT_MSEC));
        QVERIFY(!screen->IsTimerActive(CMMainWidget::TIMER_CAPTURE));
        QVERIFY(shoot->isEnabled());
        // Written in the storage thread; the screen hears of it after.
        QVERIFY(!saves.isEmpty() || saves.wait(KX_AWAIT_MSEC));
        QCOMPARE(saves.first().at(0).toBool(), true);

        const QList<QVariantMap> requests = m_Unit->ReceivedOfKind(KIND_CAPTURE_REQ);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().value(KEY_TYPE).toString(), sentType);
        QCOMPARE(requests.first().value(KEY_OVERLAY).toBool(), true);

        // Removing the earlier names leaves exactly the file this capture wrote.
        QStringList added = SavedFiles();
        for (const QString& name : before) {
            added.removeOne(name);
        }
        QCOMPARE(added.size(), 1);
        QVERIFY2(added.first().endsWith(QLatin1Char('.') + suffix), qPrintable(added.first()));
        // The written file must load as an image.
        QImage saved(Folder() + QLatin1Char('/') + added.first());
        QVERIFY(!saved.isNull());
    }

    // An empty suffix means nothing is saved. The suffix follows the bytes, not the type field:
    // jpeg bytes sent as Tiff are saved as .Jpg, tiff bytes sent as Jpeg or Raw as .Tif, and the
    // type is matched regardless of case. Empty or text data, an answer nobody asked for, and an
    // image folder that cannot be made are not saved.
    void captureAnswerChecked_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("late");
        QTest::addColumn<bool>("folderGone");
        const QByteArray jpeg("\xFF\xD8\xFF\xE0 rest", 9);
        const QByteArray tiff("II*\0abcd", 8);
        QTest::newRow("jpeg") << QStringLiteral("Jpeg") << jpeg << QStringLiteral(".Jpg") << true << false << false;
        QTest::newRow("empty file") << QStringLiteral("Jpeg") << QByteArray() << QString() << true << false << false;
        QTest::newRow("jpeg data called tiff") << QStringLiteral("Tiff") << jpeg << QStringLiteral(".Jpg") << true << false
                                               << false;
        QTest::newRow("tiff data called jpeg") << QStringLiteral("Jpeg") << tiff << QStringLiteral(".Tif") << true << false
                                               << false;
        QTest::newRow("text called jpeg") << QStringLiteral("Jpeg") << QByteArray("<html>") << QString() << true << false
                                          << false;
        QTest::newRow("other type, tiff data") << QStringLiteral("Raw") << tiff << QStringLiteral(".Tif") << true << false
                                               << false;
        QTest::newRow("upper-case type, jpeg data") << QStringLiteral("JPEG") << jpeg << QStringLiteral(".Jpg") << true
                                                    << false << false;
        QTest::newRow("jpeg, late") << QStringLiteral("Jpeg") << jpeg << QStringLiteral(".Jpg") << true << true << false;
        QTest::newRow("jpeg, nothing asked") << QStringLiteral("Jpeg") << jpeg << QString() << false << false << false;
        QTest::newRow("jpeg, image folder cannot be made") << QStringLiteral("Jpeg") << jpeg << QString() << true << false << true;
    }

    // An answer to a capture asked for (also after its time-out) is saved
    // when it holds JPEG or TIFF data, named after what it is; an answer
    // nobody asked for is not saved. A capture asked for that is not saved
    // says so on the screen.
    void captureAnswerChecked()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, file);
        QFETCH(QString, suffix);
        QFETCH(bool, asked);
        QFETCH(bool, late);
        QFETCH(bool, folderGone);
        // A row expects a saved file exactly when it names a suffix.
        const bool saved = !suffix.isEmpty();
        const QStringList before = SavedFiles();
        // Restores the data directory on every exit from the test, failed checks included.
        auto folderBack = qScopeGuard([this]() { Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, Folder(), false); });
        // A folder gone is made again; one under a file cannot be.
        QTemporaryFile blocker;
        if (folderGone) {
            // The temporary file must be opened to exist on disk; only then is a path under it
            // impossible to create.
            QVERIFY(blocker.open());
            Status()->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, blocker.fileName() + QStringLiteral("/gone"), false);
        }
        QVERIFY(StartUnit(QStringLiteral("127.0.0.80"), 0.0));
        ErrorRecorder errors;
        CMMainWidget* screen =
            MakeWindow(QStringLiteral("127.0.0.80"), QStringLiteral("user"), QStringLiteral("secret"),
                       CMMainWidget::LOGIN_TIMEOUT_MSEC, late ? 80 : CMMainWidget::CAPTURE_TIMEOUT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        // The unit holds its own answer; the test answers instead.
        m_Unit->SetPaused(true);
        if (asked) {
            QMetaObject::invokeMethod(screen, "OnShooting");
        }
        if (late) {
            // For late rows, the time-out error must already be raised before the answer is sent.
            QTRY_VERIFY_WITH_TIMEOUT(errors.raised.contains(7), KX_AWAIT_MSEC);
        }
        QVariantMap answer;
        answer.insert(KEY_KIND, KIND_CAPTURE_RES);
        answer.insert(KEY_TYPE, type);
        answer.insert(KEY_FILE, file);
        QSignalSpy saves(screen, &CMMainWidget::CaptureSavedEvent);
        m_Unit->SendMessage(answer);
        QVERIFY(KxAnswersHandled(m_Unit.get(), m_Window->GetTcpConnection()));
        // An answer handed to the storage thread is reported when written.
        if (asked && !file.isEmpty() && suffix.isEmpty() == folderGone) {
            QVERIFY(!saves.isEmpty() || saves.wait(KX_AWAIT_MSEC));
        }
        QStringList added = SavedFiles();
        for (const QString& name : before) {
            added.removeOne(name);
        }
        QCOMPARE(added.size(), saved ? 1 : 0);
        if (saved) {
            QVERIFY2(added.first().endsWith(suffix), qPrintable(added.first()));
        }
        // The not-saved error is raised exactly when a capture was asked for and nothing was
        // written.
        QCOMPARE(errors.raised.contains(int(ERROR_INFO_DETAIL_IMAGE_NOT_SAVED)), asked && !saved);
        if (asked && !saved && !late) {
            // For late rows the popup check is skipped and only the error is checked.
            QCOMPARE(screen->PopupMessage()->text(), QString("Image not saved"));
            // The next capture clears it.
            QMetaObject::invokeMethod(screen, "OnShooting");
            // The next capture releases the not-saved error.
            QVERIFY(errors.released.contains(int(ERROR_INFO_DETAIL_IMAGE_NOT_SAVED)));
        }
    }

    // A peer that answers the log-in with a capture instead: nothing is
    // written, and the log-in is still awaited.
    void captureBeforeLoginNotSaved()
    {
        const QStringList before = SavedFiles();
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.87")), CMMainWidget::TCP_PORT));
        // Each read from the client is answered with a capture followed by an information answer
        // used as a marker.
        connect(&server, &QTcpServer::newConnection, this, [&]() {
            QTcpSocket* client = server.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, client, [client]() {
                client->readAll();
                QVariantMap capture;
                capture.insert(KEY_KIND, KIND_CAPTURE_RES);
                capture.insert(KEY_DATETIME, CMProtocolCodec::StampText(QDateTime::currentDateTime()));
                capture.insert(KEY_TYPE, FORMAT_JPEG);
                capture.insert(KEY_FILE, QByteArray("\xFF\xD8\xFF\xE0 forged", 11));
                QVariantMap marker;
                marker.insert(KEY_KIND, KIND_INFORMATION_RES);
                marker.insert(KEY_DATETIME, CMProtocolCodec::StampText(QDateTime::currentDateTime()));
                marker.insert(KEY_REQUEST, VERSION_UNIT);
                marker.insert(KEY_INFORMATION, QStringLiteral("marker"));
                client->write(CMProtocolCodec::EncodeFrame(CMProtocolCodec::EncodeBody(capture)));
                // Both are written in order on one socket, so when the marker arrives the capture
                // before it has been handled.
                client->write(CMProtocolCodec::EncodeFrame(CMProtocolCodec::EncodeBody(marker)));
            });
        });
        CMMainWidget* screen = MakeWindow(QStringLiteral("127.0.0.87"));
        QSignalSpy info(m_Window->GetTcpConnection(), &CMTcpConnectionApl::RecvInformationRes);
        QVERIFY(info.wait(KX_AWAIT_MSEC));
        QCOMPARE(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LOGIN));
        QCOMPARE(SavedFiles(), before);
        // The window is destroyed while the local server is still in scope.
        m_Window.reset();
    }

    void shutterSoundNeverBlocks()
    {
        // No unit: nothing is sent, the sound is still asked for; without a
        // sound server this must neither fail nor hang.
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->Initialize();
        CMMainWidget* screen = Screen();
        // Six shots in a row, so several players are used.
        for (int i = 0; i < 6; ++i) {
            QMetaObject::invokeMethod(screen, "OnShooting");
        }
        QVERIFY(!screen->IsTimerActive(CMMainWidget::TIMER_CAPTURE));
        // Which player sounds is the rule's own test; here each holds the sound.
        for (int i = 0; i < CMMainWidget::SHUTTER_PLAYERS; ++i) {
            QVERIFY(screen->ShutterPlayer(i) != nullptr);
            QCOMPARE(screen->ShutterPlayer(i)->media().request().url(), QUrl(QStringLiteral("qrc:/Sound/02_02_1ms_48k.wav")));
        }
        // Lets the event loop run briefly after the shots.
        QTest::qWait(50);
    }

    // Every frame carries the camera mode; a unit that sends an unknown one
    // with each frame must not fill the log.
    void unknownCameraModeIsThrottled()
    {
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->Initialize();
        CMMainWidget* screen = Screen();
        const qint64 offset = QFile(LogFilePath()).size();
        QElapsedTimer elapsed;
        elapsed.start();
        // Mode 7 is passed with every one of 500 updates; the log is read from the offset taken
        // before.
        for (int i = 0; i < 500; ++i) {
            QMetaObject::invokeMethod(screen, "OnChangeBrightness", Q_ARG(int, 7), Q_ARG(int, 100), Q_ARG(int, 0),
                                      Q_ARG(bool, false));
        }
        const qint64 seconds = elapsed.elapsed() / 1000;
        const int lines = QString::fromUtf8(KxLogSince(offset)).count(QString("CameraMode is unkhown 7"));
        QVERIFY(lines >= 1);
        // At most one line per whole second elapsed plus two. For example, 500 calls finishing in
        // under a second allow at most two lines.
        QVERIFY2(lines <= seconds + 2, qPrintable(QString("%1 lines in %2 s").arg(lines).arg(seconds)));
    }

    void gainAndEvRequests()
    {
        QVERIFY(StartUnit(QStringLiteral("127.0.0.84"), 0.0));
        CMSimLiveStream::CameraState camera;
        camera.iMode = 2;
        // Mode 2 with gain 150 selects the gain slider at step index 3 showing "150".
        camera.iGain = 150;
        m_Unit->Live().SetCameraState(camera);
        CMMainWidget* screen = MakeWindow(QStringLiteral("127.0.0.84"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->ConnectState(), int(CMMainWidget::CONNECT_STATUS_LIVE), KX_AWAIT_MSEC);
        m_Unit->Live().SendFrame();
        QTRY_COMPARE_WITH_TIMEOUT(screen->SliderIndex(), 0, KX_AWAIT_MSEC);
        SliderBrightnessWidget* gain = screen->Slider(0);
        QCOMPARE(gain->SliderIndex(), 3);
        QCOMPARE(gain->ValueText(), QStringLiteral("150"));
        QVERIFY(!gain->isVisible());

        // The brightness button shows the slider beside the menu.
        m_Window->show();
        QPushButton* brightness = screen->MainMenu()->Button(1);
        QTRY_VERIFY_WITH_TIMEOUT(brightness->isEnabled(), KX_AWAIT_MSEC);
        brightness->click();
        QVERIFY(gain->isVisible());
        // The slider's right edge touches the menu's left edge.
        QCOMPARE(gain->geometry().right() + 1, screen->MainMenu()->pos().x());
        // Showing it sends nothing: a request sent now would reach the unit
        // before the one the plus below sends.
        QVERIFY(KxRunTimersDueWithin(SliderBrightnessWidget::SEND_INTERVAL_MSEC * 2));

        // Plus sends the next step once.
        QPushButton* plus = gain->findChild<QPushButton*>(QStringLiteral("m_btnPlus"));
        plus->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_Unit->ReceivedOfKind(KIND_CAMERA_GAIN_REQ).size(), 1, KX_AWAIT_MSEC);
        // From 150, one plus step requests 200.
        QCOMPARE(m_Unit->ReceivedOfKind(KIND_CAMERA_GAIN_REQ).first().value(KEY_CAMERA_GAIN).toInt(), 200);
        // Any second send falls due before this; it would reach the unit
        // before the exposure request below, where the count is checked again.
        QVERIFY(KxRunTimersDueWithin(SliderBrightnessWidget::SEND_INTERVAL_MSEC * 3));
        QCOMPARE(m_Unit->ReceivedOfKind(KIND_CAMERA_GAIN_REQ).size(), 1);

        // The camera switches to exposure compensation under the lock: the
        // other slider, its controls off.
        camera = m_Unit->Live().GetCameraState();
        camera.iMode = 0;
        // Mode 0 with EV -2 selects the exposure slider at step index 4 showing "-1/3Ev"; under
        // the AE lock its minus button is off.
        camera.iEV = -2;
        camera.bAELock = true;
        m_Unit->Live().SetCameraState(camera);
        m_Unit->Live().SendFrame();
        QTRY_COMPARE_WITH_TIMEOUT(screen->SliderIndex(), 1, KX_AWAIT_MSEC);
        SliderBrightnessWidget* ev = screen->Slider(1);
        QVERIFY(!gain->isVisible());
        QVERIFY(ev->isVisible());
        QCOMPARE(ev->SliderIndex(), 4);
        QCOMPARE(ev->ValueText(), QStringLiteral("-1/3Ev"));
        QPushButton* minus = ev->findChild<QPushButton*>(QStringLiteral("m_btnMinus"));
        QVERIFY(!minus->isEnabled());

        camera.bAELock = false;
        m_Unit->Live().SetCameraState(camera);
        m_Unit->Live().SendFrame();
        QTRY_VERIFY_WITH_TIMEOUT(minus->isEnabled(), KX_AWAIT_MSEC);
        minus->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_Unit->ReceivedOfKind(KIND_CAMERA_EV_REQ).size(), 1, KX_AWAIT_MSEC);
        // Once unlocked, one minus step from -2 requests -3, and no further gain request is sent.
        QCOMPARE(m_Unit->ReceivedOfKind(KIND_CAMERA_EV_REQ).first().value(KEY_CAMERA_EV).toInt(), -3);
        QCOMPARE(m_Unit->ReceivedOfKind(KIND_CAMERA_GAIN_REQ).size(), 1);

        // Zooming in turns the shoot button off.
        QPushButton* shoot = screen->MainMenu()->Button(0);
        QTRY_VERIFY_WITH_TIMEOUT(shoot->isEnabled(), KX_AWAIT_MSEC);
        // A scale of 2.0 turns the shoot button off, and camera checks do not turn it back on; a
        // scale of 1.0 turns it on again.
        emit screen->LiveView()->ChangedScaleFactorEvent(2.0);
        QVERIFY(!shoot->isEnabled());
        QVERIFY(KxRunTimersDueWithin(CAMERA_CHECK_MSEC * 3));
        QVERIFY(!shoot->isEnabled());
        emit screen->LiveView()->ChangedScaleFactorEvent(1.0);
        QVERIFY(shoot->isEnabled());

        // A disconnect hides the slider and clears the toggle.
        screen->OnDisconnect();
        QVERIFY(!ev->isVisible());
        QVERIFY(!screen->MainMenu()->m_bBrightnessOn);
        QVERIFY(!screen->LiveView()->HasImage());
    }

    void leftPressAnnounced_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("written");
        QTest::newRow("left") << int(Qt::LeftButton) << true;
        QTest::newRow("right") << int(Qt::RightButton) << false;
        QTest::newRow("middle") << int(Qt::MiddleButton) << false;
    }

    void leftPressAnnounced()
    {
        QFETCH(int, button);
        QFETCH(bool, written);
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->Initialize();
        QSignalSpy changes(Status(), &CMStatusManager::ChangeStatusEvent);
        // Only a left press writes the display-bottom event, and it writes it exactly once; the
        // right and middle rows expect none.
        QTest::mousePress(Screen(), Qt::MouseButton(button), Qt::NoModifier, QPoint(5, 5));
        int count = 0;
        for (const QList<QVariant>& change : changes) {
            count += change.at(0).toString() == STATUS_EVENT_DISPLAY_BOTTON_MAIN_WIDGET ? 1 : 0;
        }
        QCOMPARE(count, written ? 1 : 0);
    }
};

KX_TEST_MAIN(TestCMMainWidget)
#include "tst_CMMainWidget.moc"
