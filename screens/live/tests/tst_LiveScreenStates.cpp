/*
 * Drives the live view screen through each outcome of a live session and checks what it shows.
 * Each data row puts connection settings in the shared status manager, then starts either a
 * simulated unit, a bare TCP server that grants log-ins with a chosen live port, or nothing. It
 * then builds the link, session and screen and orders a start. An optional follow-up step waits
 * for an in-between picture and then acts on the session or unit. The row's final picture must
 * match on HELD_CHECKS camera checks in a row before the row's remaining checks run and the screen
 * is saved as a PNG.
 */
#include "core/CMCommonDef.h"
#include "core/CMErrorInfo.h"
#include "core/CMScramble.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMLiveSession.h"
#include "device/CMProtocolCodec.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainMenuWidget.h"
#include "screens/live/CMMainWidget.h"
#include "screens/live/LiveViewWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLivePort.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMScale.h"

#include "screens/live/tests/LiveTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QMetaEnum>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace
{
// The unit listens on the first address; nothing listens on the second;
// the third answers every log-in with a given live port.
const QString UNIT_ADDRESS = QStringLiteral("127.0.0.192");
const QString NO_UNIT_ADDRESS = QStringLiteral("127.0.0.193");
const QString PORT_ANSWER_ADDRESS = QStringLiteral("127.0.0.194");
// The simulated unit's password; in UNIT_BAD_PORT rows it is also the stored password, because the
// row's password column carries the live port instead.
const QString PASSWORD = QStringLiteral("secret");
// Used as the camera-check interval of both screen and session; Expect counts its CameraChecked
// signals, so HELD_CHECKS of 3 means a picture held for at least 3 × 30 = 90 ms.
constexpr int CAMERA_CHECK_MSEC = 30;
// A retry (or a first try) that does not come within the test, and one that comes at once.
constexpr int NO_RETRY_MSEC = 600000;
constexpr int RETRY_MSEC = 20;
// The session's own log-in wait; the unanswered log-in rows shorten it to 150 ms so the time-out
// comes within the test.
constexpr int LOGIN_MSEC = CMLiveSession::LOGIN_TIMEOUT_MSEC;
// Camera checks in a row over which the whole picture must hold.
constexpr int HELD_CHECKS = 3;

// What each row starts on the network; NO_UNIT starts nothing, and UNIT_BAD_PORT starts
// StartPortAnswer rather than the simulated unit.
enum Unit
{
    NO_UNIT,
    UNIT_LIVE,
    UNIT_SILENT,      // takes the connection, answers nothing
    UNIT_CAMERA_OFF,  // logs in, its camera is off
    UNIT_NO_FRAMES,   // logs in, sends no frame
    UNIT_BAD_PORT,    // grants every log-in with the live port of the row's password column
};

// The step a row takes between the start and its final picture; THEN_NOTHING waits straight for
// the final picture.
enum Then
{
    THEN_NOTHING,
    THEN_RETRY_RUNS,      // once the picture holds, the retry runs and it holds again
    THEN_SEND_FRAME,      // once live without frames, one frame comes
    THEN_TRY_AGAIN,       // once the log-in went unanswered, a try with a long log-in wait
    THEN_UNIT_ANSWERS,    // once the log-in went unanswered, the unit answers and a try runs
    THEN_UNIT_STOPS,      // during the log-in the unit goes; a late log-in time-out comes
    THEN_HOLD_TRIES,      // once the tries ran out, the connection settings hold them
    THEN_START_AGAIN,     // once the live port was refused, a start is ordered
};

// Popup texts, compared with the screen's message as Latin-1 text.
const char* const NO_CONNECT = "KX-M9 not Connect";
const char* const CONNECTING = "Connecting KX-M9...";
}

// The live view screen alone, on a live session against the simulated unit
// on 127.0.0.192 (nothing on .193, a unit that grants log-ins with a given
// live port on .194): each row is a start condition, the state and cause the
// session comes to, and what the screen shows for them, its message and
// whether the shoot and brightness buttons take a press. No main window.
class TestLiveScreenStates : public QObject
{
    Q_OBJECT

private:
    // Null in NO_UNIT and UNIT_BAD_PORT rows, so later checks test it before use.
    std::unique_ptr<CMSimUnit> m_Unit;
    // Set only in UNIT_BAD_PORT rows; its presence makes Logins() read m_iPortAnswerLogins instead
    // of the unit's record.
    std::unique_ptr<QTcpServer> m_PortAnswer;
    // Bumped once per readyRead, so a single read holding several requests counts as one log-in.
    int m_iPortAnswerLogins = 0;
    int m_iPortAnswerConnections = 0;
    // Link, session and screen are made by MakeScreen in this order; the screen is given the
    // session and the session the link, so cleanup frees them in reverse.
    std::unique_ptr<CMTcpConnectionApl> m_Link;
    std::unique_ptr<CMLiveSession> m_Session;
    std::unique_ptr<CMMainWidget> m_Screen;
    // Camera checks in a row that found the expected picture, and the last seen.
    int m_iHeld = 0;
    QString m_strSeen;

    // The status manager is one instance for all rows, so settings a row writes stay until
    // changed.
    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

    // valueToKey gives a null pointer for a value outside the enum, which Picture then shows as
    // empty text.
    static const char* StateName(int state)
    {
        return QMetaEnum::fromType<CMLiveSession::EN_CONNECT_STATUS>().valueToKey(state);
    }

    static const char* CauseName(int cause)
    {
        return QMetaEnum::fromType<CMLiveSession::EN_FAIL_CAUSE>().valueToKey(cause);
    }

    // Serves log-in "user" with PASSWORD on the session's TCP port at UNIT_ADDRESS, with the live
    // port from KxLivePort; camera-off and zero-fps configs give the UNIT_CAMERA_OFF and
    // UNIT_NO_FRAMES kinds.
    bool StartUnit(Unit kind)
    {
        CMSimUnitConfig config;
        config.address = QHostAddress(UNIT_ADDRESS);
        config.iPort = CMLiveSession::TCP_PORT;
        config.strUserID = QStringLiteral("user");
        config.strPassword = PASSWORD;
        config.iUdpPort = KxLivePort(UNIT_ADDRESS);
        config.bCameraActive = kind != UNIT_CAMERA_OFF;
        config.live.dFps = kind == UNIT_NO_FRAMES ? 0.0 : 20.0;
        config.live.iWidth = 160;
        config.live.iHeight = 120;
        config.live.iHeartbeatMsec = 0;
        m_Unit.reset(new CMSimUnit(config));
        if (!m_Unit->Start()) {
            qWarning() << "simulated unit does not start:" << m_Unit->ErrorString();
            return false;
        }
        // A silent unit is started and then paused, so it takes the connection but does not answer
        // the log-in.
        m_Unit->SetPaused(kind == UNIT_SILENT);
        return true;
    }

    // A unit that grants every log-in and names the given live port.
    bool StartPortAnswer(int port)
    {
        m_PortAnswer.reset(new QTcpServer);
        // Fails when the address or the session's TCP port cannot be bound; the row then fails at
        // its QVERIFY.
        if (!m_PortAnswer->listen(QHostAddress(PORT_ANSWER_ADDRESS), CMLiveSession::TCP_PORT)) {
            return false;
        }
        connect(m_PortAnswer.get(), &QTcpServer::newConnection, this, [this, port]() {
            // Sockets from nextPendingConnection are children of the server, so they go when
            // m_PortAnswer is reset.
            QTcpSocket* client = m_PortAnswer->nextPendingConnection();
            ++m_iPortAnswerConnections;
            // Whatever bytes arrive are treated as a log-in request and answered with a granted
            // log-in naming the given port.
            connect(client, &QTcpSocket::readyRead, client, [this, client, port]() {
                client->readAll();
                ++m_iPortAnswerLogins;
                QVariantMap answer;
                answer.insert(KEY_KIND, KIND_LOGIN_RES);
                answer.insert(KEY_DATETIME, CMProtocolCodec::StampText(QDateTime::currentDateTime()));
                answer.insert(KEY_AUTHENTICATION, true);
                answer.insert(KEY_IP_ADDRESS, PORT_ANSWER_ADDRESS);
                // The port is put in as given, even out of range, such as 70000 or -1 in the
                // bad-port rows.
                answer.insert(KEY_PORT_NO, port);
                answer.insert(KEY_CAMERA_NAME, QStringLiteral("KX-CAM"));
                // The map is encoded to a body first and then framed, as a log-in response on the
                // wire.
                client->write(CMProtocolCodec::EncodeFrame(CMProtocolCodec::EncodeBody(answer)));
            });
        });
        return true;
    }

    // The session as the main window wires it, and the screen on it, shown.
    void MakeScreen(int loginMsec, int retryMsec)
    {
        m_Link.reset(new CMTcpConnectionApl(nullptr));
        m_Session.reset(new CMLiveSession(m_Link.get(), nullptr));
        // Routes the link's disconnect event to the session, as the main window wiring does.
        connect(m_Link.get(), &CMTcpConnectionApl::TCPDisconnectEvent, m_Session.get(), &CMLiveSession::OnDisconnect);
        m_Screen.reset(new CMMainWidget(nullptr, m_Session.get()));
        // The capture time-out stays at the screen's default; log-in and retry waits come from the
        // row, and the camera-check interval drives Expect's counting.
        m_Screen->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, loginMsec, retryMsec, CAMERA_CHECK_MSEC);
        m_Screen->resize(1024, 768);
        m_Screen->show();
        // A failed QVERIFY here only returns from MakeScreen; the failure is recorded and the test
        // function goes on.
        QVERIFY(QTest::qWaitForWindowExposed(m_Screen.get()));
    }

    // Button 0 is shoot and button 1 brightness, as Picture labels them.
    bool Enabled(int button) const { return m_Screen->MainMenu()->Button(button)->isEnabled(); }

    QString Message() const { return m_Screen->PopupMessage()->text(); }

    // The screen as shown, to <build>/live-screen-render/<row>.png.
    void Render(const QString& name)
    {
        // With KX_BINARY_DIR unset, the path starts at /live-screen-render.
        const QString dir = QString::fromLocal8Bit(qgetenv("KX_BINARY_DIR")) + QStringLiteral("/live-screen-render");
        QVERIFY(QDir().mkpath(dir));
        QString file = name;
        // Every run of characters other than letters and digits becomes one dash, e.g. "log-in
        // granted, frames come" gives "log-in-granted-frames-come".
        file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        QVERIFY(m_Screen->grab().save(dir + QLatin1Char('/') + file + QStringLiteral(".png")));
    }

    // The same six facets Expect compares, as text for failure messages.
    QString Picture() const
    {
        return QStringLiteral("state %1, cause %2, message \"%3\", shoot %4, brightness %5, retry %6")
            .arg(QLatin1String(StateName(m_Session->State())), QLatin1String(CauseName(m_Session->Cause())),
                 Message(), Enabled(0) ? QStringLiteral("on") : QStringLiteral("off"),
                 Enabled(1) ? QStringLiteral("on") : QStringLiteral("off"),
                 m_Session->IsTimerActive(CMLiveSession::TIMER_RETRY) ? QStringLiteral("pending")
                                                                      : QStringLiteral("none"));
    }

    // Counts the camera checks in a row that find this picture.
    void Expect(int state, int cause, const QString& message, bool shoot, bool brightness, bool retrying)
    {
        // A new expectation starts its count from zero.
        m_iHeld = 0;
        // Drops the previous expectation's lambda, so only the latest one counts checks.
        disconnect(m_Session.get(), &CMLiveSession::CameraChecked, this, nullptr);
        connect(m_Session.get(), &CMLiveSession::CameraChecked, this,
                [this, state, cause, message, shoot, brightness, retrying]() {
                    const bool match = m_Session->State() == state && m_Session->Cause() == cause &&
                                       Message() == message && Enabled(0) == shoot && Enabled(1) == brightness &&
                                       m_Session->IsTimerActive(CMLiveSession::TIMER_RETRY) == retrying;
                    // Any mismatch restarts the count: match, match, mismatch, match gives 1, not
                    // 3.
                    m_iHeld = match ? m_iHeld + 1 : 0;
                    // Updated on every check, so a time-out reports the last picture seen.
                    m_strSeen = Picture();
                });
    }

    void AwaitHeld(const char* what)
    {
        // Keeps the event loop running while it polls, so timers, sockets and the session go on;
        // on a time-out it fails and returns from AwaitHeld only.
        QTRY_VERIFY2_WITH_TIMEOUT(m_iHeld >= HELD_CHECKS,
                                  qPrintable(QStringLiteral("%1: seen %2").arg(QLatin1String(what), m_strSeen)),
                                  KX_AWAIT_MSEC);
    }

    // Rows with -1 in their logins column skip this count.
    int Logins() const
    {
        if (m_PortAnswer != nullptr) {
            return m_iPortAnswerLogins;
        }
        // The simulated unit's record of received log-in requests.
        return m_Unit != nullptr ? m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size() : 0;
    }

private slots:
    // Resources, DPI scale and status defaults are set once for all rows.
    void initTestCase()
    {
        KxInitResources();
        CMScale::GetInstance()->CalcDPI();
        Status()->InitData();
    }

    // Runs after each row, freeing the screen before the session and the session before the link.
    void cleanup()
    {
        m_Screen.reset();
        m_Session.reset();
        m_Link.reset();
        m_Unit.reset();
        m_PortAnswer.reset();
        m_iPortAnswerLogins = 0;
        m_iPortAnswerConnections = 0;
        // Without this, a camera-active flag one row leaves in the shared status manager would
        // carry into the next.
        Status()->SetValue(STATUS_CAMERA_ACTIVE, false, false);
    }

    // One row per start condition; the comment before the first row gives the column order.
    void showsStateAndCause_data()
    {
        using S = CMLiveSession;
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("loginMsec");
        QTest::addColumn<int>("retryMsec");
        QTest::addColumn<int>("then");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("shoot");
        QTest::addColumn<bool>("brightness");
        QTest::addColumn<bool>("retrying");
        QTest::addColumn<int>("logins");
        QTest::addColumn<int>("neverRaised");

        const QString unit = UNIT_ADDRESS;
        const QString none = NO_UNIT_ADDRESS;
        const QString bad = PORT_ANSWER_ADDRESS;
        const QString no = QString::fromLatin1(NO_CONNECT);
        const QString connecting = QString::fromLatin1(CONNECTING);
        // A neverRaised of 0 skips the check that a message was not raised.
        const int never = 0;
        // name: address, unit, password (the live port for UNIT_BAD_PORT), log-in wait, retry; then;
        //       state, cause, message, shoot, brightness, a retry pending, log-ins (-1: any), a message never raised
        QTest::newRow("start ordered, first try pending")
            << unit << int(UNIT_LIVE) << PASSWORD << LOGIN_MSEC << NO_RETRY_MSEC << int(THEN_NOTHING)
            << int(S::CONNECT_STATUS_START) << int(S::FAIL_CAUSE_NONE) << QString() << false << false << true << 0
            << never;
        // A normal unit: one log-in, frames arrive, both buttons on, no popup text.
        QTest::newRow("log-in granted, frames come")
            << unit << int(UNIT_LIVE) << PASSWORD << LOGIN_MSEC << NO_RETRY_MSEC << int(THEN_NOTHING)
            << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_NONE) << QString() << true << true << false << 1
            << never;
        // Logged in but the camera is off: still live, with a no-image cause and both buttons off.
        QTest::newRow("camera off")
            << unit << int(UNIT_CAMERA_OFF) << PASSWORD << LOGIN_MSEC << NO_RETRY_MSEC << int(THEN_NOTHING)
            << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_NO_IMAGE) << QStringLiteral("No Image") << false
            << false << false << 1 << never;
        // Logged in but the unit sends no frame: live with a receiving cause, buttons on.
        QTest::newRow("no frame comes")
            << unit << int(UNIT_NO_FRAMES) << PASSWORD << LOGIN_MSEC << NO_RETRY_MSEC << int(THEN_NOTHING)
            << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_RECEIVING) << QStringLiteral("Recieving...") << true
            << true << false << 1 << never;
        // As the row before, until the unit sends a single frame and the cause clears.
        QTest::newRow("no frame comes, then one")
            << unit << int(UNIT_NO_FRAMES) << PASSWORD << LOGIN_MSEC << NO_RETRY_MSEC << int(THEN_SEND_FRAME)
            << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_NONE) << QString() << true << true << false << 1
            << never;
        // The empty password is refused; the retry is run by hand once the picture holds, is
        // refused again, and the picture holds again after 2 log-ins.
        QTest::newRow("empty password refused, tried again")
            << unit << int(UNIT_LIVE) << QString() << LOGIN_MSEC << NO_RETRY_MSEC << int(THEN_RETRY_RUNS)
            << int(S::CONNECT_STATUS_CONNECTING) << int(S::FAIL_CAUSE_AUTHENTICATION_ERROR)
            << QStringLiteral("KX-M9 Authentication Error") << false << false << true << 2 << never;
        // The paused unit never answers, so the 150 ms log-in wait runs out; the authentication
        // error message must not appear.
        QTest::newRow("no answer to the log-in")
            << unit << int(UNIT_SILENT) << PASSWORD << 150 << NO_RETRY_MSEC << int(THEN_NOTHING)
            << int(S::CONNECT_STATUS_CONNECTING) << int(S::FAIL_CAUSE_CONNECT_TIMEOUT)
            << QStringLiteral("KX-M9 Connect Timeout") << false << false << true << -1
            << int(ERROR_INFO_DETAIL_AUTHENTICATION_ERROR);
        // After the time-out, a retry with the full log-in wait leaves the session logging in with
        // the time-out message still shown and no retry pending.
        QTest::newRow("no answer, then a new log-in")
            << unit << int(UNIT_SILENT) << PASSWORD << 150 << NO_RETRY_MSEC << int(THEN_TRY_AGAIN)
            << int(S::CONNECT_STATUS_LOGIN) << int(S::FAIL_CAUSE_CONNECT_TIMEOUT)
            << QStringLiteral("KX-M9 Connect Timeout") << false << false << false << -1
            << int(ERROR_INFO_DETAIL_AUTHENTICATION_ERROR);
        // The unit is unpaused before the retry, so the session comes to live over the retried
        // log-in.
        QTest::newRow("no answer, then the unit answers")
            << unit << int(UNIT_SILENT) << PASSWORD << 150 << NO_RETRY_MSEC << int(THEN_UNIT_ANSWERS)
            << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_NONE) << QString() << true << true << false << -1
            << never;
        // With a 20 ms retry, the tries run out once the unit stops during the log-in; the connect
        // time-out message must not appear.
        QTest::newRow("unit gone during the log-in, late time-out")
            << unit << int(UNIT_SILENT) << PASSWORD << LOGIN_MSEC << RETRY_MSEC << int(THEN_UNIT_STOPS)
            << int(S::CONNECT_STATUS_NOT_CONNECT) << int(S::FAIL_CAUSE_TCP_NOT_CONNECT) << no << false << false
            << true << -1 << int(ERROR_INFO_DETAIL_CONNECT_TIMEOUT);
        // Nothing listens and the retry is far away, so the session stays connecting after its
        // first try.
        QTest::newRow("unit not listening, first try")
            << none << int(NO_UNIT) << PASSWORD << LOGIN_MSEC << NO_RETRY_MSEC << int(THEN_NOTHING)
            << int(S::CONNECT_STATUS_CONNECTING) << int(S::FAIL_CAUSE_TCP_CONNECTING) << connecting << false << false
            << true << 0 << never;
        // With a 20 ms retry, the tries against the silent address run out and the session ends
        // not connected.
        QTest::newRow("unit not listening, tries run out")
            << none << int(NO_UNIT) << PASSWORD << LOGIN_MSEC << RETRY_MSEC << int(THEN_NOTHING)
            << int(S::CONNECT_STATUS_NOT_CONNECT) << int(S::FAIL_CAUSE_TCP_NOT_CONNECT) << no << false << false
            << true << 0 << never;
        // Empty, unspecified and malformed addresses end like an absent unit; the attempts check
        // applies where IsUnitAddress rejects the address.
        QTest::newRow("no address, tries run out")
            << QString() << int(NO_UNIT) << PASSWORD << LOGIN_MSEC << RETRY_MSEC << int(THEN_NOTHING)
            << int(S::CONNECT_STATUS_NOT_CONNECT) << int(S::FAIL_CAUSE_TCP_NOT_CONNECT) << no << false << false
            << true << 0 << never;
        QTest::newRow("unspecified address, tries run out")
            << QStringLiteral("0.0.0.0") << int(NO_UNIT) << PASSWORD << LOGIN_MSEC << RETRY_MSEC << int(THEN_NOTHING)
            << int(S::CONNECT_STATUS_NOT_CONNECT) << int(S::FAIL_CAUSE_TCP_NOT_CONNECT) << no << false << false
            << true << 0 << never;
        // Once the tries ran out, HoldTries leaves no retry pending; a start order afterwards
        // brings them back.
        QTest::newRow("not an address, tries run out, then held")
            << QStringLiteral("10.0.0.256") << int(NO_UNIT) << PASSWORD << LOGIN_MSEC << RETRY_MSEC
            << int(THEN_HOLD_TRIES) << int(S::CONNECT_STATUS_NOT_CONNECT) << int(S::FAIL_CAUSE_TCP_NOT_CONNECT) << no
            << false << false << false << 0 << never;
        // The granted log-in names port 70000, above the 16-bit port range; the session ends in a
        // UDP error with no bound live port.
        QTest::newRow("live port above range")
            << bad << int(UNIT_BAD_PORT) << QStringLiteral("70000") << LOGIN_MSEC << NO_RETRY_MSEC
            << int(THEN_NOTHING) << int(S::CONNECT_STATUS_UDP_ERROR) << int(S::FAIL_CAUSE_UDP_NOT_CONNECT)
            << QStringLiteral("KX-M9 UDP not Connect") << false << false << true << 1 << never;
        // A negative live port; a second start order logs in again over the same connection,
        // giving 2 log-ins.
        QTest::newRow("negative live port, then logged in again")
            << bad << int(UNIT_BAD_PORT) << QStringLiteral("-1") << LOGIN_MSEC << NO_RETRY_MSEC
            << int(THEN_START_AGAIN) << int(S::CONNECT_STATUS_UDP_ERROR) << int(S::FAIL_CAUSE_UDP_NOT_CONNECT)
            << QStringLiteral("KX-M9 UDP not Connect") << false << false << true << 2 << never;
    }

    void showsStateAndCause()
    {
        QFETCH(QString, address);
        QFETCH(int, unit);
        QFETCH(QString, password);
        QFETCH(int, loginMsec);
        QFETCH(int, retryMsec);
        QFETCH(int, then);
        QFETCH(int, state);
        QFETCH(int, cause);
        QFETCH(QString, message);
        QFETCH(bool, shoot);
        QFETCH(bool, brightness);
        QFETCH(bool, retrying);
        QFETCH(int, logins);
        QFETCH(int, neverRaised);

        // Selects connection slot 2 and fills its settings; bad-port rows store the real password,
        // since their column holds the port.
        Status()->SetValue(STATUS_SELECT_CONNECT_NO, 2, false);
        Status()->SetValue(STATUS_CONNECTION2_IP_ADDRESS, address, false);
        Status()->SetValue(STATUS_CONNECTION2_USER_ID, QStringLiteral("user"), false);
        Status()->SetValue(STATUS_CONNECTION2_PASSWORD, unit == UNIT_BAD_PORT ? PASSWORD : password, false);
        if (unit == UNIT_BAD_PORT) {
            QVERIFY(StartPortAnswer(password.toInt()));
        } else if (unit != NO_UNIT) {
            QVERIFY(StartUnit(Unit(unit)));
        }
        // Made before the screen and session; its raised list is checked against neverRaised at
        // the end.
        ErrorRecorder errors;
        MakeScreen(loginMsec, retryMsec);
        // Before the start order the session sits in its start state.
        QCOMPARE(m_Session->State(), CMLiveSession::CONNECT_STATUS_START);
        // Made before the start order, so each connection attempt after it is counted.
        QSignalSpy attempts(m_Link.get(), &CMTcpConnectionApl::TCPConnectSig);
        // The row that stays before the first try has it far away.
        m_Session->OnConnectStart(state == CMLiveSession::CONNECT_STATUS_START ? NO_RETRY_MSEC : 10);

        using S = CMLiveSession;
        switch (then) {
        // Here the picture before the retry is the row's own; OnTimeout runs the retry at once
        // rather than after NO_RETRY_MSEC.
        case THEN_RETRY_RUNS:
            Expect(state, cause, message, shoot, brightness, retrying);
            AwaitHeld("before the retry");
            m_Session->OnTimeout(CMLiveSession::TIMER_RETRY);
            break;
        case THEN_SEND_FRAME:
            Expect(S::CONNECT_STATUS_LIVE, S::FAIL_CAUSE_RECEIVING, QStringLiteral("Recieving..."), true, true, false);
            AwaitHeld("before the frame");
            // Confirms no image yet, so the image checked at the end can only come from the frame
            // sent next.
            QVERIFY(!m_Screen->LiveView()->HasImage());
            // The unit sends just this one frame, which must clear the receiving cause.
            m_Unit->Live().SendFrame();
            break;
        case THEN_TRY_AGAIN:
        case THEN_UNIT_ANSWERS:
            // Both steps first wait for the picture after the unanswered log-in, with a retry
            // pending.
            Expect(S::CONNECT_STATUS_CONNECTING, S::FAIL_CAUSE_CONNECT_TIMEOUT,
                   QStringLiteral("KX-M9 Connect Timeout"), false, false, true);
            AwaitHeld("after the log-in went unanswered");
            if (then == THEN_UNIT_ANSWERS) {
                m_Unit->SetPaused(false);
                // The answer may come late on a loaded machine: the try must
                // not run out before it.
                m_Session->SetTimerIntervals(KX_AWAIT_MSEC, NO_RETRY_MSEC, CAMERA_CHECK_MSEC);
            } else {
                // During the next log-in the message stays.
                m_Session->SetTimerIntervals(LOGIN_MSEC, NO_RETRY_MSEC, CAMERA_CHECK_MSEC);
            }
            // Runs the retry at once, with the waits just set.
            m_Session->OnTimeout(CMLiveSession::TIMER_RETRY);
            break;
        // The row's 20 ms retry lets the tries run out after the unit stops.
        case THEN_UNIT_STOPS: {
            Expect(S::CONNECT_STATUS_LOGIN, S::FAIL_CAUSE_NONE, QString::fromLatin1(CONNECTING), false, false, false);
            AwaitHeld("during the log-in");
            // A running log-in timer shows the log-in is in progress when the unit goes.
            QVERIFY(m_Session->IsTimerActive(CMLiveSession::TIMER_LOGIN));
            m_Unit->Stop();
            // The session must leave the log-in state once the unit stops, and its log-in timer
            // must stop with it.
            QTRY_VERIFY_WITH_TIMEOUT(m_Session->State() != CMLiveSession::CONNECT_STATUS_LOGIN, KX_AWAIT_MSEC);
            QVERIFY(!m_Session->IsTimerActive(CMLiveSession::TIMER_LOGIN));
            // A log-in time-out delivered after the connection is gone does nothing.
            const CMLiveSession::EN_CONNECT_STATUS before = m_Session->State();
            m_Session->OnTimeout(CMLiveSession::TIMER_LOGIN);
            QCOMPARE(m_Session->State(), before);
            break;
        }
        case THEN_HOLD_TRIES:
            Expect(S::CONNECT_STATUS_NOT_CONNECT, S::FAIL_CAUSE_TCP_NOT_CONNECT, QString::fromLatin1(NO_CONNECT), false,
                   false, true);
            AwaitHeld("before the tries are held");
            // Holds the pending retry, so the final picture expects none.
            m_Session->HoldTries();
            break;
        case THEN_START_AGAIN:
            Expect(S::CONNECT_STATUS_UDP_ERROR, S::FAIL_CAUSE_UDP_NOT_CONNECT, QStringLiteral("KX-M9 UDP not Connect"),
                   false, false, true);
            AwaitHeld("after the first log-in");
            // A fresh start order after the UDP error, with the call's default start delay.
            m_Session->OnConnectStart();
            break;
        default:
            break;
        }

        // The row's final picture, after any follow-up step.
        Expect(state, cause, message, shoot, brightness, retrying);
        AwaitHeld("the row's picture");
        // Live with a cause, such as camera off or receiving, leaves the image unchecked either
        // way.
        if (state == CMLiveSession::CONNECT_STATUS_LIVE && cause == CMLiveSession::FAIL_CAUSE_NONE) {
            QVERIFY(m_Screen->LiveView()->HasImage());
        } else if (state != CMLiveSession::CONNECT_STATUS_LIVE) {
            QVERIFY(!m_Screen->LiveView()->HasImage());
        }
        if (logins >= 0) {
            QCOMPARE(Logins(), logins);
        }
        // The log-in timer runs exactly when the session is logging in.
        QCOMPARE(m_Session->IsTimerActive(CMLiveSession::TIMER_LOGIN), state == CMLiveSession::CONNECT_STATUS_LOGIN);
        // Nothing is shot in any row, so the capture timer is never running here.
        QVERIFY(!m_Screen->IsTimerActive(CMMainWidget::TIMER_CAPTURE));
        // Outside the live state no slider is open.
        if (state != CMLiveSession::CONNECT_STATUS_LIVE) {
            QCOMPARE(m_Screen->SliderIndex(), int(CMMainWidget::SLIDER_NONE));
        }
        if (then == THEN_TRY_AGAIN) {
            // The unanswered connection was closed; the new log-in went over a new one.
            QCOMPARE(m_Unit->Connections(), 2);
        }
        if (then == THEN_UNIT_ANSWERS) {
            QVERIFY(m_Unit->IsLoggedIn());
        }
        if (neverRaised != 0) {
            QVERIFY2(!errors.raised.contains(neverRaised), qPrintable(QStringLiteral("message %1 was raised")
                                                                         .arg(neverRaised)));
        }
        // The first log-in request's password must be the scrambled password, or empty text when
        // the password is empty.
        if (m_Unit != nullptr && logins > 0) {
            // The log-in carries the password as given, an empty one as empty text.
            const QString sent = m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).first().value(KEY_PASSWORD).toString();
            QCOMPARE(sent, password.isEmpty() ? QString() : ScrambleString(password));
        }
        if (state == CMLiveSession::CONNECT_STATUS_NOT_CONNECT) {
            // A not-connected end means the retry count went one past its limit.
            QCOMPARE(m_Session->RetryCount(), CMLiveSession::RETRY_COUNT_LIMIT + 1);
        }
        if (address.isEmpty() || !CMTcpConnectionApl::IsUnitAddress(address)) {
            // No address: nothing is tried on the network.
            QCOMPARE(attempts.count(), 0);
        }
        if (unit == UNIT_BAD_PORT) {
            // No live port is bound; each log-in went over the one connection.
            QCOMPARE(m_Session->UdpReceiver()->BoundPort(), quint16(0));
            QCOMPARE(m_iPortAnswerConnections, 1);
            QVERIFY(m_Link->IsConnected());
        }
        if (then == THEN_HOLD_TRIES) {
            // A start order brings the tries back, with a fresh count.
            m_Session->OnConnectStart(NO_RETRY_MSEC);
            QCOMPARE(m_Session->RetryCount(), 0);
            QVERIFY(m_Session->IsTimerActive(CMLiveSession::TIMER_RETRY));
            QVERIFY(m_Session->RetryEnabled());
        }
        // A popup is shown whenever the row expects message text.
        if (!message.isEmpty()) {
            QVERIFY(m_Screen->PopupMessage()->isVisible());
        }
        // Saves the screen under the row's name for a look at what each state shows.
        Render(QString::fromLatin1(QTest::currentDataTag()));
    }
};

KX_TEST_MAIN(TestLiveScreenStates)
#include "tst_LiveScreenStates.moc"
