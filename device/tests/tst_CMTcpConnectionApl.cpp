#include "core/CMCommonDef.h"
#include "core/CMEventLoopProbe.h"
#include "core/CMLog.h"
#include "core/CMLogDigest.h"
#include "core/CMScramble.h"
#include "core/CMSecretMemory.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMProtocolCodec.h"
#include "device/CMRebuildImage.h"
#include "device/CMTcpConnectionApl.h"
#include "sim/CMSimUnit.h"
#include "sim/CMSimWire.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxSlowHandshake.h"
#include "testsupport/KxTestMain.h"
#include "testsupport/KxUnitMarker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QPointer>
#include <QTimer>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>

namespace {

const QString UNIT = QStringLiteral("127.0.0.20");
const QString NOBODY = QStringLiteral("127.0.0.21");
// 127.0.0.211: a listener whose handshakes complete late.
const QString SLOW = QStringLiteral("127.0.0.211");

bool CameraActive()
{
    return CMStatusManager::GetInstance()->GetValue(STATUS_CAMERA_ACTIVE).toBool();
}

void SetCameraActive(bool value)
{
    CMStatusManager::GetInstance()->SetValue(STATUS_CAMERA_ACTIVE, value, false);
}

// Wire layouts written out by hand, independent of any data stream.
QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray U32(quint32 value)
{
    return QByteArray(1, static_cast<char>(value >> 24)) + static_cast<char>((value >> 16) & 0xFF) +
           static_cast<char>((value >> 8) & 0xFF) + static_cast<char>(value & 0xFF);
}

QByteArray Text(const QString& text)
{
    QByteArray out = U32(static_cast<quint32>(text.size() * 2));
    for (const QChar ch : text) {
        out += static_cast<char>(ch.unicode() >> 8);
        out += static_cast<char>(ch.unicode() & 0xFF);
    }
    return out;
}

// UTF-16, high byte first, back to text.
QString FromUtf16Be(const QByteArray& bytes)
{
    QString text;
    for (int i = 0; i + 1 < bytes.size(); i += 2) {
        text += QChar(static_cast<ushort>((static_cast<uchar>(bytes.at(i)) << 8) | static_cast<uchar>(bytes.at(i + 1))));
    }
    return text;
}

// Buffers overwritten while a watch is set, from any thread.
QMutex s_WipedMutex;
QList<QByteArray> s_Wiped;

void RecordWipe(const char* data, std::size_t size)
{
    QMutexLocker lock(&s_WipedMutex);
    s_Wiped.append(QByteArray(data, int(size)));
}

int WipedHolding(const QByteArray& bytes)
{
    QMutexLocker lock(&s_WipedMutex);
    int count = 0;
    for (const QByteArray& wiped : s_Wiped) {
        count += wiped.contains(bytes) ? 1 : 0;
    }
    return count;
}

} // namespace

class TestCMTcpConnectionApl : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectFails_data();
    void connectFails();
    void connectSucceeds();
    void loginGate();
    void refusedLoginKeepsGateShut();
    void loginTraceLine_data();
    void loginTraceLine();
    void loginCopiesAreWiped();
    void cameraNameSetsCameraActive_data();
    void cameraNameSetsCameraActive();
    void informationResSetsCameraActive();
    void pollWhileLoggedIn();
    void reconnectNeedsNewLogin();
    void sendWithoutSocket();
    void sendNeverWaitsForAUnitThatStopsReading();
    void queuedSendsArriveWhole();
    void destroyWhileConnectedEmitsOnce();
    void unitClosesConnection();
    void everyResponseKindReachesItsSignal();
    void oversizedFrameClosesConnection();
    void strayBytesAndCutFrameDoNotSpoilNextConnection();
    void liveOverControlConnection();
    void unspecifiedAddressReachesNothing_data();
    void unspecifiedAddressReachesNothing();
    void captureAnswerOnlyWhenAsked();
    void loginAnswerOnlyWhenAsked();
    void unansweredPollsCloseConnection();
    void lyingHeaderLosesTheLink();
    void slowBodyKeepsTheLink();
    void slowHandshakeConnects();
    void connectAttemptRunsOutOfTime();
    void closeEndsAnAttemptUnderWay();
    void ipv6UnitConnects();
    void receiveLinesAreThrottled();

private:
    // A listener on UNIT (a port of its own) whose client reads only when
    // told to: its socket takes 16 KiB, then the system's buffers fill.
    struct DeafUnit
    {
        QTcpServer server;
        QPointer<QTcpSocket> peer;
        QByteArray received;
    };
    bool ConnectToDeafUnit(DeafUnit& unit);
    // Sends a camera answer behind what the unit sent before, and waits
    // until it is through: everything sent earlier is handled then.
    bool Flush();
    bool ConnectAndLogin();
    QString LinkState() const;

    QTemporaryDir m_Images;
    CMSimUnit* m_pSim = nullptr;
    CMTcpConnectionApl* m_pConn = nullptr;
};

void TestCMTcpConnectionApl::initTestCase()
{
    QVERIFY(CMSimStorage::GenerateSampleImages(m_Images.path() + "/Internal", 3));
}

void TestCMTcpConnectionApl::init()
{
    CMSimUnitConfig config;
    config.address = QHostAddress(UNIT);
    config.strUserID = QStringLiteral("operator");
    config.strPassword = QStringLiteral("s3cret");
    config.strCameraName = QStringLiteral("CAM-1");
    config.iUdpPort = 40020;
    config.bLiveOnLogin = false;
    config.strInternalDir = m_Images.path() + "/Internal";
    m_pSim = new CMSimUnit(config);
    QVERIFY2(m_pSim->Start(), qPrintable(m_pSim->ErrorString()));
    m_pConn = new CMTcpConnectionApl(nullptr);
}

void TestCMTcpConnectionApl::cleanup()
{
    delete m_pConn;
    m_pConn = nullptr;
    delete m_pSim;
    m_pSim = nullptr;
    // Signals that a test's threads queued for its lambdas, and that it
    // returned before taking, would reach the locals of the next one.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

// The first information answer to the given request. The connection's own
// poll asks for the camera while logged in, so on a slow machine its answers
// may come first.
static QVariantList AnswerTo(const QSignalSpy& info, const QString& request)
{
    for (const QVariantList& answer : info) {
        if (answer.value(0).toString() == request) {
            return answer;
        }
    }
    return QVariantList();
}

bool TestCMTcpConnectionApl::ConnectAndLogin()
{
    QSignalSpy login(m_pConn, &CMTcpConnectionApl::RecvLoginRes);
    m_pConn->TCPConnect(UNIT, 12103);
    if (!m_pConn->IsConnected()) {
        return false;
    }
    m_pConn->SendLoginReq(ScrambleString("operator"), ScrambleString("s3cret"), false);
    return login.wait(KX_AWAIT_MSEC) && login.at(0).at(0).toBool() && m_pConn->GetAuthentication();
}

// What the link and the unit stand at, for a wait that ran out.
QString TestCMTcpConnectionApl::LinkState() const
{
    QStringList kinds;
    for (const QVariantMap& message : m_pSim->ReceivedMessages()) {
        kinds << message.value(KEY_KIND).toString();
    }
    return QStringLiteral("connected %1, logged in %2; the unit received %3 bytes: %4\nthe log's end:\n%5")
        .arg(m_pConn->IsConnected())
        .arg(m_pConn->GetAuthentication())
        .arg(m_pSim->ReceivedBytes().size())
        .arg(kinds.join(QLatin1Char(' ')), KxLogText().right(4000));
}

bool TestCMTcpConnectionApl::Flush()
{
    return KxAnswersHandled(m_pSim, m_pConn);
}

void TestCMTcpConnectionApl::connectFails_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("nobody listens") << NOBODY;
    QTest::newRow("host name") << QStringLiteral("localhost");
    QTest::newRow("empty") << QString();
    QTest::newRow("bad octet") << QStringLiteral("999.0.0.1");
}

void TestCMTcpConnectionApl::connectFails()
{
    QFETCH(QString, address);
    QSignalSpy connected(m_pConn, &CMTcpConnectionApl::TCPConnectEvent);
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    m_pConn->TCPConnect(address, 12103);
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!m_pConn->IsConnected());
}

void TestCMTcpConnectionApl::connectSucceeds()
{
    SetCameraActive(true);
    QSignalSpy connected(m_pConn, &CMTcpConnectionApl::TCPConnectEvent);
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    m_pConn->TCPConnect(UNIT, 12103);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(m_pConn->IsConnected());
    QVERIFY(!CameraActive());
    QCOMPARE(m_pConn->GetPeerAddress(), QHostAddress(UNIT));
    // TCPClose reports the end before it returns.
    m_pConn->TCPClose();
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!m_pConn->IsConnected());
}

void TestCMTcpConnectionApl::loginGate()
{
    m_pConn->TCPConnect(UNIT, 12103);
    QVERIFY(m_pConn->IsConnected());
    m_pConn->SendCaptureReq(FORMAT_JPEG, false);
    m_pConn->SendDirListReq(STORAGE_INTERNAL);
    m_pConn->SendInformationReq(VERSION_UNIT);
    QSignalSpy login(m_pConn, &CMTcpConnectionApl::RecvLoginRes);
    m_pConn->SendLoginReq(ScrambleString("operator"), ScrambleString("s3cret"), true);
    QVERIFY(login.wait(KX_AWAIT_MSEC));
    QCOMPARE(login.at(0), (QVariantList{true, UNIT, 40020}));
    QVERIFY(m_pConn->GetAuthentication());
    QVERIFY(CameraActive());

    // Only the log-in request reached the unit: one frame, its entries from
    // the largest key down, the credentials scrambled.
    QCOMPARE(m_pSim->ReceivedMessages().size(), 1);
    const QByteArray wire = m_pSim->ReceivedBytes();
    // The stamp closes the frame: 23 characters.
    const QString stamp = FromUtf16Be(wire.right(46));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                 .match(stamp)
                 .hasMatch(),
             qPrintable(stamp));
    const QByteArray body = U32(5) + Text("UserID") + U32(10) + Text(ScrambleString("operator")) + Text("Password") +
                            U32(10) + Text(ScrambleString("s3cret")) + Text("LiveSpeed") + Hex("00 00 00 01 01") +
                            Text("Kind") + U32(10) + Text("LoginReq") + Text("Datetime") + U32(10) + Text(stamp);
    const QByteArray expected = Hex("00 00 00 0a 00 4b 00 58 00 2d 00 4d 00 39") + U32(body.size()) +
                                Hex("00 00 00 0a 00 6b 00 78 00 2d 00 6d 00 39") + body;
    QCOMPARE(wire.toHex(' '), expected.toHex(' '));

    QSignalSpy info(m_pConn, &CMTcpConnectionApl::RecvInformationRes);
    m_pConn->SendInformationReq(VERSION_UNIT);
    QTRY_VERIFY_WITH_TIMEOUT(!AnswerTo(info, VERSION_UNIT).isEmpty(), KX_AWAIT_MSEC);
    QCOMPARE(AnswerTo(info, VERSION_UNIT), (QVariantList{VERSION_UNIT, "1.0.0"}));
}

void TestCMTcpConnectionApl::loginTraceLine_data()
{
    QTest::addColumn<QString>("userID");
    QTest::addColumn<bool>("liveSpeed");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain") << QStringLiteral("Zq!x") << true << QStringLiteral("UserID[Zq!x] LiveSpeed[1]");
    QTest::newRow("line break") << QStringLiteral("a\nERROR b") << false
                                << QStringLiteral("UserID[a\\nERROR b] LiveSpeed[0]");
    QTest::newRow("long") << QString(100, QLatin1Char('u')) << false
                          << QStringLiteral("UserID[%1...] LiveSpeed[0]").arg(QString(64, QLatin1Char('u')));
}

void TestCMTcpConnectionApl::loginTraceLine()
{
    QFETCH(QString, userID);
    QFETCH(bool, liveSpeed);
    QFETCH(QString, logged);
    const QString password = QStringLiteral("pw-%1-secret").arg(QTest::currentDataTag());
    m_pConn->SendLoginReq(userID, password, liveSpeed);
    QFile log(LogFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains(logged), qPrintable(text.right(400)));
    QVERIFY(!text.contains(password));
}

// Every copy of the scrambled password on the way from the caller to the
// socket is overwritten by its last holder, whichever thread that is.
void TestCMTcpConnectionApl::loginCopiesAreWiped()
{
    const QString scrambled = ScrambleString("s3cret");
    // The text as it sits in a QString, and as the body carries it.
    const QByteArray inText(reinterpret_cast<const char*>(scrambled.constData()), scrambled.size() * 2);
    const QByteArray onWire = Text(scrambled).mid(4);
    {
        QMutexLocker lock(&s_WipedMutex);
        s_Wiped.clear();
    }
    CMSecretMemory::SetWipeWatch(&RecordWipe);
    auto unwatch = qScopeGuard([] { CMSecretMemory::SetWipeWatch(nullptr); });
    QVERIFY(ConnectAndLogin());
    // The caller's text and the bytes handed to the message thread, the
    // text put in the request there.
    QTRY_VERIFY2_WITH_TIMEOUT(WipedHolding(inText) >= 3,
                              qPrintable(QStringLiteral("%1 copies of the password text wiped, not 3")
                                             .arg(WipedHolding(inText))),
                              KX_AWAIT_MSEC);
    // The request body, and the frame written to the socket.
    QTRY_VERIFY2_WITH_TIMEOUT(WipedHolding(onWire) >= 2,
                              qPrintable(QStringLiteral("%1 copies of the request wiped, not 2")
                                             .arg(WipedHolding(onWire))),
                              KX_AWAIT_MSEC);
}

void TestCMTcpConnectionApl::refusedLoginKeepsGateShut()
{
    m_pConn->SetPollInterval(20);
    m_pConn->TCPConnect(UNIT, 12103);
    QSignalSpy login(m_pConn, &CMTcpConnectionApl::RecvLoginRes);
    m_pConn->SendLoginReq(ScrambleString("operator"), ScrambleString("wrong"), false);
    QVERIFY(login.wait(KX_AWAIT_MSEC));
    QCOMPARE(login.at(0).at(0).toBool(), false);
    QVERIFY(!m_pConn->GetAuthentication());
    m_pConn->SendThumbnailReq("Internal/IMG_0001.jpg");
    QVERIFY(KxRunTimersDueWithin(150));   // several poll ticks
    // A log-in may be sent; once it is answered, the unit has seen every
    // message sent before it: only the two log-ins.
    m_pConn->SendLoginReq(ScrambleString("operator"), ScrambleString("wrong"), false);
    QTRY_COMPARE_WITH_TIMEOUT(login.count(), 2, KX_AWAIT_MSEC);
    QStringList kinds;
    for (const QVariantMap& message : m_pSim->ReceivedMessages()) {
        kinds << message.value(KEY_KIND).toString();
    }
    QCOMPARE(kinds, (QStringList{KIND_LOGIN_REQ, KIND_LOGIN_REQ}));
}

void TestCMTcpConnectionApl::cameraNameSetsCameraActive_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("active");
    QTest::newRow("name") << QStringLiteral("CAM") << true;
    QTest::newRow("blanks") << QStringLiteral(" \t ") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestCMTcpConnectionApl::cameraNameSetsCameraActive()
{
    QFETCH(QString, name);
    QFETCH(bool, active);
    SetCameraActive(!active);
    m_pConn->TCPConnect(UNIT, 12103);
    QSignalSpy login(m_pConn, &CMTcpConnectionApl::RecvLoginRes);
    QVariantMap res;
    res.insert(KEY_KIND, KIND_LOGIN_RES);
    res.insert(KEY_AUTHENTICATION, true);
    res.insert(KEY_CAMERA_NAME, name);
    QTRY_VERIFY_WITH_TIMEOUT(m_pSim->HasClient(), KX_AWAIT_MSEC);
    // The answer comes from here, to a log-in asked for.
    m_pSim->SetPaused(true);
    m_pConn->SendLoginReq(ScrambleString("operator"), ScrambleString("s3cret"), false);
    m_pSim->SendMessage(res);
    QVERIFY(login.wait(KX_AWAIT_MSEC));
    QCOMPARE(login.at(0).at(2).toInt(), 0);   // no "PortNo"
    QCOMPARE(CameraActive(), active);
}

void TestCMTcpConnectionApl::informationResSetsCameraActive()
{
    m_pConn->TCPConnect(UNIT, 12103);
    QTRY_VERIFY_WITH_TIMEOUT(m_pSim->HasClient(), KX_AWAIT_MSEC);
    SetCameraActive(true);
    QSignalSpy info(m_pConn, &CMTcpConnectionApl::RecvInformationRes);
    QVariantMap res;
    res.insert(KEY_KIND, KIND_INFORMATION_RES);
    res.insert(KEY_REQUEST, VERSION_CAMERA);
    res.insert(KEY_INFORMATION, QString());
    m_pSim->SendMessage(res);
    QVERIFY(info.wait(KX_AWAIT_MSEC));
    QVERIFY(CameraActive());   // another request leaves it alone
    res.insert(KEY_REQUEST, VERSION_CAMERA_STATE);
    m_pSim->SendMessage(res);   // not logged in, still taken
    QVERIFY(info.wait(KX_AWAIT_MSEC));
    QVERIFY(!CameraActive());
    res.insert(KEY_INFORMATION, QStringLiteral("CAM"));
    m_pSim->SendMessage(res);
    QVERIFY(info.wait(KX_AWAIT_MSEC));
    QVERIFY(CameraActive());
}

void TestCMTcpConnectionApl::pollWhileLoggedIn()
{
    m_pConn->SetPollInterval(30);
    QVERIFY(ConnectAndLogin());
    QTRY_VERIFY_WITH_TIMEOUT(m_pSim->ReceivedOfKind(KIND_INFORMATION_REQ).size() >= 3, KX_AWAIT_MSEC);
    for (const QVariantMap& req : m_pSim->ReceivedOfKind(KIND_INFORMATION_REQ)) {
        QCOMPARE(req.value(KEY_REQUEST).toString(), VERSION_CAMERA_STATE);
    }
    m_pConn->TCPClose();
    // The unit sees the close after everything sent before it.
    QTRY_VERIFY_WITH_TIMEOUT(!m_pSim->HasClient(), KX_AWAIT_MSEC);
    const int count = m_pSim->ReceivedOfKind(KIND_INFORMATION_REQ).size();
    QVERIFY(KxRunTimersDueWithin(150));   // several poll ticks
    QVERIFY(!m_pSim->HasClient());
    QCOMPARE(m_pSim->ReceivedOfKind(KIND_INFORMATION_REQ).size(), count);
}

void TestCMTcpConnectionApl::reconnectNeedsNewLogin()
{
    QVERIFY(ConnectAndLogin());
    m_pConn->TCPClose();
    QVERIFY(!m_pConn->GetAuthentication());
    m_pConn->TCPConnect(UNIT, 12103);
    QVERIFY(m_pConn->IsConnected());
    QVERIFY(!m_pConn->GetAuthentication());
    m_pSim->ClearRecord();
    m_pConn->SendDownloadReq("Internal/IMG_0001.jpg");
    // Once a later log-in is answered, the unit has seen every message sent
    // before it: only the log-in.
    QSignalSpy login(m_pConn, &CMTcpConnectionApl::RecvLoginRes);
    m_pConn->SendLoginReq(ScrambleString("operator"), ScrambleString("wrong"), false);
    QVERIFY(login.wait(KX_AWAIT_MSEC));
    QCOMPARE(m_pSim->ReceivedMessages().size(), 1);
    QCOMPARE(m_pSim->ReceivedMessages().first().value(KEY_KIND).toString(), KIND_LOGIN_REQ);
}

void TestCMTcpConnectionApl::sendWithoutSocket()
{
    QCOMPARE(m_pConn->Send(QByteArray("body")), qint64(0));
}

bool TestCMTcpConnectionApl::ConnectToDeafUnit(DeafUnit& unit)
{
    if (!unit.server.listen(QHostAddress(UNIT), 0)) {
        return false;
    }
    connect(&unit.server, &QTcpServer::newConnection, this, [&unit] {
        unit.peer = unit.server.nextPendingConnection();
        unit.peer->setReadBufferSize(16 * 1024);
    });
    m_pConn->TCPConnect(UNIT, unit.server.serverPort());
    return m_pConn->IsConnected() && QTest::qWaitFor([&unit] { return !unit.peer.isNull(); }, KX_AWAIT_MSEC);
}

// A unit that stops reading: each message is queued and the window goes on
// answering; once the queue would pass its bound the link ends.
void TestCMTcpConnectionApl::sendNeverWaitsForAUnitThatStopsReading()
{
    DeafUnit unit;
    QVERIFY(ConnectToDeafUnit(unit));
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    const qint64 offset = QFile(LogFilePath()).size();
    CMEventLoopProbe probe;
    probe.Start();
    const QByteArray body(64 * 1024, 'x');
    int sends = 0;
    qint64 mostQueued = 0;
    QTimer pace;
    connect(&pace, &QTimer::timeout, this, [&] {
        if (m_pConn->IsConnected()) {
            ++sends;
            m_pConn->Send(body);
            mostQueued = qMax(mostQueued, m_pConn->QueuedSendBytes());
        }
    });
    pace.start(0);
    // Stops at the link's end, or at once when a send held the window or
    // the queue passed its bound.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !disconnected.isEmpty() || probe.LongestOwnStallMsec() >= 1000 ||
                   mostQueued > CMTcpConnectionApl::DEFAULT_MAX_QUEUED_SEND_BYTES;
        },
        KX_AWAIT_MSEC));
    pace.stop();
    // Read before the probe stops: a ping still waiting counts.
    const qint64 stall = probe.LongestStallMsec();
    const qint64 ownStall = probe.LongestOwnStallMsec();
    probe.Stop();
    qInfo() << sends << "sends, at most" << mostQueued << "bytes queued; longest unanswered window" << stall
            << "ms, of its own" << ownStall << "ms";
    // The window's own share of its longest wait stays far below a write
    // wait (a loaded machine's CPU queue left out).
    QVERIFY2(ownStall < 1000, qPrintable(QString::number(ownStall)));
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!m_pConn->IsConnected());
    // Messages were queued, never more than the bound.
    QVERIFY(mostQueued > 0);
    QVERIFY(mostQueued <= CMTcpConnectionApl::DEFAULT_MAX_QUEUED_SEND_BYTES);
    QVERIFY(KxLogSince(offset).contains("The unit takes nothing sent"));
    // Nothing more is sent on the ended link.
    QCOMPARE(m_pConn->Send(body), qint64(0));
}

// Messages queued while the unit did not read reach it whole and in order
// once it reads again: each frame as written by hand.
void TestCMTcpConnectionApl::queuedSendsArriveWhole()
{
    DeafUnit unit;
    QVERIFY(ConnectToDeafUnit(unit));
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    QByteArray expected;
    int extra = -1;
    // Until three more went after the socket first held some back, and it
    // still holds some: the kernel may take in a queue that Send flushes.
    for (int i = 0; !(extra == 0 && m_pConn->QueuedSendBytes() > 0) && i < 2000; ++i) {
        const QByteArray body(48 * 1024 + i, static_cast<char>('a' + i % 26));
        QVERIFY(m_pConn->Send(body) > 0);
        expected += Hex("00 00 00 0a 00 4b 00 58 00 2d 00 4d 00 39") + U32(static_cast<quint32>(body.size())) +
                    Hex("00 00 00 0a 00 6b 00 78 00 2d 00 6d 00 39") + body;
        // Three more once the socket holds some back.
        if (extra < 0 && m_pConn->QueuedSendBytes() > 0) {
            extra = 3;
        } else if (extra > 0) {
            --extra;
        }
    }
    QCOMPARE(extra, 0);
    QVERIFY(m_pConn->QueuedSendBytes() > 0);
    unit.peer->setReadBufferSize(0);
    connect(unit.peer, &QTcpSocket::readyRead, this, [&unit] { unit.received += unit.peer->readAll(); });
    unit.received += unit.peer->readAll();
    QVERIFY(QTest::qWaitFor([&] { return unit.received.size() >= expected.size(); }, KX_AWAIT_MSEC));
    QCOMPARE(unit.received.size(), expected.size());
    QVERIFY(unit.received == expected);
    QCOMPARE(m_pConn->QueuedSendBytes(), qint64(0));
    QCOMPARE(disconnected.count(), 0);
}

void TestCMTcpConnectionApl::destroyWhileConnectedEmitsOnce()
{
    QVERIFY(ConnectAndLogin());
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    delete m_pConn;
    m_pConn = nullptr;
    QCOMPARE(disconnected.count(), 1);
}

void TestCMTcpConnectionApl::unitClosesConnection()
{
    QVERIFY(ConnectAndLogin());
    QVERIFY(CameraActive());
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    m_pSim->CloseClient();
    QVERIFY(disconnected.wait(KX_AWAIT_MSEC));
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!m_pConn->GetAuthentication());
    QVERIFY(!CameraActive());
    // A second close changes nothing.
    m_pConn->TCPClose();
    QCOMPARE(disconnected.count(), 1);
}

void TestCMTcpConnectionApl::everyResponseKindReachesItsSignal()
{
    QVERIFY(ConnectAndLogin());
    QSignalSpy dir(m_pConn, &CMTcpConnectionApl::RecvDirListRes);
    QSignalSpy files(m_pConn, &CMTcpConnectionApl::RecvFileListRes);
    QSignalSpy property(m_pConn, &CMTcpConnectionApl::RecvFilePropertyRes);
    QSignalSpy thumb(m_pConn, &CMTcpConnectionApl::RecvThumbnailJpgRes);
    QSignalSpy download(m_pConn, &CMTcpConnectionApl::RecvDownloadRes);
    QSignalSpy capture(m_pConn, &CMTcpConnectionApl::RecvCaptureRes);
    QSignalSpy info(m_pConn, &CMTcpConnectionApl::RecvInformationRes);

    m_pConn->SendDirListReq(STORAGE_INTERNAL);
    QVERIFY(dir.wait(KX_AWAIT_MSEC));
    QCOMPARE(dir.at(0), (QVariantList{STORAGE_INTERNAL, QStringList{"Sub"}}));

    m_pConn->SendFileListReq(STORAGE_INTERNAL, "2025/04/01 09:30:15.250");
    QVERIFY(files.wait(KX_AWAIT_MSEC));
    QCOMPARE(files.at(0).at(1).toString(), QStringLiteral("2025/04/01 09:30:15.250"));
    QCOMPARE(files.at(0).at(2).toStringList(), (QStringList{"IMG_0001.jpg", "IMG_0002.tif", "IMG_0003.jpg"}));

    m_pConn->SendFilePropertyReq("Internal/IMG_0002.tif");
    QVERIFY(property.wait(KX_AWAIT_MSEC));
    QVERIFY(property.at(0).at(1).toDateTime().isValid());
    QCOMPARE(property.at(0).at(2).toInt(), int(QFileInfo(m_Images.path() + "/Internal/IMG_0002.tif").size()));

    m_pConn->SendThumbnailReq("Internal/IMG_0001.jpg");
    QVERIFY(thumb.wait(KX_AWAIT_MSEC));
    QCOMPARE(thumb.at(0).at(1).toBool(), true);
    QVERIFY(!QImage::fromData(thumb.at(0).at(2).toByteArray()).isNull());

    m_pConn->SendDownloadReq("Internal/Sub/IMG_0004.jpg");
    m_pConn->SendDownloadReq("Internal/../../etc/passwd");
    QTRY_COMPARE_WITH_TIMEOUT(download.count(), 2, KX_AWAIT_MSEC);
    QFile file(m_Images.path() + "/Internal/Sub/IMG_0004.jpg");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(download.at(0).at(0).toString(), QStringLiteral("Internal/Sub/IMG_0004.jpg"));
    QCOMPARE(download.at(0).at(1).toBool(), true);
    QCOMPARE(download.at(0).at(3).toByteArray(), file.readAll());
    QCOMPARE(download.at(1).at(1).toBool(), false);

    m_pConn->SendCaptureReq(FORMAT_JPEG, true);
    m_pConn->SendCaptureReq(FORMAT_TIFF, false);
    QTRY_COMPARE_WITH_TIMEOUT(capture.count(), 2, KX_AWAIT_MSEC);
    QCOMPARE(capture.at(0).at(0).toString(), FORMAT_JPEG);
    QVERIFY(capture.at(0).at(1).toByteArray().startsWith("\xff\xd8"));
    QCOMPARE(capture.at(1).at(0).toString(), FORMAT_TIFF);
    QVERIFY(!QImage::fromData(capture.at(1).at(1).toByteArray(), "TIFF").isNull());

    m_pConn->SendInformationReq(VERSION_CAMERA);
    QTRY_VERIFY_WITH_TIMEOUT(!AnswerTo(info, VERSION_CAMERA).isEmpty(), KX_AWAIT_MSEC);
    QCOMPARE(AnswerTo(info, VERSION_CAMERA), (QVariantList{VERSION_CAMERA, "1.0.0"}));

    m_pConn->SendCameraGainReq(150);
    m_pConn->SendCameraEVReq(-2);
    QTRY_VERIFY_WITH_TIMEOUT(!m_pSim->ReceivedOfKind(KIND_CAMERA_EV_REQ).isEmpty(), KX_AWAIT_MSEC);
    QCOMPARE(m_pSim->ReceivedOfKind(KIND_CAMERA_GAIN_REQ).at(0).value(KEY_CAMERA_GAIN).toInt(), 150);
    QCOMPARE(m_pSim->ReceivedOfKind(KIND_CAMERA_EV_REQ).at(0).value(KEY_CAMERA_EV).toInt(), -2);
    QCOMPARE(m_pSim->Live().GetCameraState().iGain, 150);
}

void TestCMTcpConnectionApl::oversizedFrameClosesConnection()
{
    QVERIFY(ConnectAndLogin());
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    m_pSim->SendRaw(CMProtocolCodec::EncodeHeader(CMProtocolCodec::MAX_BODY_SIZE + 1) + QByteArray(1000, 'x'));
    QVERIFY(disconnected.wait(KX_AWAIT_MSEC));
    QVERIFY(!m_pConn->IsConnected());
    // The next connection works.
    QVERIFY(ConnectAndLogin());
}

void TestCMTcpConnectionApl::strayBytesAndCutFrameDoNotSpoilNextConnection()
{
    QVERIFY(ConnectAndLogin());
    QSignalSpy info(m_pConn, &CMTcpConnectionApl::RecvInformationRes);
    QVariantMap res;
    res.insert(KEY_KIND, KIND_INFORMATION_RES);
    res.insert(KEY_REQUEST, VERSION_UNIT);
    res.insert(KEY_INFORMATION, QStringLiteral("x\ny\x01"));
    const QByteArray frame = CMSimWire::Frame(res);
    m_pSim->SendRaw(QByteArray("garbage\x00\x00\x00\x0a", 11) + frame);
    QTRY_VERIFY_WITH_TIMEOUT(!AnswerTo(info, VERSION_UNIT).isEmpty(), KX_AWAIT_MSEC);
    QCOMPARE(AnswerTo(info, VERSION_UNIT).value(1).toString(), QStringLiteral("x\ny\x01"));

    // Half a frame, then the unit drops the connection.
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    m_pSim->SendRaw(frame.left(frame.size() - 5));
    QTest::qWait(50);
    m_pSim->CloseClient();
    QVERIFY(disconnected.wait(KX_AWAIT_MSEC));
    QVERIFY(ConnectAndLogin());
}

void TestCMTcpConnectionApl::liveOverControlConnection()
{
    CMRebuildImage rebuild(nullptr);
    m_pConn->SetRebuildImageInstance(&rebuild);
    m_pConn->SetRebuildImageInstance(nullptr);
    int images = 0;
    connect(&rebuild, &CMRebuildImage::NewImage, this, [&] { ++images; });
    m_pSim->Config().bLiveOnLogin = true;
    CMSimLiveStream::Settings settings;
    settings.dFps = 0;
    settings.iWidth = 160;
    settings.iHeight = 120;
    settings.iFragmentSize = 700;
    settings.bOverTcp = true;
    m_pSim->Live().SetSettings(settings);
    QVERIFY(ConnectAndLogin());
    m_pSim->Live().SendFrame();
    m_pSim->Live().SendFrame();
    // Both are joined; the first may be skipped for the second.
    QTRY_COMPARE_WITH_TIMEOUT(rebuild.CompletedFrames(), 2, KX_AWAIT_MSEC);
    QTRY_VERIFY_WITH_TIMEOUT(images > 0, KX_AWAIT_MSEC);
    QImage image;
    rebuild.GetImage(image);
    QCOMPARE(image.size(), QSize(160, 120));
}


void TestCMTcpConnectionApl::unspecifiedAddressReachesNothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("0.0.0.0") << QStringLiteral("0.0.0.0");
    QTest::newRow("::") << QStringLiteral("::");
    QTest::newRow("mapped 0.0.0.0") << QStringLiteral("::ffff:0.0.0.0");
    // The C library's older forms, which the screen shows as written but
    // which name another address: none is an address.
    QTest::newRow("octal part (127.0.0.8)") << QStringLiteral("127.0.0.010");
    QTest::newRow("hexadecimal part") << QStringLiteral("0x7f.0.0.1");
    QTest::newRow("two parts") << QStringLiteral("127.1");
    QTest::newRow("one number") << QStringLiteral("2130706433");
    QTest::newRow("mapped, octal part") << QStringLiteral("::ffff:127.0.0.010");
    QTest::newRow("space around") << QStringLiteral(" 127.0.0.1");
    QTest::newRow("part above 255") << QStringLiteral("127.0.0.256");
}

// The unspecified address reaches this PC itself, and each of the older
// forms a loopback address: a listener on every address of this machine
// must see no connection.
void TestCMTcpConnectionApl::unspecifiedAddressReachesNothing()
{
    QFETCH(QString, address);
    QVERIFY(!CMTcpConnectionApl::IsUnitAddress(address));
    QVERIFY(CMTcpConnectionApl::IsUnitAddress(UNIT));
    QTcpServer local;
    QVERIFY(local.listen(QHostAddress::Any, 0));
    QSignalSpy connected(m_pConn, &CMTcpConnectionApl::TCPConnectEvent);
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    m_pConn->TCPConnect(address, local.serverPort());
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!m_pConn->IsConnected());
    QVERIFY(!local.hasPendingConnections());
}

// "CaptureRes" is passed on only after a granted log-in and while a capture
// request of this connection is unanswered; one answer per request.
void TestCMTcpConnectionApl::loginAnswerOnlyWhenAsked()
{
    QSignalSpy login(m_pConn, &CMTcpConnectionApl::RecvLoginRes);
    QVariantMap forged;
    forged.insert(KEY_KIND, KIND_LOGIN_RES);
    forged.insert(KEY_AUTHENTICATION, true);
    forged.insert(KEY_IP_ADDRESS, UNIT);
    forged.insert(KEY_PORT_NO, 40020);
    forged.insert(KEY_CAMERA_NAME, QStringLiteral("CAM-1"));

    // Granted with nothing asked: not logged in.
    m_pConn->TCPConnect(UNIT, 12103);
    QVERIFY(m_pConn->IsConnected());
    QTRY_VERIFY_WITH_TIMEOUT(m_pSim->HasClient(), KX_AWAIT_MSEC);
    m_pSim->SendMessage(forged);
    QVERIFY(Flush());
    QCOMPARE(login.count(), 0);
    QVERIFY(!m_pConn->GetAuthentication());

    // A real log-in is answered once; a second grant is not taken.
    m_pConn->SendLoginReq(ScrambleString("operator"), ScrambleString("wrong"), false);
    QVERIFY(login.wait(KX_AWAIT_MSEC));
    QVERIFY(!login.at(0).at(0).toBool());
    m_pSim->SendMessage(forged);
    QVERIFY(Flush());
    QCOMPARE(login.count(), 1);
    QVERIFY(!m_pConn->GetAuthentication());
}

void TestCMTcpConnectionApl::captureAnswerOnlyWhenAsked()
{
    QSignalSpy capture(m_pConn, &CMTcpConnectionApl::RecvCaptureRes);
    QVariantMap forged;
    forged.insert(KEY_KIND, KIND_CAPTURE_RES);
    forged.insert(KEY_TYPE, FORMAT_JPEG);
    forged.insert(KEY_FILE, QByteArray("\xFF\xD8\xFF\xE0 forged", 11));

    // Before the log-in.
    m_pConn->TCPConnect(UNIT, 12103);
    QVERIFY(m_pConn->IsConnected());
    QTRY_VERIFY_WITH_TIMEOUT(m_pSim->HasClient(), KX_AWAIT_MSEC);
    m_pSim->SendMessage(forged);
    QVERIFY(Flush());
    QCOMPARE(capture.count(), 0);

    // Logged in, nothing asked.
    m_pConn->TCPClose();
    QVERIFY(ConnectAndLogin());
    m_pSim->SendMessage(forged);
    QVERIFY(Flush());
    QCOMPARE(capture.count(), 0);

    // One request: its answer passes, a second answer does not.
    m_pSim->SetPaused(true);
    m_pConn->SendCaptureReq(FORMAT_JPEG, false);
    m_pSim->SendMessage(forged);
    m_pSim->SendMessage(forged);
    QVERIFY(Flush());
    QCOMPARE(capture.count(), 1);
    QCOMPARE(capture.at(0).at(1).toByteArray(), forged.value(KEY_FILE).toByteArray());

    // A request of an earlier connection is not counted on the next one.
    m_pConn->SendCaptureReq(FORMAT_JPEG, false);
    m_pConn->TCPClose();
    m_pSim->SetPaused(false);
    QVERIFY(ConnectAndLogin());
    m_pSim->SendMessage(forged);
    QVERIFY(Flush());
    QCOMPARE(capture.count(), 1);
}

// Polls stay answered: the connection stands. A unit that stops answering
// (and sends nothing else) loses it after the answer wait.
void TestCMTcpConnectionApl::unansweredPollsCloseConnection()
{
    m_pConn->SetPollInterval(30);
    m_pConn->SetPollAnswerWait(400);
    QVERIFY(ConnectAndLogin());
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    QTRY_VERIFY_WITH_TIMEOUT(m_pSim->ReceivedOfKind(KIND_INFORMATION_REQ).size() >= 30, KX_AWAIT_MSEC);
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(m_pConn->IsConnected());

    m_pSim->SetPaused(true);
    QVERIFY(disconnected.wait(KX_AWAIT_MSEC));
    QVERIFY(!m_pConn->IsConnected());
    QVERIFY(!m_pConn->GetAuthentication());
}

// A header that announces 100 MiB, then the start of a well-formed body,
// then the unit answers as usual: its answers are read as that body. The
// polls go unanswered while the "body" grows only at the rate of those
// answers, so the link is lost, closed and can be made again.
void TestCMTcpConnectionApl::lyingHeaderLosesTheLink()
{
    m_pConn->SetPollAnswerWait(1000);
    bool pollOut = false;
    for (int attempt = 0; attempt < 3 && !pollOut; ++attempt) {
        // No poll until the header is out: a poll answered before it on a
        // stalled machine would prove nothing of what follows it.
        m_pConn->SetPollInterval(24 * 3600 * 1000);
        QVERIFY(ConnectAndLogin());
        QVERIFY(Flush());
        QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
        QSignalSpy info(m_pConn, &CMTcpConnectionApl::RecvInformationRes);
        const int answered = m_pSim->ReceivedOfKind(KIND_INFORMATION_REQ).size();
        // Six entries, then the first key ("TimeStamp", 18 bytes) begins.
        const QByteArray header = Text(QStringLiteral("KX-M9")) + U32(100u << 20) + Text(QStringLiteral("kx-m9"));
        m_pSim->SendRaw(header + U32(6) + U32(18) + Hex("00 54"));
        m_pConn->SetPollInterval(200);
        // The polls after the header go out, their answers go into the
        // "body", and the link is lost.
        const auto polled = [&] { return m_pSim->ReceivedOfKind(KIND_INFORMATION_REQ).size() > answered; };
        QTRY_VERIFY2_WITH_TIMEOUT(polled() || !disconnected.isEmpty(), qPrintable(LinkState()), KX_AWAIT_MSEC);
        pollOut = polled();
        QTRY_VERIFY2_WITH_TIMEOUT(!disconnected.isEmpty(), qPrintable(LinkState()), KX_AWAIT_MSEC);
        QCOMPARE(disconnected.count(), 1);
        QCOMPARE(info.count(), 0);
        QVERIFY(!m_pConn->IsConnected());
        // The answer wait runs from the poll's request: a machine that held
        // the connection's own thread past it lost the link before the
        // poll was out, which proves nothing of the header.
        if (!pollOut) {
            qWarning("the link was lost before a poll reached the unit: tried again\n%s", qPrintable(LinkState()));
        }
    }
    QVERIFY(pollOut);
    QVERIFY(ConnectAndLogin());
    QVERIFY(Flush());
}

// A long answer that keeps arriving at a real rate holds up the poll answer
// behind it without costing the link.
void TestCMTcpConnectionApl::slowBodyKeepsTheLink()
{
    // Answer waits short enough that the body spans several of them, long
    // enough that a busy machine does not stretch a gap past one.
    const int answerWait = 2000;
    m_pConn->SetPollInterval(100);
    m_pConn->SetPollAnswerWait(answerWait);
    QVERIFY(ConnectAndLogin());
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    QSignalSpy download(m_pConn, &CMTcpConnectionApl::RecvDownloadRes);
    QVariantMap res;
    res.insert(KEY_KIND, KIND_DOWNLOAD_RES);
    res.insert(KEY_FILE_PATH, QStringLiteral("Internal/slow.jpg"));
    res.insert(KEY_ENABLED, true);
    QByteArray file(1200 * 1024, Qt::Uninitialized);
    for (int i = 0; i < file.size(); ++i) {
        file[i] = static_cast<char>(i * 7);
    }
    res.insert(KEY_FILE, file);
    const QByteArray frame = CMSimWire::Frame(res);
    // The polls wait behind it: the unit reads nothing meanwhile.
    m_pSim->SetPaused(true);
    QElapsedTimer clock;
    clock.start();
    const int piece = 12 * 1024;
    int sent = 0;
    QTimer pace;
    connect(&pace, &QTimer::timeout, this, [&] {
        if (sent < frame.size()) {
            m_pSim->SendRaw(frame.mid(sent, piece));
            sent += piece;
            if (sent >= frame.size()) {
                // The polls held behind the body are answered right after it.
                m_pSim->SetPaused(false);
            }
        }
    });
    // About 150 KB a second: far above the rate the link needs, and more
    // than three answer waits long.
    pace.start(80);
    QTRY_VERIFY_WITH_TIMEOUT(!download.isEmpty() || !disconnected.isEmpty(), KX_AWAIT_MSEC);
    pace.stop();
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(download.count(), 1);
    QCOMPARE(download.at(0).at(3).toByteArray(), file);
    // It took several answer waits: the link was kept, not merely lucky.
    QVERIFY2(clock.elapsed() > 3 * answerWait, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(Flush());
    QVERIFY(m_pConn->IsConnected());
    QCOMPARE(disconnected.count(), 0);
}

// A handshake slower than the connect wait: TCPConnect returns with the
// attempt still under way, reports nothing yet, and the connection comes.
void TestCMTcpConnectionApl::slowHandshakeConnects()
{
    KxSlowHandshake slow;
    QVERIFY(slow.Listen(QHostAddress(SLOW), 12103));
    slow.SetTarget(QHostAddress(UNIT), 12103);
    QSignalSpy connected(m_pConn, &CMTcpConnectionApl::TCPConnectEvent);
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    m_pConn->TCPConnect(SLOW, 12103);
    QCOMPARE(connected.count(), 0);
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(m_pConn->IsConnecting());
    QVERIFY(!m_pConn->IsConnected());
    // A second call while it runs does not start it again.
    m_pConn->TCPConnect(SLOW, 12103);
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(m_pConn->IsConnecting());
    slow.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty() || !disconnected.isEmpty(), KX_AWAIT_MSEC);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(m_pConn->IsConnected());
    QVERIFY(!m_pConn->IsConnecting());
    QCOMPARE(m_pConn->GetPeerAddress(), QHostAddress(SLOW));
    // The connection works both ways.
    QSignalSpy login(m_pConn, &CMTcpConnectionApl::RecvLoginRes);
    m_pConn->SendLoginReq(ScrambleString("operator"), ScrambleString("s3cret"), false);
    QVERIFY(login.wait(KX_AWAIT_MSEC));
    QVERIFY(m_pConn->GetAuthentication());
    QCOMPARE(slow.Accepted(), 1);
    m_pConn->TCPClose();
    QCOMPARE(disconnected.count(), 1);
}

// An attempt that never completes fails once when its time is up.
void TestCMTcpConnectionApl::connectAttemptRunsOutOfTime()
{
    KxSlowHandshake slow;
    QVERIFY(slow.Listen(QHostAddress(SLOW), 12103));
    m_pConn->SetConnectAttemptTime(300);
    QSignalSpy connected(m_pConn, &CMTcpConnectionApl::TCPConnectEvent);
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    const qint64 offset = QFile(LogFilePath()).size();
    m_pConn->TCPConnect(SLOW, 12103);
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(disconnected.wait(KX_AWAIT_MSEC));
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!m_pConn->IsConnecting());
    QVERIFY(!m_pConn->IsConnected());
    QVERIFY(KxLogSince(offset).contains("failed: no answer within 300 ms"));
    // The next attempt starts afresh (and fails the same way).
    m_pConn->TCPConnect(SLOW, 12103);
    QVERIFY(m_pConn->IsConnecting());
    QVERIFY(disconnected.wait(KX_AWAIT_MSEC));
    QCOMPARE(disconnected.count(), 2);
}

// Closing ends an attempt under way without a report.
void TestCMTcpConnectionApl::closeEndsAnAttemptUnderWay()
{
    KxSlowHandshake slow;
    QVERIFY(slow.Listen(QHostAddress(SLOW), 12103));
    slow.SetTarget(QHostAddress(UNIT), 12103);
    QSignalSpy connected(m_pConn, &CMTcpConnectionApl::TCPConnectEvent);
    QSignalSpy disconnected(m_pConn, &CMTcpConnectionApl::TCPDisconnectEvent);
    m_pConn->TCPConnect(SLOW, 12103);
    QVERIFY(m_pConn->IsConnecting());
    m_pConn->TCPClose();
    QVERIFY(!m_pConn->IsConnecting());
    slow.Release();
    m_pConn->TCPConnect(UNIT, 12103);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(m_pConn->GetPeerAddress(), QHostAddress(UNIT));
}

void TestCMTcpConnectionApl::ipv6UnitConnects()
{
    QTcpServer unit;
    if (!unit.listen(QHostAddress::LocalHostIPv6, 0)) {
        QSKIP("no IPv6 loopback here");
    }
    QSignalSpy connected(m_pConn, &CMTcpConnectionApl::TCPConnectEvent);
    m_pConn->TCPConnect(QStringLiteral("::1"), unit.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty(), KX_AWAIT_MSEC);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(m_pConn->GetPeerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
}

// Every read of the control link may write a line: a unit that sends in
// small pieces must not roll the log away.
void TestCMTcpConnectionApl::receiveLinesAreThrottled()
{
    CMTcpConnectionApl connection(nullptr);
    const qint64 offset = QFile(LogFilePath()).size();
    QElapsedTimer clock;
    clock.start();
    const int reads = 3000;
    for (int i = 0; i < reads; ++i) {
        connection.OnReceive();
    }
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    // Reads summed up as repeated lines are written now, in one line.
    CMLogDigest::Flush();
    // The log writes in order: every line above is in the file once this one is.
    LogInfo(QStringLiteral("receive lines counted"), Q_FUNC_INFO, LOG_INDENT);
    QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(offset).contains("receive lines counted"), KX_AWAIT_MSEC);
    const int written = KxLogSince(offset).count("OnReceive:");
    QVERIFY2(written >= 1, "no receive line was written");
    QVERIFY2(written <= seconds * CMTcpConnectionApl::LOG_RECEIVE_LINES_PER_SEC,
             qPrintable(QStringLiteral("%1 lines in %2 s").arg(written).arg(seconds)));
}

KX_TEST_GUI_MAIN(TestCMTcpConnectionApl)
#include "tst_CMTcpConnectionApl.moc"
