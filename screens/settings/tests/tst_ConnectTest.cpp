/*
 * Tests the connection test dialog step by step: each test sets the step, connect and log-in
 * waits, feeds an address and credentials, and then checks the test state, the picture on each of
 * the three step buttons, the reason text, the OK and Retry buttons and the control connection.
 * Peers are a simulated unit from StartUnit, bare QTcpServer listeners, a handshake holder
 * (KxSlowHandshake) and, for the memory scan, a separate simulator process. init builds a fresh
 * window, control connection and dialog for every test, and cleanup tears them down in reverse
 * order. Most tests wait on the state with WaitFinished and then inspect the outcome.
 */
#include "core/CMResourceDef.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "resources/KxResources.h"
#include "screens/settings/ConnectTest.h"
#include "screens/settings/tests/SettingsTestSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxMemoryScan.h"
#include "testsupport/KxSlowHandshake.h"
#include "testsupport/KxTestMain.h"

#include <QLabel>
#include <QSignalSpy>
#include <QProcess>
#include <QRandomGenerator>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace SettingsTest;

// The connection test dialog against the simulated unit and against bare
// servers that misbehave, with short step durations.
class TestConnectTest : public QObject
{
    Q_OBJECT

private:
    // Parent of the dialog, resized to the design screen size and shown so that visibility checks
    // on the dialog mean something.
    std::unique_ptr<QWidget> m_Window;
    // The control connection handed to the dialog; tests also drive it directly to check connect
    // and log-in state or to spy on its signals.
    std::unique_ptr<CMTcpConnectionApl> m_Connection;
    // Owned by hand rather than by a smart pointer, because the window is its Qt parent; cleanup
    // deletes it first and nulls it so the window's teardown cannot delete it again.
    ConnectTest* m_Dialog = nullptr;

    // Step delay kept short so that a passing run finishes well inside KX_AWAIT_MSEC.
    static constexpr int STEP_MSEC = 10;
    // Connect and log-in waits used by default; tests where a slow machine must not fail on time
    // switch to AwaitTheUnit instead.
    static constexpr int CONNECT_TIMEOUT_MSEC = 1000;
    static constexpr int LOGIN_TIMEOUT_MSEC = 1500;

    // Buttons are looked up by object name on every call, so a renamed button in the dialog makes
    // the helper return null.
    QPushButton* Button(const char* name) const { return m_Dialog->findChild<QPushButton*>(QLatin1String(name)); }
    // True when the named step button currently shows the given picture, such as a loading, tick,
    // cross or empty box image.
    bool Step(const char* button, const QString& picture) const { return ShowsPicture(Button(button), picture); }
    // Both buttons are disabled while a test runs and enabled again once it ends, so this reads
    // true only before a start or after a finish.
    bool ButtonsEnabled() const { return Button("btnOK")->isEnabled() && Button("btnRetry")->isEnabled(); }

    // Where the unit answers, only a fault ends the test in time: a slow
    // machine gets the whole wait.
    void AwaitTheUnit(int connectTimeoutMsec = KX_AWAIT_MSEC) const
    {
        // Arguments follow init's order: step, connect wait, log-in wait. The log-in wait is
        // stretched to the full await time.
        m_Dialog->SetDurations(STEP_MSEC, connectTimeoutMsec, KX_AWAIT_MSEC);
    }

    // Sets the connection number, address and credentials, then shows the dialog. ShowDialog
    // starts the test, so nothing may be configured after it. The number defaults to 2; the OK
    // tests pass 1 or 3 to check that it comes back in the OK signal.
    void Run(const QString& address, const QString& user, const QString& password, int connectionNo = 2)
    {
        m_Dialog->SetConnectInfo(connectionNo, address, user, password);
        m_Dialog->ShowDialog();
    }

    // The kernel says at once that no network leads to the address: a
    // datagram socket does not connect to it.
    static bool NoRouteTo(const QString& address)
    {
        // Port 9 only fills the field; with a datagram socket no packet is sent, and connect only
        // asks the kernel for a route.
        sockaddr_in6 endpoint{};
        endpoint.sin6_family = AF_INET6;
        endpoint.sin6_port = htons(9);
        // inet_pton returns 1 only for a valid IPv6 text, so an IPv4 string or bad text reports no
        // lack of route and the caller skips the row.
        if (::inet_pton(AF_INET6, address.toLatin1().constData(), &endpoint.sin6_addr) != 1) {
            return false;
        }
        // A failure to create the socket, for example when the host has no IPv6, is also reported
        // as a route being present, which leads to the skip.
        const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        // errno is read only when connect failed, thanks to the short-circuit, so a stale errno
        // from earlier calls cannot count.
        const bool unreachable = ::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof(endpoint)) != 0 &&
                                 errno == ENETUNREACH;
        ::close(fd);
        return unreachable;
    }

    // Waits for either end state, so a test that hangs in a middle state fails here after
    // KX_AWAIT_MSEC rather than at a later comparison.
    void WaitFinished()
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_Dialog->GetTestState() == ConnectTest::TEST_STATE_PASSED ||
                                     m_Dialog->GetTestState() == ConnectTest::TEST_STATE_FAILED,
                                 KX_AWAIT_MSEC);
    }

private slots:
    void initTestCase()
    {
        // Resources must be loaded before any test compares picture images, and the design screen
        // must be applied before the window size means anything.
        KxInitResources();
        UiTest::ApplyDesignScreen();
    }

    void init()
    {
        // Resets the stored live speed to false for every test, so that passingTest's switch to
        // true can be seen in the log-in request.
        CMStatusManager::GetInstance()->SetValue(STATUS_LIVE_SPEED, false, false);
        m_Window.reset(new QWidget);
        m_Window->resize(1024, 768);
        m_Window->show();
        m_Connection.reset(new CMTcpConnectionApl(nullptr));
        // The window is the parent and the first argument; the other two arguments are passed as
        // given.
        m_Dialog = new ConnectTest(m_Window.get(), nullptr, 80);
        m_Dialog->SetTcpConnection(m_Connection.get());
        // Every test starts with the short default waits; tests that need longer ones override
        // them before Run.
        m_Dialog->SetDurations(STEP_MSEC, CONNECT_TIMEOUT_MSEC, LOGIN_TIMEOUT_MSEC);
    }

    void cleanup()
    {
        // The dialog goes first because it holds a raw pointer to the connection, and the window
        // goes last because it is the dialog's parent.
        delete m_Dialog;
        m_Dialog = nullptr;
        m_Connection.reset();
        m_Window.reset();
    }

    void startsHiddenWithIdleState()
    {
        QVERIFY(!m_Dialog->isVisible());
        // The dialog neither shows itself nor starts a test on construction; SetConnectInfo only
        // updates the labels.
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_NONE));
        // The texts under test are the ones given, shown with the number.
        m_Dialog->SetConnectInfo(3, "127.0.0.70", "u", "p");
        QCOMPARE(m_Dialog->findChild<QLabel*>("lblConnection")->text(), QStringLiteral("Connection 3"));
    }

    void passingTest()
    {
        auto unit = StartUnit("127.0.0.70", "operator", "Secret-42");
        QVERIFY(unit);
        AwaitTheUnit();
        // Set after init's reset, so a LiveSpeed of true in the request can only come from the
        // stored value.
        CMStatusManager::GetInstance()->SetValue(STATUS_LIVE_SPEED, true, false);
        Run("127.0.0.70", "operator", "Secret-42");
        QVERIFY(m_Dialog->isVisible());
        // Showing the dialog raises the message-dialog status flag;
        // okAfterFailedTestClosesAndStopsTimer checks that OK lowers it again.
        QVERIFY(CMStatusManager::GetInstance()->GetValue(STATUS_SHOW_MESSAGE_DIALOG).toBool());
        // Checked right after Run, while the test is still under way.
        QVERIFY(!ButtonsEnabled());
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_PASSED));
        QVERIFY(Step("btnConnect", IMG_SETTING_CHECK_BOX_IN));
        QVERIFY(Step("btnCommunication", IMG_SETTING_CHECK_BOX_IN));
        QVERIFY(Step("btnAuthentication", IMG_SETTING_CHECK_BOX_IN));
        QVERIFY(ButtonsEnabled());
        QCOMPARE(m_Dialog->GetReason(), QString());
        // The control connection is closed after the answer.
        QVERIFY(!m_Connection->IsConnected());
        // After a pass the time-out timer is stopped, in contrast to the failed log-in answer in
        // missingLoginAnswerTimesOut, where it keeps running.
        QVERIFY(!m_Dialog->IsTimeoutActive());

        // The credentials travel scrambled; the live speed is the stored one.
        const QList<QVariantMap> logins = unit->ReceivedOfKind("LoginReq");
        QCOMPARE(logins.size(), 1);
        // The unit decodes the frame into a map, so the fields are compared against ScrambleString
        // of the plain texts.
        QCOMPARE(logins.first().value("UserID").toString(), ScrambleString("operator"));
        QCOMPARE(logins.first().value("Password").toString(), ScrambleString("Secret-42"));
        QCOMPARE(logins.first().value("LiveSpeed").toBool(), true);
        const QByteArray wire = unit->ReceivedBytes();
        // The raw bytes must hold the password neither as 8-bit text nor as the byte image of a
        // QString's UTF-16 storage.
        QVERIFY(!wire.contains(QByteArray("Secret-42")));
        const QString plain = QStringLiteral("Secret-42");
        QVERIFY(!wire.contains(QByteArray(reinterpret_cast<const char*>(plain.utf16()), plain.size() * 2)));
        // The log must not contain the plain password either.
        QCOMPARE(UiTest::CountLog("Secret-42"), 0);
    }

    // A unit whose handshake takes longer than the connect wait (here about
    // a second, 127.0.0.212 in front of the unit on 127.0.0.213) passes.
    void slowHandshakePasses()
    {
        auto unit = StartUnit("127.0.0.213", "operator", "pw");
        QVERIFY(unit);
        KxSlowHandshake slow;
        // The holder listens on .212 and forwards to the real unit on .213 only after Release, so
        // the TCP handshake stays open for as long as the test wants.
        QVERIFY(slow.Listen(QHostAddress("127.0.0.212"), UNIT_PORT));
        slow.SetTarget(QHostAddress("127.0.0.213"), UNIT_PORT);
        // The connect wait is the connection's own attempt time plus two seconds, so the dialog's
        // wait outlasts the held handshake.
        AwaitTheUnit(CMTcpConnectionApl::DEFAULT_CONNECT_ATTEMPT_MSEC + 2000);
        Run("127.0.0.212", "operator", "pw");
        // The loading picture is checked only once the connection reports an attempt under way, so
        // it reflects the held handshake and not the start of the run.
        QTRY_VERIFY_WITH_TIMEOUT(m_Connection->IsConnecting(), KX_AWAIT_MSEC);
        QVERIFY(Step("btnConnect", IMG_SETTING_LOADING));
        slow.Release();
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_PASSED));
        QVERIFY(Step("btnConnect", IMG_SETTING_CHECK_BOX_IN));
        QVERIFY(Step("btnAuthentication", IMG_SETTING_CHECK_BOX_IN));
        // A single accepted connection shows that the wait was spent on one attempt rather than on
        // fresh retries.
        QCOMPARE(slow.Accepted(), 1);
    }

    // OK while the attempt is under way leaves no connection behind.
    void okEndsAnAttemptUnderWay()
    {
        KxSlowHandshake slow;
        // Nothing is ever released here, so the attempt stays under way until OK ends it.
        QVERIFY(slow.Listen(QHostAddress("127.0.0.212"), UNIT_PORT));
        m_Dialog->SetDurations(STEP_MSEC, CMTcpConnectionApl::DEFAULT_CONNECT_ATTEMPT_MSEC + 2000, LOGIN_TIMEOUT_MSEC);
        Run("127.0.0.212", "operator", "pw");
        QTRY_VERIFY_WITH_TIMEOUT(m_Connection->IsConnecting(), KX_AWAIT_MSEC);
        // OK is disabled while a test runs, so it is enabled by hand to simulate a user closing
        // the dialog mid-attempt.
        Button("btnOK")->setEnabled(true);
        QTest::mouseClick(Button("btnOK"), Qt::LeftButton);
        QVERIFY(!m_Dialog->isVisible());
        // Both checks run right after the click, so closing must stop the attempt synchronously.
        QVERIFY(!m_Connection->IsConnecting());
        QVERIFY(!m_Connection->IsConnected());
    }

    void refusedAuthentication()
    {
        auto unit = StartUnit("127.0.0.71", "operator", "right");
        QVERIFY(unit);
        // The unit expects "right", so connect and communication pass and only the authentication
        // step fails.
        Run("127.0.0.71", "operator", "wrong");
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_FAILED));
        QVERIFY(Step("btnConnect", IMG_SETTING_CHECK_BOX_IN));
        QVERIFY(Step("btnCommunication", IMG_SETTING_CHECK_BOX_IN));
        QVERIFY(Step("btnAuthentication", IMG_SETTING_CHECK_BOX_CLOSE));
        QVERIFY(ButtonsEnabled());
        QVERIFY(!m_Connection->IsConnected());
        QCOMPARE(m_Dialog->GetReason(), QStringLiteral("The unit refused the user ID or password"));
    }

    // A failed connection step says why on the screen, in the words the
    // README gives, and the log names the socket error at WARN: nothing
    // listens (refused), no route to the address, nothing answers the
    // handshake.
    void connectFailureSaysWhy_data()
    {
        // Each row pairs an address with the reason shown on screen and the exact WARN line
        // expected in the log.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("logged");
        QTest::newRow("refused") << "127.0.0.72" << "Refused: no unit listens at this address"
                                 << "WARN  - Connection to 127.0.0.72 port 12103 failed: ECONNREFUSED";
        // The documentation prefix, where this machine has no route to it.
        QTest::newRow("no route") << "2001:db8::1" << "No route to this address: check the network"
                                  << "WARN  - Connection to 2001:db8::1 port 12103 failed: ENETUNREACH";
        // The holder below listens on .212 and never releases, so the 300 ms attempt time set in
        // the test body runs out, which matches the text of the logged line.
        QTest::newRow("no answer") << "127.0.0.212" << "No answer from this address"
                                   << "WARN  - Connection to 127.0.0.212 port 12103 failed: no answer within 300 ms";
    }
    void connectFailureSaysWhy()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        QFETCH(QString, logged);
        // Only the IPv6 row can hit this skip: any address with a colon needs a kernel that
        // confirms there is no route.
        if (address.contains(':') && !NoRouteTo(address)) {
            QSKIP("this machine has a route to the documentation prefix, or no IPv6");
        }
        KxSlowHandshake slow;
        QVERIFY(slow.Listen(QHostAddress("127.0.0.212"), UNIT_PORT));
        // Shortens each connect attempt to 300 ms so the "no answer" row ends quickly and logs
        // that figure.
        m_Connection->SetConnectAttemptTime(300);
        // The dialog's connect wait is the full await time, so only the connection's own failure,
        // not the dialog's timer, ends the connect step.
        m_Dialog->SetDurations(STEP_MSEC, KX_AWAIT_MSEC, LOGIN_TIMEOUT_MSEC);
        Run(address, "operator", "pw");
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_FAILED));
        QVERIFY(Step("btnConnect", IMG_SETTING_CHECK_BOX_CLOSE));
        QCOMPARE(m_Dialog->GetReason(), reason);
        QVERIFY(m_Dialog->findChild<QLabel*>("lblReason")->isVisible());
        // Once at WARN, not once per attempt.
        QCOMPARE(UiTest::CountLog(logged), 1);
        // A new test starts without the old reason.
        Button("btnRetry")->click();
        // Retry clears the reason synchronously, before the new run gets anywhere; the same reason
        // then returns once the new run fails the same way.
        QCOMPARE(m_Dialog->GetReason(), QString());
        WaitFinished();
        QCOMPARE(m_Dialog->GetReason(), reason);
    }

    void noUnitFailsAfterSixAttempts()
    {
        // Nothing listens there: each attempt is refused at once.
        QSignalSpy disconnects(m_Connection.get(), &CMTcpConnectionApl::TCPDisconnectEvent);
        Run("127.0.0.72", "operator", "pw");
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_FAILED));
        // The dialog retries the connect step until its count reaches MAX_CONNECT_RETRIES, and
        // only then fails.
        QCOMPARE(m_Dialog->GetRetryCount(), ConnectTest::MAX_CONNECT_RETRIES);
        QCOMPARE(disconnects.count(), 6);
        QVERIFY(Step("btnConnect", IMG_SETTING_CHECK_BOX_CLOSE));
        // The later steps keep the empty-box picture because the test never reached them.
        QVERIFY(Step("btnCommunication", IMG_SETTING_CHECK_BOX_OUT));
        QVERIFY(Step("btnAuthentication", IMG_SETTING_CHECK_BOX_OUT));
        QVERIFY(ButtonsEnabled());
    }

    void badAddressFailsLikeNoUnit()
    {
        // Text that is not an address must end at the connect step with a cross, just as an
        // address with nothing listening does.
        Run("999.1.2.", "operator", "pw");
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_FAILED));
        QVERIFY(Step("btnConnect", IMG_SETTING_CHECK_BOX_CLOSE));
    }

    void unspecifiedAddressReachesNothing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("0.0.0.0") << QStringLiteral("0.0.0.0");
        QTest::newRow("::") << QStringLiteral("::");
    }

    // An emptied address is stored as "0.0.0.0", which would reach this PC
    // itself: a listener on every address here sees no connection, and the
    // test fails as for a missing unit.
    void unspecifiedAddressReachesNothing()
    {
        QFETCH(QString, address);
        QTcpServer local;
        // Listening on every local address on a port chosen by the system; SetPort then points the
        // dialog at that port.
        QVERIFY(local.listen(QHostAddress::Any, 0));
        m_Dialog->SetPort(local.serverPort());
        QSignalSpy connects(m_Connection.get(), &CMTcpConnectionApl::TCPConnectEvent);
        Run(address, "operator", "pw");
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_FAILED));
        QVERIFY(Step("btnConnect", IMG_SETTING_CHECK_BOX_CLOSE));
        // No connect event and no pending connection on the listener together show that the
        // unspecified address was never dialled.
        QCOMPARE(connects.count(), 0);
        QVERIFY(!local.hasPendingConnections());
    }

    void missingLoginAnswerTimesOut()
    {
        // A server that accepts and never answers.
        QTcpServer server;
        // The listener accepts connections through its backlog but never reads or answers, so only
        // the log-in wait can end the test.
        QVERIFY(server.listen(QHostAddress("127.0.0.73"), UNIT_PORT));
        Run("127.0.0.73", "operator", "pw");
        // Reaching the communication state means the connect step passed; the loading picture on
        // step 2 is then awaited on its own.
        QTRY_VERIFY_WITH_TIMEOUT(m_Dialog->GetTestState() == ConnectTest::TEST_STATE_COMMUNICATION, KX_AWAIT_MSEC);
        QVERIFY(Step("btnConnect", IMG_SETTING_CHECK_BOX_IN));
        QTRY_VERIFY_WITH_TIMEOUT(Step("btnCommunication", IMG_SETTING_LOADING), KX_AWAIT_MSEC);
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_FAILED));
        QVERIFY(Step("btnCommunication", IMG_SETTING_CHECK_BOX_CLOSE));
        QVERIFY(Step("btnAuthentication", IMG_SETTING_CHECK_BOX_OUT));
        QVERIFY(ButtonsEnabled());
        // The reason names a log-in that got no answer, in contrast to the refused and dropped
        // cases.
        QCOMPARE(m_Dialog->GetReason(), QStringLiteral("Connected, but the log-in got no answer"));
        // The time-out keeps running at its interval and changes nothing more.
        QVERIFY(m_Dialog->IsTimeoutActive());
        // The timer still runs at the log-in interval after the failure; the following lines check
        // that a further tick changes neither the state nor the pictures.
        QCOMPARE(m_Dialog->GetTimeoutInterval(), LOGIN_TIMEOUT_MSEC);
        const int ticks = UiTest::CountLog("ConnectTest::OnTimeout()");
        // A new OnTimeout entry in the log marks a tick that happened after the failure.
        QTRY_VERIFY_WITH_TIMEOUT(UiTest::CountLog("ConnectTest::OnTimeout()") > ticks, KX_AWAIT_MSEC);
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_FAILED));
        QVERIFY(Step("btnConnect", IMG_SETTING_CHECK_BOX_IN));
        QVERIFY(Step("btnAuthentication", IMG_SETTING_CHECK_BOX_OUT));
    }

    void connectionLostDuringCommunication()
    {
        // A server that drops the client as soon as the log-in request arrives.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress("127.0.0.74"), UNIT_PORT));
        // The lambda captures the server by reference, which holds only because the server lives
        // until the end of this test.
        connect(&server, &QTcpServer::newConnection, this, [&server] {
            QTcpSocket* client = server.nextPendingConnection();
            // Aborting on the first bytes received drops the client as soon as the log-in request
            // arrives.
            connect(client, &QTcpSocket::readyRead, client, [client] { client->abort(); });
        });
        Run("127.0.0.74", "operator", "pw");
        QTRY_VERIFY_WITH_TIMEOUT(Step("btnCommunication", IMG_SETTING_CHECK_BOX_CLOSE), KX_AWAIT_MSEC);
        // Step 2 fails at once; the state follows with the time-out.
        QVERIFY(ButtonsEnabled());
        // The step picture fails at once while the state only moves on when the time-out fires, so
        // both are checked in that order.
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_COMMUNICATION));
        QTRY_COMPARE_WITH_TIMEOUT(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_FAILED), KX_AWAIT_MSEC);
        QVERIFY(Step("btnCommunication", IMG_SETTING_CHECK_BOX_CLOSE));
        QCOMPARE(m_Dialog->GetReason(), QStringLiteral("The unit closed the connection during the log-in"));
    }

    void openingWhileConnectedReconnects()
    {
        auto unit = StartUnit("127.0.0.70", "operator", "pw");
        QVERIFY(unit);
        // Logs the control connection in before the dialog opens, so the unit already counts one
        // connection.
        QVERIFY(LogIn(*m_Connection, "127.0.0.70", "operator", "pw"));
        QCOMPARE(unit->Connections(), 1);
        AwaitTheUnit();
        Run("127.0.0.70", "operator", "pw");
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_PASSED));
        // A second connection shows that the dialog opened a new connection for the test instead
        // of reusing the open one.
        QCOMPARE(unit->Connections(), 2);
    }

    void lateEventsChangeNothing()
    {
        auto unit = StartUnit("127.0.0.71", "operator", "pw");
        QVERIFY(unit);
        AwaitTheUnit();
        Run("127.0.0.71", "operator", "pw");
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_PASSED));
        // An answer after a finished test.
        m_Dialog->OnRecvLoginRes(false, "127.0.0.71", 1);
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_PASSED));
        QVERIFY(Step("btnAuthentication", IMG_SETTING_CHECK_BOX_IN));

        // Closed with OK: events of the control connection are ignored.
        QSignalSpy ok(m_Dialog, &ConnectTest::OK);
        Button("btnOK")->click();
        QVERIFY(!m_Dialog->isVisible());
        // After OK, connect, log-in and disconnect events delivered straight to the slots must
        // leave the state and the pictures as they were.
        m_Dialog->OnTCPConnected();
        m_Dialog->OnRecvLoginRes(false, "127.0.0.71", 1);
        m_Dialog->OnTCPDisconnected();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_PASSED));
        QVERIFY(Step("btnConnect", IMG_SETTING_CHECK_BOX_IN));
        QVERIFY(Step("btnAuthentication", IMG_SETTING_CHECK_BOX_IN));
    }

    void okAfterFailedTestClosesAndStopsTimer()
    {
        QSignalSpy ok(m_Dialog, &ConnectTest::OK);
        // Connection number 3 should come back as the OK signal's only argument.
        Run("127.0.0.72", "operator", "pw", 3);
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_FAILED));
        Button("btnOK")->click();
        QCOMPARE(ok.count(), 1);
        QCOMPARE(ok.first().at(0).toInt(), 3);
        QVERIFY(!m_Dialog->isVisible());
        // Closing with OK lowers the status flag that ShowDialog raised.
        QVERIFY(!CMStatusManager::GetInstance()->GetValue(STATUS_SHOW_MESSAGE_DIALOG).toBool());
        QVERIFY(!m_Dialog->IsTimeoutActive());
    }

    void okClosesAStandingConnection()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress("127.0.0.73"), UNIT_PORT));
        QSignalSpy ok(m_Dialog, &ConnectTest::OK);
        Run("127.0.0.73", "operator", "pw", 1);
        // The loading picture on step 2 means the connection is up and the dialog is waiting for
        // the log-in answer.
        QTRY_VERIFY_WITH_TIMEOUT(Step("btnCommunication", IMG_SETTING_LOADING), KX_AWAIT_MSEC);
        QVERIFY(m_Connection->IsConnected());
        // The slot is called directly because the button is disabled while the test runs; the
        // connection is expected to close synchronously.
        m_Dialog->on_btnOK_clicked();
        QVERIFY(!m_Connection->IsConnected());
        QCOMPARE(ok.count(), 1);
        QCOMPARE(ok.first().at(0).toInt(), 1);
        QVERIFY(!m_Dialog->IsTimeoutActive());
    }

    void retryRunsANewTest()
    {
        auto unit = StartUnit("127.0.0.74", "operator", "pw");
        QVERIFY(unit);
        AwaitTheUnit();
        Run("127.0.0.74", "operator", "wrong");
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_FAILED));
        // Changing the unit's password to the one being sent makes the retry pass with the same
        // credentials.
        unit->Config().strPassword = QStringLiteral("wrong");
        Button("btnRetry")->click();
        // Right after Retry the buttons are disabled again and the authentication picture is back
        // to the empty box, before the new run ends.
        QVERIFY(!ButtonsEnabled());
        QVERIFY(Step("btnAuthentication", IMG_SETTING_CHECK_BOX_OUT));
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_PASSED));
        // Two requests, one per run, show that Retry sends a new log-in rather than reusing the
        // earlier result.
        QCOMPARE(unit->ReceivedOfKind("LoginReq").size(), 2);
    }

    // The scrambled password sent in the log-in leaves no copy in memory:
    // after a test and OK, and after a second log-in on the same
    // connection, none of the frame's form of it (big-endian UTF-16) nor
    // of the text's is left, in freed blocks either. The unit is a process
    // of its own, so that only this side's copies count.
    void scrambledPasswordLeftInMemory()
    {
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's own mappings take the scan past any wait; the
        // other sanitized build scans the same code.
        QSKIP("no memory scan under ThreadSanitizer");
#endif
        // KX_SIM must hold the path of the simulator executable; without it the test fails rather
        // than skips.
        const QString sim = qEnvironmentVariable("KX_SIM");
        QVERIFY2(QFileInfo(sim).isExecutable(), "KX_SIM names no simulated unit");
        // Made at run time, the patterns from it masked: the test holds no
        // scrambled copy of its own.
        const QString password = QStringLiteral("Pw-%1-%2")
                                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        QByteArray onWire;  // as the frame carries it
        QByteArray inText;  // as a QString holds it
        // For each character the scrambled value is truncated to one byte and paired with a zero
        // byte: zero first for the frame's big-endian form, zero second for the text form; every
        // byte is XORed with the scanner's mask.
        for (const QChar c : password) {
            const char scrambled = char(c.unicode() ^ SCRAMBLE_CONSTANT);
            onWire.append(char(0 ^ KxMemoryScan::MASK)).append(char(scrambled ^ KxMemoryScan::MASK));
            inText.append(char(scrambled ^ KxMemoryScan::MASK)).append(char(0 ^ KxMemoryScan::MASK));
        }
        QProcess unit;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KXM9_SIM_USER"), QStringLiteral("operator"));
        // The simulator reads its credentials from the environment, so the password never appears
        // on its command line.
        env.insert(QStringLiteral("KXM9_SIM_PASSWORD"), password);
        unit.setProcessEnvironment(env);
        unit.setProcessChannelMode(QProcess::MergedChannels);
        unit.start(sim, {"--address", "127.0.0.78", "--fps", "0", "--heartbeat", "0"});
        QVERIFY(unit.waitForStarted(KX_AWAIT_MSEC));
        // The guard stops the simulator however the test ends, including on a failed QVERIFY
        // partway through.
        auto stop = qScopeGuard([&unit]() {
            unit.terminate();
            unit.waitForFinished(KX_AWAIT_MSEC);
        });
        QString said;
        // Output is appended across polls until the simulator's start-up line appears, since it
        // may arrive in pieces.
        QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromLocal8Bit(unit.readAll())).contains("simulated unit on"),
                                 KX_AWAIT_MSEC);
        // Each call scans memory again and returns a message naming the moment and both counts.
        const auto copiesLeft = [&](const char* when) {
            const int wire = KxMemoryScan::Count(onWire);
            const int text = KxMemoryScan::Count(inText);
            return QStringLiteral("%1: %2 copies of the scrambled password as sent and %3 as text left in memory")
                .arg(when)
                .arg(wire)
                .arg(text)
                .toLocal8Bit();
        };
        // Matching on this fragment lets the same message serve as the check and as the failure
        // text.
        const QByteArray none = QByteArrayLiteral(": 0 copies of the scrambled password as sent and 0 as text");
        // A non-zero count before any log-in would mean the scan finds something other than this
        // run's password.
        QVERIFY2(copiesLeft("before").contains(none), copiesLeft("before").constData());

        AwaitTheUnit();
        Run("127.0.0.78", "operator", password);
        WaitFinished();
        QCOMPARE(m_Dialog->GetTestState(), int(ConnectTest::TEST_STATE_PASSED));
        QTest::mouseClick(Button("btnOK"), Qt::LeftButton);
        // Waits until both the dialog and the connection are closed, so that copies held during
        // the test have had a chance to go.
        QTRY_VERIFY_WITH_TIMEOUT(!m_Dialog->isVisible() && !m_Connection->IsConnected(), KX_AWAIT_MSEC);
        QVERIFY2(copiesLeft("after the test").contains(none), copiesLeft("after the test").constData());

        // A log-in that stays connected, as the live view's.
        QSignalSpy connected(m_Connection.get(), &CMTcpConnectionApl::TCPConnectEvent);
        // A direct connect to the simulator's port, outside the dialog, for a log-in that stays
        // connected.
        m_Connection->TCPConnect("127.0.0.78", 12103);
        QTRY_VERIFY_WITH_TIMEOUT(connected.count() > 0, KX_AWAIT_MSEC);
        QSignalSpy answered(m_Connection.get(), &CMTcpConnectionApl::RecvLoginRes);
        m_Connection->SendLoginReq(ScrambleString("operator"), ScrambleString(password), false);
        QTRY_VERIFY_WITH_TIMEOUT(answered.count() > 0, KX_AWAIT_MSEC);
        // The first argument of the answer must report success, otherwise the scan would follow a
        // log-in that never happened.
        QVERIFY(answered.at(0).at(0).toBool());
        QVERIFY2(copiesLeft("after a log-in").contains(none), copiesLeft("after a log-in").constData());
        m_Connection->TCPClose();
    }

    void withoutControlConnection()
    {
        // A dialog built with only a parent and no control connection set must still end in the
        // failed state.
        ConnectTest dialog(m_Window.get());
        dialog.SetDurations(STEP_MSEC, CONNECT_TIMEOUT_MSEC, LOGIN_TIMEOUT_MSEC);
        dialog.SetConnectInfo(1, "127.0.0.79", "u", "p");
        dialog.ShowDialog();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.GetTestState(), int(ConnectTest::TEST_STATE_FAILED), KX_AWAIT_MSEC);
        // The failure is at the connect step, shown by the cross on its button.
        QVERIFY(ShowsPicture(dialog.findChild<QPushButton*>("btnConnect"), IMG_SETTING_CHECK_BOX_CLOSE));
    }
};

// Supplies the test program's main function for this test class.
KX_TEST_MAIN(TestConnectTest)
#include "tst_ConnectTest.moc"
