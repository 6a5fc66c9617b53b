#include "core/CMBoundSecret.h"
#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMLogDigest.h"
#include "core/CMScramble.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "device/CMLiveSession.h"
#include "device/CMRebuildImage.h"
#include "device/CMRebuildImageLink.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "sim/CMSimLiveStream.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxLivePort.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <memory>

namespace
{
// The unit listens on the first address; nothing listens on the second.
const QString UNIT_ADDRESS = QStringLiteral("127.0.0.181");
const QString NO_UNIT_ADDRESS = QStringLiteral("127.0.0.182");
const QString OTHER_ADDRESS = QStringLiteral("127.0.0.189");
const QString PASSWORD = QStringLiteral("secret");
constexpr int CAMERA_CHECK_MSEC = 30;
constexpr int STALE_MSEC = 400;
// A retry that does not come within the test, and one that comes at once.
constexpr int NO_RETRY_MSEC = 600000;
constexpr int RETRY_MSEC = 20;
// Camera checks in a row over which the final state and cause must hold.
constexpr int HELD_CHECKS = 3;

enum Unit
{
    NO_UNIT,
    UNIT_LIVE,
    UNIT_SILENT,      // takes the connection, answers nothing
    UNIT_CAMERA_OFF,  // logs in, its camera is off
    UNIT_NO_FRAMES,   // logs in, sends no frame
};

enum Then
{
    THEN_NOTHING,
    THEN_CLOSE_LINK,   // once live, the unit closes the connection
    THEN_STOP_FRAMES,  // once live, the unit stops sending
    THEN_ASK_AGAIN,    // once the live port was taken, it is free and a start is asked
};
}

namespace
{
KxFakeSecretState* LastingStore()
{
    static KxFakeSecretState* const store = new KxFakeSecretState;
    return store;
}
}

// The live session without any window, against the simulated unit on
// 127.0.0.181 (nothing on .182): from a start condition to the state and
// the cause it comes to and keeps.
class TestCMLiveSession : public QObject
{
    Q_OBJECT

private:
    // The store's worker thread may still answer a job after this object is
    // gone, at the exit: the fake store's state lasts until the process ends.
    KxFakeSecretState& m_Store = *LastingStore();
    QString m_Ini;
    std::unique_ptr<CMSimUnit> m_Unit;
    std::unique_ptr<QUdpSocket> m_PortHolder;
    std::unique_ptr<CMTcpConnectionApl> m_Link;
    std::unique_ptr<CMLiveSession> m_Session;
    // Camera checks in a row that found the expected state and cause.
    int m_iHeld = 0;

    static CMStatusManager* Status() { return CMStatusManager::GetInstance(); }

    // The settings as a new run reads them: connection `no` selected,
    // connection 2 at `address` with its password in the store, bound to
    // `boundTo` (none when empty).
    void LoadSettings(int no, const QString& address, const QString& boundTo, bool unconfirmed, bool storeFails)
    {
        {
            QMutexLocker lock(&m_Store.mutex);
            m_Store.mode = storeFails ? KxFakeSecretState::FAIL_READS : KxFakeSecretState::ANSWER;
            // No address: as an older version saved it.
            m_Store.entries.insert(STATUS_CONNECTION2_PASSWORD,
                                   boundTo.isEmpty() ? PASSWORD : CMBoundSecret::Encode(boundTo, PASSWORD));
        }
        CMVemraAplSetting* settings = Status()->AplSetting();
        settings->Sync();
        QFile ini(m_Ini);
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "[ConnectSetting]\n" + STATUS_SELECT_CONNECT_NO.toLatin1() + "=" + QByteArray::number(no) +
                          "\n" + STATUS_CONNECTION2_IP_ADDRESS.toLatin1() + "=" + address.toLatin1() + "\n" +
                          STATUS_CONNECTION2_USER_ID.toLatin1() + "=user\n" + STATUS_CONNECTION2_PASSWORD.toLatin1() +
                          "=\n" + STATUS_CONNECTION2_PASSWORD.toLatin1() + "InStore=true\n";
        if (unconfirmed) {
            text += STATUS_CONNECTION2_IP_ADDRESS.toLatin1() + "Unconfirmed=true\n";
        }
        ini.write(text);
        ini.close();
        QVERIFY(QFile::setPermissions(m_Ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        settings->Initialize();
        QCOMPARE(settings->IsAddressConfirmed(2), !unconfirmed);
        Status()->InitData();
    }

    bool StartUnit(Unit kind, const QString& password, quint16 udpPort)
    {
        CMSimUnitConfig config;
        config.address = QHostAddress(UNIT_ADDRESS);
        config.iPort = CMLiveSession::TCP_PORT;
        config.strUserID = QStringLiteral("user");
        config.strPassword = password;
        config.iUdpPort = udpPort;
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
        m_Unit->SetPaused(kind == UNIT_SILENT);
        return true;
    }

    // The session as the main window wires it: the control connection's end
    // reaches its disconnect.
    void MakeSession(int loginMsec, int retryMsec)
    {
        m_Link.reset(new CMTcpConnectionApl(nullptr));
        m_Session.reset(new CMLiveSession(m_Link.get(), nullptr));
        connect(m_Link.get(), &CMTcpConnectionApl::TCPDisconnectEvent, m_Session.get(), &CMLiveSession::OnDisconnect);
        m_Session->SetTimerIntervals(loginMsec, retryMsec, CAMERA_CHECK_MSEC);
        m_Session->SetStaleFrameMsec(STALE_MSEC);
    }

    // Counts the camera checks in a row that find this state and cause.
    void Expect(CMLiveSession::EN_CONNECT_STATUS state, CMLiveSession::EN_FAIL_CAUSE cause)
    {
        m_iHeld = 0;
        disconnect(m_Session.get(), &CMLiveSession::CameraChecked, this, nullptr);
        connect(m_Session.get(), &CMLiveSession::CameraChecked, this, [this, state, cause]() {
            const bool match = m_Session->State() == state && m_Session->Cause() == cause;
            m_iHeld = match ? m_iHeld + 1 : 0;
        });
    }

    static const char* StateName(int state)
    {
        return QMetaEnum::fromType<CMLiveSession::EN_CONNECT_STATUS>().valueToKey(state);
    }

    static const char* CauseName(int cause)
    {
        return QMetaEnum::fromType<CMLiveSession::EN_FAIL_CAUSE>().valueToKey(cause);
    }

    int Logins() const { return m_Unit != nullptr ? m_Unit->ReceivedOfKind(KIND_LOGIN_REQ).size() : 0; }

private slots:
    void initTestCase()
    {
        CMSecretStore::SetBackendFactory([this](const QString&) { return new KxFakeSecretBackend(&m_Store); }, 60000);
        const QString folder = Status()->AplSetting()->GetAplDir(DEF_SETTING_FOLDER);
        QVERIFY(QDir().mkpath(folder));
        m_Ini = folder + QLatin1Char('/') + DEF_INI_FILE_NAME;
    }

    void cleanup()
    {
        m_Session.reset();
        m_Link.reset();
        m_Unit.reset();
        m_PortHolder.reset();
    }

    void comesToStateAndCause_data()
    {
        using S = CMLiveSession;
        QTest::addColumn<int>("no");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("unitPassword");
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<bool>("unconfirmed");
        QTest::addColumn<QString>("boundTo");
        QTest::addColumn<bool>("portTaken");
        QTest::addColumn<int>("loginMsec");
        QTest::addColumn<int>("retryMsec");
        QTest::addColumn<int>("then");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("cause");
        QTest::addColumn<bool>("retrying");
        QTest::addColumn<int>("logins");

        const QString unit = UNIT_ADDRESS;
        const QString none = NO_UNIT_ADDRESS;
        const int login = S::LOGIN_TIMEOUT_MSEC;
        // name: no, address, unit, its password, store fails, unconfirmed, password bound to, port taken,
        //       log-in wait, retry; then; state, cause, a retry pending, log-ins the unit got (-1: any)
        QTest::newRow("log-in granted, frames come")
            << 2 << unit << int(UNIT_LIVE) << PASSWORD << false << false << unit << false << login << NO_RETRY_MSEC
            << int(THEN_NOTHING) << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_NONE) << false << 1;
        QTest::newRow("user ID or password refused")
            << 2 << unit << int(UNIT_LIVE) << QStringLiteral("other") << false << false << unit << false << login
            << NO_RETRY_MSEC << int(THEN_NOTHING) << int(S::CONNECT_STATUS_CONNECTING)
            << int(S::FAIL_CAUSE_AUTHENTICATION_ERROR) << true << 1;
        QTest::newRow("no answer to the log-in")
            << 2 << unit << int(UNIT_SILENT) << PASSWORD << false << false << unit << false << 150 << NO_RETRY_MSEC
            << int(THEN_NOTHING) << int(S::CONNECT_STATUS_CONNECTING) << int(S::FAIL_CAUSE_CONNECT_TIMEOUT) << true
            << -1;
        QTest::newRow("connection refused")
            << 2 << none << int(NO_UNIT) << PASSWORD << false << false << none << false << login << NO_RETRY_MSEC
            << int(THEN_NOTHING) << int(S::CONNECT_STATUS_CONNECTING) << int(S::FAIL_CAUSE_TCP_CONNECTING) << true
            << 0;
        QTest::newRow("connection refused until the tries run out")
            << 2 << none << int(NO_UNIT) << PASSWORD << false << false << none << false << login << RETRY_MSEC
            << int(THEN_NOTHING) << int(S::CONNECT_STATUS_NOT_CONNECT) << int(S::FAIL_CAUSE_TCP_NOT_CONNECT) << true
            << 0;
        QTest::newRow("no unit address")
            << 2 << QStringLiteral("0.0.0.0") << int(NO_UNIT) << PASSWORD << false << false
            << QStringLiteral("0.0.0.0") << false << login << NO_RETRY_MSEC << int(THEN_NOTHING)
            << int(S::CONNECT_STATUS_CONNECTING) << int(S::FAIL_CAUSE_TCP_CONNECTING) << true << 0;
        QTest::newRow("no connection chosen")
            << 0 << unit << int(UNIT_LIVE) << PASSWORD << false << false << unit << false << login << RETRY_MSEC
            << int(THEN_NOTHING) << int(S::CONNECT_STATUS_CONNECTING) << int(S::FAIL_CAUSE_NO_CONNECTION_CHOSEN)
            << false << 0;
        QTest::newRow("link closed in a session, then retried")
            << 2 << unit << int(UNIT_LIVE) << PASSWORD << false << false << unit << false << login << RETRY_MSEC
            << int(THEN_CLOSE_LINK) << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_NONE) << false << 2;
        QTest::newRow("live port taken")
            << 2 << unit << int(UNIT_LIVE) << PASSWORD << false << false << unit << true << login << RETRY_MSEC
            << int(THEN_NOTHING) << int(S::CONNECT_STATUS_CONNECTING) << int(S::FAIL_CAUSE_LIVE_PORT_TAKEN) << false
            << 1;
        QTest::newRow("live port taken, then free and asked again")
            << 2 << unit << int(UNIT_LIVE) << PASSWORD << false << false << unit << true << login << RETRY_MSEC
            << int(THEN_ASK_AGAIN) << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_NONE) << false << 2;
        QTest::newRow("address unconfirmed")
            << 2 << unit << int(UNIT_LIVE) << PASSWORD << false << true << QString() << false << login
            << NO_RETRY_MSEC << int(THEN_NOTHING) << int(S::CONNECT_STATUS_CONNECTING)
            << int(S::FAIL_CAUSE_SETTINGS_UNTRUSTED) << true << 0;
        QTest::newRow("address unconfirmed, its password stored for it")
            << 2 << unit << int(UNIT_LIVE) << PASSWORD << false << true << unit << false << login << NO_RETRY_MSEC
            << int(THEN_NOTHING) << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_NONE) << false << 1;
        QTest::newRow("password saved for another address")
            << 2 << unit << int(UNIT_LIVE) << PASSWORD << false << false << OTHER_ADDRESS << false << login
            << NO_RETRY_MSEC << int(THEN_NOTHING) << int(S::CONNECT_STATUS_CONNECTING)
            << int(S::FAIL_CAUSE_PASSWORD_ELSEWHERE) << true << 0;
        QTest::newRow("password unread")
            << 2 << unit << int(UNIT_LIVE) << PASSWORD << true << false << unit << false << login << NO_RETRY_MSEC
            << int(THEN_NOTHING) << int(S::CONNECT_STATUS_CONNECTING) << int(S::FAIL_CAUSE_PASSWORD_UNREAD) << true
            << 0;
        QTest::newRow("camera off")
            << 2 << unit << int(UNIT_CAMERA_OFF) << PASSWORD << false << false << unit << false << login
            << NO_RETRY_MSEC << int(THEN_NOTHING) << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_NO_IMAGE)
            << false << 1;
        QTest::newRow("no frame comes")
            << 2 << unit << int(UNIT_NO_FRAMES) << PASSWORD << false << false << unit << false << login
            << NO_RETRY_MSEC << int(THEN_NOTHING) << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_RECEIVING)
            << false << 1;
        QTest::newRow("frames stop, the link stays")
            << 2 << unit << int(UNIT_LIVE) << PASSWORD << false << false << unit << false << login << NO_RETRY_MSEC
            << int(THEN_STOP_FRAMES) << int(S::CONNECT_STATUS_LIVE) << int(S::FAIL_CAUSE_RECEIVING) << false << 1;
    }

    void comesToStateAndCause()
    {
        QFETCH(int, no);
        QFETCH(QString, address);
        QFETCH(int, unit);
        QFETCH(QString, unitPassword);
        QFETCH(bool, storeFails);
        QFETCH(bool, unconfirmed);
        QFETCH(QString, boundTo);
        QFETCH(bool, portTaken);
        QFETCH(int, loginMsec);
        QFETCH(int, retryMsec);
        QFETCH(int, then);
        QFETCH(int, state);
        QFETCH(int, cause);
        QFETCH(bool, retrying);
        QFETCH(int, logins);

        LoadSettings(no, address, boundTo, unconfirmed, storeFails);
        const quint16 udpPort = KxLivePort(UNIT_ADDRESS);
        if (unit != NO_UNIT) {
            QVERIFY(StartUnit(Unit(unit), unitPassword, udpPort));
        }
        if (portTaken) {
            // Another program holds the live port on every address.
            m_PortHolder.reset(new QUdpSocket);
            QVERIFY(m_PortHolder->bind(QHostAddress::AnyIPv4, udpPort, QUdpSocket::DontShareAddress));
        }
        MakeSession(loginMsec, retryMsec);
        QCOMPARE(m_Session->State(), CMLiveSession::CONNECT_STATUS_START);
        QCOMPARE(m_Session->Cause(), CMLiveSession::FAIL_CAUSE_NONE);
        m_Session->OnConnectStart();

        if (then == THEN_ASK_AGAIN) {
            Expect(CMLiveSession::CONNECT_STATUS_CONNECTING, CMLiveSession::FAIL_CAUSE_LIVE_PORT_TAKEN);
            QTRY_VERIFY_WITH_TIMEOUT(m_iHeld >= HELD_CHECKS, KX_AWAIT_MSEC);
            QVERIFY(m_Session->LivePortTaken());
            m_PortHolder.reset();
            // What is shown until the first try says so at once.
            m_Session->OnConnectStart();
            QCOMPARE(m_Session->State(), CMLiveSession::CONNECT_STATUS_START);
            QCOMPARE(m_Session->Cause(), CMLiveSession::FAIL_CAUSE_TCP_CONNECTING);
            QVERIFY(!m_Session->LivePortTaken());
        } else if (then != THEN_NOTHING) {
            Expect(CMLiveSession::CONNECT_STATUS_LIVE, CMLiveSession::FAIL_CAUSE_NONE);
            QTRY_VERIFY_WITH_TIMEOUT(m_iHeld >= HELD_CHECKS, KX_AWAIT_MSEC);
            QList<CMLiveSession::EN_CONNECT_STATUS> states;
            QObject watch;
            connect(m_Session.get(), &CMLiveSession::StateChanged, &watch,
                    [&states](CMLiveSession::EN_CONNECT_STATUS now) { states << now; });
            if (then == THEN_CLOSE_LINK) {
                m_Unit->CloseClient();
                QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), KX_AWAIT_MSEC);
                QCOMPARE(states.first(), CMLiveSession::CONNECT_STATUS_CONNECTING);
            } else {
                m_Unit->SetPaused(true);
            }
        }
        Expect(CMLiveSession::EN_CONNECT_STATUS(state), CMLiveSession::EN_FAIL_CAUSE(cause));
        QTRY_VERIFY2_WITH_TIMEOUT(m_iHeld >= HELD_CHECKS,
                                  qPrintable(QStringLiteral("state %1, cause %2")
                                                 .arg(QLatin1String(StateName(m_Session->State())),
                                                      QLatin1String(CauseName(m_Session->Cause())))),
                                  KX_AWAIT_MSEC);
        QCOMPARE(m_Session->IsTimerActive(CMLiveSession::TIMER_RETRY), retrying);
        if (logins >= 0) {
            QCOMPARE(Logins(), logins);
        }
        if (state == CMLiveSession::CONNECT_STATUS_NOT_CONNECT) {
            QCOMPARE(m_Session->RetryCount(), CMLiveSession::RETRY_COUNT_LIMIT + 1);
        }
        const bool taken = cause == CMLiveSession::FAIL_CAUSE_LIVE_PORT_TAKEN;
        QCOMPARE(m_Session->LivePortTaken(), taken);
        QCOMPARE(m_Session->RetryEnabled(), !taken);
        QCOMPARE(m_Session->AuthError(), cause == CMLiveSession::FAIL_CAUSE_AUTHENTICATION_ERROR);
    }

    // The live datagrams are read in a thread of their own: a window's
    // thread held by a long paint or layout does not hold the picture back.
    void busyWindowThreadHoldsNoFrameBack()
    {
        LoadSettings(2, UNIT_ADDRESS, UNIT_ADDRESS, false, false);
        QVERIFY(StartUnit(UNIT_NO_FRAMES, PASSWORD, KxLivePort(UNIT_ADDRESS)));
        MakeSession(CMLiveSession::LOGIN_TIMEOUT_MSEC, NO_RETRY_MSEC);
        m_Session->OnConnectStart();
        QTRY_VERIFY_WITH_TIMEOUT(m_Session->State() == CMLiveSession::CONNECT_STATUS_LIVE &&
                                     m_Session->UdpReceiver()->BoundPort() != 0 && m_Unit->Live().IsRunning(),
                                 KX_AWAIT_MSEC);
        CMRebuildImage* rebuild = m_Session->RebuildImage();
        const int before = rebuild->CompletedFrames();
        const int frames = 3;
        // This thread takes no event from here until the frames are whole.
        for (int i = 0; i < frames; ++i) {
            QVERIFY(!m_Unit->Live().SendFrame().isEmpty());
        }
        QElapsedTimer held;
        held.start();
        while (rebuild->CompletedFrames() < before + frames && !held.hasExpired(KX_AWAIT_MSEC)) {
            QThread::msleep(1);
        }
        QVERIFY2(rebuild->CompletedFrames() == before + frames,
                 qPrintable(QStringLiteral("%1 of %2 frames put together while this thread took no event for %3 ms")
                                .arg(rebuild->CompletedFrames() - before)
                                .arg(frames)
                                .arg(held.elapsed())));
    }

    // A frame put together while no session is live (a late one of a link
    // that ended, kept as nothing shows the picture) is no frame of the
    // next session: until one of its own comes, its picture is not live.
    void frameKeptBeforeLiveIsNotTheSessions()
    {
        LoadSettings(2, UNIT_ADDRESS, UNIT_ADDRESS, false, false);
        QVERIFY(StartUnit(UNIT_NO_FRAMES, PASSWORD, KxLivePort(UNIT_ADDRESS)));
        MakeSession(CMLiveSession::LOGIN_TIMEOUT_MSEC, NO_RETRY_MSEC);
        // Any frame the session counts keeps its picture current throughout.
        m_Session->SetStaleFrameMsec(NO_RETRY_MSEC);
        CMRebuildImage* rebuild = m_Session->RebuildImage();
        const int heldBefore = rebuild->HeldFrames();
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QByteArray jpeg = CMSimLiveStream::EncodeJpeg(picture, 80);
        for (const QVariantMap& fragment : CMSimLiveStream::MakeFragments(
                 jpeg, QStringLiteral("2026/01/01 00:00:00.000"), 1000, CMSimLiveStream::CameraState())) {
            QVERIFY(rebuild->GetLink()->Feed(fragment));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rebuild->HeldFrames(), heldBefore + 1, KX_AWAIT_MSEC);
        // A camera check comes by while nothing is connected.
        QSignalSpy checked(m_Session.get(), &CMLiveSession::CameraChecked);
        QVERIFY(checked.wait(KX_AWAIT_MSEC));
        QVERIFY(m_Session->State() != CMLiveSession::CONNECT_STATUS_LIVE);
        m_Session->OnConnectStart();
        Expect(CMLiveSession::CONNECT_STATUS_LIVE, CMLiveSession::FAIL_CAUSE_RECEIVING);
        QTRY_VERIFY2_WITH_TIMEOUT(m_iHeld >= HELD_CHECKS,
                                  qPrintable(QStringLiteral("live with no frame of its own, the session shows %1/%2: a "
                                                            "frame kept before it counts as its own")
                                                 .arg(StateName(m_Session->State()))
                                                 .arg(CauseName(m_Session->Cause()))),
                                  KX_AWAIT_MSEC);
    }

    void frameStall_data()
    {
        QTest::addColumn<bool>("lasting");
        QTest::newRow("a short stall, as on a busy machine") << false;
        QTest::newRow("a stall that lasts") << true;
    }

    // Frames that stop for a while and come again: the picture is shown as
    // not live meanwhile. A short stall is one line once frames come again,
    // and leaves the repeated lines summed up; one that lasts is warned of
    // as a change of state.
    void frameStall()
    {
        QFETCH(bool, lasting);
        const int warnMsec = 1500;
        LoadSettings(2, UNIT_ADDRESS, UNIT_ADDRESS, false, false);
        QVERIFY(StartUnit(UNIT_LIVE, PASSWORD, KxLivePort(UNIT_ADDRESS)));
        MakeSession(CMLiveSession::LOGIN_TIMEOUT_MSEC, NO_RETRY_MSEC);
        m_Session->SetStallWarnMsec(lasting ? warnMsec : NO_RETRY_MSEC);
        m_Session->OnConnectStart();
        Expect(CMLiveSession::CONNECT_STATUS_LIVE, CMLiveSession::FAIL_CAUSE_NONE);
        QTRY_VERIFY_WITH_TIMEOUT(m_iHeld >= HELD_CHECKS, KX_AWAIT_MSEC);
        // A repeated line's kind, known to the digest until a change of state.
        const QString kind = QStringLiteral("frame stall test %1").arg(lasting);
        CMLogDigest::Repeat(kind);
        QVERIFY(!CMLogDigest::Repeat(kind));
        EnsureLogInitialized();
        const qint64 offset = QFile(LogFilePath()).size();
        m_Unit->SetPaused(true);
        QTRY_COMPARE_WITH_TIMEOUT(m_Session->Cause(), CMLiveSession::FAIL_CAUSE_RECEIVING, KX_AWAIT_MSEC);
        const QString warned = QStringLiteral("WARN  - No live frame for ");
        if (lasting) {
            QTRY_VERIFY2_WITH_TIMEOUT(QString::fromUtf8(KxLogSince(offset)).contains(warned),
                                      "a stall that lasts is not warned of", 60000);
            // Said once the stall has lasted, not when the picture went stale.
            const QRegularExpression warning(QStringLiteral("WARN  - No live frame for (\\d+) ms\\."));
            const int without = warning.match(QString::fromUtf8(KxLogSince(offset))).captured(1).toInt();
            QVERIFY2(without >= warnMsec, qPrintable(QStringLiteral("warned of after %1 ms without a frame, before "
                                                                    "the stall lasted %2 ms")
                                                         .arg(without)
                                                         .arg(warnMsec)));
        }
        m_Unit->SetPaused(false);
        QTRY_COMPARE_WITH_TIMEOUT(m_Session->Cause(), CMLiveSession::FAIL_CAUSE_NONE, KX_AWAIT_MSEC);
        QVERIFY(FlushLog(KX_AWAIT_MSEC));
        const QString log = QString::fromUtf8(KxLogSince(offset));
        const QRegularExpression again(QStringLiteral("INFO  - No live frame for \\d+ ms, then frames came again\\."));
        QVERIFY2(log.count(again) == 1, qPrintable(QStringLiteral("no one line for the stall:\n") + log));
        QVERIFY2(log.count(warned) == (lasting ? 1 : 0), qPrintable(QStringLiteral("warnings:\n") + log));
        // The digest forgot its kinds only for the stall that lasted.
        QVERIFY2(CMLogDigest::Repeat(kind) == lasting,
                 lasting ? "a stall that lasts is no change of state" : "a short stall counts as a change of state");
    }

    void anotherLoginAnswerIsNotTaken_data()
    {
        QTest::addColumn<QString>("unitPassword");
        QTest::newRow("granted") << PASSWORD;
        QTest::newRow("refused") << QStringLiteral("other");
    }

    // While the connection settings hold the session's tries, their
    // connection test logs in over the same control connection: the answer
    // is the test's, and the session stays as it was.
    void anotherLoginAnswerIsNotTaken()
    {
        QFETCH(QString, unitPassword);
        LoadSettings(2, UNIT_ADDRESS, UNIT_ADDRESS, false, false);
        QVERIFY(StartUnit(UNIT_LIVE, unitPassword, KxLivePort(UNIT_ADDRESS)));
        MakeSession(CMLiveSession::LOGIN_TIMEOUT_MSEC, NO_RETRY_MSEC);
        // As the main window does when it shows the connection settings.
        m_Session->HoldTries();
        m_Session->OnDisconnect();
        const CMLiveSession::EN_CONNECT_STATUS state = m_Session->State();
        const CMLiveSession::EN_FAIL_CAUSE cause = m_Session->Cause();
        QCOMPARE(state, CMLiveSession::CONNECT_STATUS_CONNECTING);

        QSignalSpy answers(m_Link.get(), &CMTcpConnectionApl::RecvLoginRes);
        m_Link->TCPConnect(UNIT_ADDRESS, CMLiveSession::TCP_PORT);
        QTRY_VERIFY_WITH_TIMEOUT(m_Link->IsConnected(), KX_AWAIT_MSEC);
        m_Link->SendLoginReq(ScrambleString(QStringLiteral("user")), ScrambleString(PASSWORD), false);
        QVERIFY2(answers.wait(KX_AWAIT_MSEC) || !answers.isEmpty(),
                 "the unit's answer to the connection test's log-in never came");
        QCOMPARE(answers.first().at(0).toBool(), unitPassword == PASSWORD);

        const QString seen = QStringLiteral("state %1, cause %2, live port %3")
                                 .arg(QLatin1String(StateName(m_Session->State())),
                                      QLatin1String(CauseName(m_Session->Cause())))
                                 .arg(m_Session->UdpReceiver()->BoundPort());
        QVERIFY2(m_Session->State() == state && m_Session->Cause() == cause &&
                     m_Session->UdpReceiver()->BoundPort() == 0 && !m_Session->AuthError(),
                 qPrintable(QStringLiteral("the session took the connection test's log-in answer as its own: ") +
                            seen));
        QVERIFY(!m_Session->IsTimerActive(CMLiveSession::TIMER_RETRY));
        // The link is the test's: it stays up.
        QVERIFY(m_Link->IsConnected());
    }
};

KX_TEST_GUILESS_MAIN(TestCMLiveSession)
#include "tst_CMLiveSession.moc"
