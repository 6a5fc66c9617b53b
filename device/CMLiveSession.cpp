/*
 * Runs one live session. The retry timer calls OnConnect, which checks the chosen connection, the
 * password read, the address's trust and where the password may go, then opens the TCP control
 * connection and sends a scrambled log-in. Its answer binds the UDP receiver to the port the unit
 * names. Every state change goes through OnChangeConnectStatus: it schedules retries through
 * ConnectRetry, shows a failed try as connecting until RETRY_COUNT_LIMIT is passed, and derives
 * the failure cause that CauseChanged reports. The camera-check timer repeats from construction
 * on; it polls the camera flag and the frame watch, and frames from the reassembly reset that
 * watch. The control connection may be shared with another screen, so m_bOwnConnection records
 * whether this session opened it and may close it.
 */
#include "device/CMLiveSession.h"

#include "core/CMLog.h"
#include "core/CMLogDigest.h"
#include "core/CMLogText.h"
#include "core/CMQTimer.h"
#include "core/CMScramble.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "device/CMRebuildImage.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"

#include <QDebug>
#include <QTime>

namespace
{
// The password keys of the three connections.
const QString PASSWORD_KEYS[] = {STATUS_CONNECTION1_PASSWORD, STATUS_CONNECTION2_PASSWORD,
                                  STATUS_CONNECTION3_PASSWORD};

// The connection setting key of the selected connection, empty when none.
QString SelectedValue(int no, const QString& key1, const QString& key2, const QString& key3)
{
    const QString* keys[] = {&key1, &key2, &key3};
    // Connection numbers run from 1 to 3. Any other value, 0 included, gives an empty string and
    // never indexes past keys.
    if (no < 1 || no > 3) {
        return QString();
    }
    return CMStatusManager::GetInstance()->GetValue(*keys[no - 1]).toString();
}
}

CMLiveSession::CMLiveSession(CMTcpConnectionApl* connection, QObject* parent)
    : QObject(parent), m_pTcpConnection(connection)
{
    // These are the defaults for each timer id. SetTimerIntervals replaces them, and TimerInterval
    // reads them back; an unknown id gives 0.
    m_mapInterval = {{TIMER_LOGIN, LOGIN_TIMEOUT_MSEC},
                     {TIMER_RETRY, RETRY_INTERVAL_MSEC},
                     {TIMER_CAMERA_CHECK, CAMERA_CHECK_MSEC}};
    // The reassembly and the UDP receiver have no parent. The destructor deletes both.
    m_pRebuildImage = new CMRebuildImage(nullptr);
    // Nothing shows the picture before a screen says so.
    m_pRebuildImage->SetDecoding(false);
    // The receiver feeds frames into m_pRebuildImage on a thread of its own. It starts at the
    // hidden drain interval because decoding is off until SetDecoding(true).
    m_pUdpSocket = new CMUdpReceiver(nullptr, m_pRebuildImage, CMUdpReceiver::Threading::Own);
    m_pUdpSocket->SetDrainInterval(CMUdpReceiver::HIDDEN_DRAIN_MSEC);
    // With no control connection the session still builds. OnConnect then counts every try as
    // failed.
    if (m_pTcpConnection != nullptr) {
        m_pTcpConnection->SetRebuildImageInstance(m_pRebuildImage);
    }
    m_Clock.start();
    // This loop assumes the timer ids from TIMER_LOGIN to TIMER_CAMERA_CHECK are contiguous. Each
    // timer stays stopped until StartTimer.
    for (int id = TIMER_LOGIN; id <= TIMER_CAMERA_CHECK; ++id) {
        auto* timer = new CMQTimer(id, this);
        timer->stop();
        m_mapTimer.insert(id, timer);
    }
    // The signals are connected after the timers exist, because SignalSlotConnect walks
    // m_mapTimer. They are connected before the camera check starts, so its first time-out is
    // handled.
    SignalSlotConnect();
    StartTimer(TIMER_CAMERA_CHECK, TimerInterval(TIMER_CAMERA_CHECK));
}

CMLiveSession::~CMLiveSession()
{
    // The control connection keeps only a link to the reassembly, which
    // detaches itself when it is deleted below.
    SignalSlotDisconnect();
    LogTrace("Delete m_pUdpSocket", Q_FUNC_INFO, LOG_INDENT);
    // The receiver was given m_pRebuildImage, so it is deleted first, while the reassembly still
    // exists.
    delete m_pUdpSocket;
    m_pUdpSocket = nullptr;
    LogTrace("Delete m_pRebuildImage", Q_FUNC_INFO, LOG_INDENT);
    delete m_pRebuildImage;
    m_pRebuildImage = nullptr;
    for (CMQTimer* timer : qAsConst(m_mapTimer)) {
        timer->stop();
        delete timer;
    }
    m_mapTimer.clear();
}

// Each connection is kept in m_Connections so that SignalSlotDisconnect undoes exactly these ones.
void CMLiveSession::SignalSlotConnect()
{
    if (m_pTcpConnection != nullptr) {
        m_Connections << connect(m_pTcpConnection, &CMTcpConnectionApl::RecvLoginRes, this,
                                 &CMLiveSession::OnRecvLoginRes);
    }
    for (CMQTimer* timer : qAsConst(m_mapTimer)) {
        m_Connections << connect(timer, &CMQTimer::TimeoutExEvent, this, &CMLiveSession::OnTimeout);
    }
    m_Connections << connect(CMStatusManager::GetInstance(), &CMStatusManager::SecretReadFinished, this,
                             &CMLiveSession::OnSecretReadFinished);
    m_Connections << connect(m_pRebuildImage, &CMRebuildImage::NewImage, this, &CMLiveSession::OnNewImage);
    // This is a signal-to-signal connection: the receiver's TwoSenders is passed on unchanged.
    m_Connections << connect(m_pUdpSocket, &CMUdpReceiver::TwoSenders, this, &CMLiveSession::TwoSenders);
}

void CMLiveSession::SignalSlotDisconnect()
{
    // The timers are stopped before the slots are disconnected, so no time-out arrives halfway
    // through teardown.
    for (CMQTimer* timer : qAsConst(m_mapTimer)) {
        timer->stop();
    }
    for (const QMetaObject::Connection& connection : qAsConst(m_Connections)) {
        disconnect(connection);
    }
    m_Connections.clear();
}

void CMLiveSession::SetTimerIntervals(int loginMsec, int retryMsec, int cameraCheckMsec)
{
    m_mapInterval[TIMER_LOGIN] = loginMsec;
    m_mapInterval[TIMER_RETRY] = retryMsec;
    m_mapInterval[TIMER_CAMERA_CHECK] = cameraCheckMsec;
    // This also becomes the delay of the next retry that ConnectRetry schedules. The log-in and
    // retry intervals take effect at their next start; the camera check is restarted now, but only
    // when it is running.
    m_iRetryInterval = retryMsec;
    if (IsTimerActive(TIMER_CAMERA_CHECK)) {
        StartTimer(TIMER_CAMERA_CHECK, cameraCheckMsec);
    }
}

int CMLiveSession::TimerInterval(int id) const
{
    return m_mapInterval.value(id, 0);
}

void CMLiveSession::StartTimer(int id, int msec)
{
    if (CMQTimer* timer = m_mapTimer.value(id, nullptr)) {
        timer->start(msec);
    }
}

void CMLiveSession::StopTimer(int id)
{
    if (CMQTimer* timer = m_mapTimer.value(id, nullptr)) {
        timer->stop();
    }
}

bool CMLiveSession::IsTimerActive(int id) const
{
    CMQTimer* timer = m_mapTimer.value(id, nullptr);
    return timer != nullptr && timer->isActive();
}

void CMLiveSession::HoldTries()
{
    // A retry timer that is already running still fires, but OnTimeout drops it while
    // m_bRetryEnable is false. Clearing m_bAuthError stops FailCause from reporting an
    // authentication error.
    m_bRetryEnable = false;
    m_bAuthError = false;
}

void CMLiveSession::GetImage(QImage& image, QSize& frameSize)
{
    m_pRebuildImage->GetImage(image, frameSize);
}

void CMLiveSession::SetDrawBox(const QSize& box)
{
    m_pRebuildImage->SetDrawBox(box);
}

void CMLiveSession::SetDecoding(bool on)
{
    m_pRebuildImage->SetDecoding(on);
    // A drain interval of 0 is used while the picture is shown, and HIDDEN_DRAIN_MSEC while it is
    // hidden, as in the constructor.
    m_pUdpSocket->SetDrainInterval(on ? 0 : CMUdpReceiver::HIDDEN_DRAIN_MSEC);
}

bool CMLiveSession::OnConnectStart(int timeMSec)
{
    LogDebug("", "bool CMLiveSession::OnConnectStart(int)", LOG_INDENT);
    // The try count starts again, so FailCause reports connecting rather than not connected.
    m_iRetryCount = 0;
    m_bLoginTimedOut = false;
    // A failure from before (the connection settings were open) gives way
    // to what is true for the connection chosen now.
    const bool failed = IsFailedState(m_eConnectStatus) ||
                        (m_eConnectStatus == CONNECT_STATUS_START && m_eCause != FAIL_CAUSE_NONE);
    // The state alone: the cause stays until the first try.
    if (m_eConnectStatus != CONNECT_STATUS_START) {
        m_eConnectStatus = CONNECT_STATUS_START;
        emit StateChanged(m_eConnectStatus);
    }
    if (failed) {
        // A live port taken is asked for again now.
        if (m_eCause == FAIL_CAUSE_LIVE_PORT_TAKEN) {
            m_eCause = FAIL_CAUSE_NONE;
        }
        SetCause(FailCause());
    }
    // This turns retries on. The first try comes after timeMSec.
    StartRetryTimer(timeMSec);
    return true;
}

bool CMLiveSession::StartRetryTimer(int timeMSec)
{
    m_bRetryEnable = true;
    // Stopping first restarts a running timer, so the try comes timeMSec from now and not earlier.
    StopTimer(TIMER_RETRY);
    StartTimer(TIMER_RETRY, timeMSec);
    return true;
}

bool CMLiveSession::OnReconnect(int timeMSec)
{
    if (m_eCause == FAIL_CAUSE_LIVE_PORT_TAKEN) {
        m_eCause = FAIL_CAUSE_NONE;
    }
    m_bRetryEnable = true;
    // OnDisconnect sets NOT_CONNECT, and ConnectRetry then schedules the next try after this
    // delay. ConnectRetry resets the delay to the configured retry interval afterwards.
    m_iRetryInterval = timeMSec;
    OnDisconnect();
    return true;
}

void CMLiveSession::OnTimeout(int ID)
{
    const char* signature = "void CMLiveSession::OnTimeout(int)";
    CMLogDigest::Trace(QStringLiteral("time out !! ID=%1").arg(ID), signature);
    // The camera check is never stopped here, so it keeps repeating. Only the other timers act as
    // single shots.
    if (ID == TIMER_CAMERA_CHECK) {
        UpdateCameraActive();
        return;
    }
    CMQTimer* timer = m_mapTimer.value(ID, nullptr);
    if (timer == nullptr) {
        LogError(QStringLiteral("TimerID Error ID=%1").arg(ID), signature, LOG_INDENT);
        return;
    }
    timer->stop();
    switch (ID) {
    case TIMER_LOGIN:
        // The log-in timer can fire after the state has already moved on, for example after an
        // answer or a disconnect.
        if (m_eConnectStatus != CONNECT_STATUS_LOGIN) {
            LogTrace("No log-in awaited.", signature, LOG_INDENT);
            break;
        }
        // No answer: closed and tried again; the time-out stays the cause
        // until a log-in succeeds.
        LogWarn("No answer to the log-in: connection closed.", signature, LOG_INDENT);
        // This is set before OnDisconnect so that the NOT_CONNECT state it leads to gets
        // FAIL_CAUSE_CONNECT_TIMEOUT from FailCause.
        m_bLoginTimedOut = true;
        OnDisconnect();
        break;
    case TIMER_RETRY:
        // Retries off: another screen (the connection settings and their
        // test) has the control connection.
        if (!m_bRetryEnable) {
            break;
        }
        CMLogDigest::Trace(QStringLiteral("Connect Retry"), signature);
        OnConnect();
        break;
    default:
        break;
    }
}

bool CMLiveSession::OnConnect()
{
    const char* signature = "bool CMLiveSession::OnConnect()";
    CMStatusManager* status = CMStatusManager::GetInstance();
    const int no = status->GetValue(STATUS_SELECT_CONNECT_NO).toInt();
    const QString address = SelectedValue(no, STATUS_CONNECTION1_IP_ADDRESS, STATUS_CONNECTION2_IP_ADDRESS,
                                          STATUS_CONNECTION3_IP_ADDRESS);
    // Each try starts without the earlier refusal. RefuseLogin sets the flag again if the unit
    // refuses once more.
    m_bAuthError = false;
    if (NoConnectionChosen()) {
        // Said as it is, and not tried again: a connection is chosen only in
        // the connection settings, whose leaving starts a new try.
        m_bLoginTimedOut = false;
        // Through ConnectRetry this state change may start the retry timer, so the timer is
        // stopped right after it.
        OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
        StopTimer(TIMER_RETRY);
        LogInfo("No connection chosen: nothing to connect to", signature, LOG_INDENT);
        return false;
    }
    const bool unitAddress = CMTcpConnectionApl::IsUnitAddress(address);
    if (!unitAddress && !address.isEmpty() && address != m_strWarnedAddress) {
        // Once per address, not on every try.
        LogWarn(QStringLiteral("No unit address: %1").arg(CMLogText::Escape(address, 64)), signature, LOG_INDENT);
        m_strWarnedAddress = address;
    }
    if (!unitAddress || m_pTcpConnection == nullptr) {
        m_bLoginTimedOut = false;
        // A bad address counts as a failed try. After RETRY_COUNT_LIMIT such tries,
        // OnChangeConnectStatus keeps the state NOT_CONNECT.
        m_iRetryCount += 1;
        OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
        CMLogDigest::Trace(QStringLiteral("ip error."), signature);
        return false;
    }
    // The password is read first: the store's answer may confirm the
    // connection of a file that was not trusted.
    const QString passwordKey = no >= 1 && no <= 3 ? PASSWORD_KEYS[no - 1] : QString();
    // Each of these checks sets the NOT_CONNECT state itself when it fails. That state schedules
    // the next try while retries are on.
    if (!passwordKey.isEmpty() && !PasswordReady(passwordKey)) {
        return false;
    }
    if (!AddressConfirmed(no)) {
        return false;
    }
    if (!PasswordForAddress(no, address)) {
        return false;
    }

    if (!m_pTcpConnection->IsConnected()) {
        // A handshake slower than the connect wait goes on; the connection
        // it makes is taken at the next try.
        m_pTcpConnection->TCPConnect(address, TCP_PORT);
        // The session owns the connection only when this call left it connected or still
        // connecting. OnDisconnect closes only a connection the session owns.
        m_bOwnConnection = m_pTcpConnection->IsConnected() || m_pTcpConnection->IsConnecting();
    } else if (!m_bOwnConnection) {
        // Another screen (the connection test) holds the control connection:
        // it is not logged in from here; count the try as failed.
        LogTrace("Control connection in use by another screen.", signature, LOG_INDENT);
        // The count is capped at RETRY_COUNT_LIMIT + 1, so repeated failures cannot push it
        // further.
        m_iRetryCount = qMin(m_iRetryCount + 1, RETRY_COUNT_LIMIT + 1);
        OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
        return false;
    }
    if (!m_pTcpConnection->IsConnected()) {
        // No connection: the unit is not reached, whatever an earlier
        // log-in did.
        m_bLoginTimedOut = false;
        m_iRetryCount = qMin(m_iRetryCount + 1, RETRY_COUNT_LIMIT + 1);
        if (CMLogDigest::Repeat(QStringLiteral("time Count= %1").arg(m_iRetryCount))) {
            qDebug().noquote() << "time" << QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))
                               << "Count=" << m_iRetryCount;
        }
        OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
        return false;
    }
    // The state becomes LOGIN before the request is sent, because OnRecvLoginRes accepts an answer
    // only in that state. The change also resets the try count and the cause.
    OnChangeConnectStatus(CONNECT_STATUS_LOGIN);
    StartTimer(TIMER_LOGIN, TimerInterval(TIMER_LOGIN));
    SendLogin(no);
    return true;
}

bool CMLiveSession::PasswordReady(const QString& passwordKey)
{
    CMStatusManager* status = CMStatusManager::GetInstance();
    // A read that failed or timed out is not final: every try asks again.
    status->ReadSecretAgain(passwordKey);
    if (!status->IsSecretPending(passwordKey)) {
        m_strAwaitedPasswordKey.clear();
        m_bPasswordUnread = false;
        return true;
    }
    // Nothing is connected until the password is there; the try is made
    // again when the read ends.
    if (m_strAwaitedPasswordKey != passwordKey) {
        LogTrace("Log-in waits for the password.", "bool CMLiveSession::PasswordReady(const QString&)", LOG_INDENT);
        m_strAwaitedPasswordKey = passwordKey;
    }
    // Retries go on. OnSecretReadFinished tries sooner once the read ends.
    OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
    return false;
}

bool CMLiveSession::AddressConfirmed(int no)
{
    CMVemraAplSetting* settings = CMStatusManager::GetInstance()->AplSetting();
    // Without settings the address counts as confirmed.
    if (settings == nullptr || settings->IsAddressConfirmed(no)) {
        m_bAddressUnconfirmed = false;
        return true;
    }
    // While the flag is set, FailCause gives FAIL_CAUSE_SETTINGS_UNTRUSTED. The warning is logged
    // once, until the address is confirmed.
    if (!m_bAddressUnconfirmed) {
        LogWarn(QStringLiteral("Log-in not sent: connection %1 comes from a settings file that was not trusted (%2)")
                    .arg(no)
                    .arg(CMLogText::Escape(settings->TrustProblem(), 600)),
                "bool CMLiveSession::AddressConfirmed(int)", LOG_INDENT);
        m_bAddressUnconfirmed = true;
    }
    // The failed state's cause is this one.
    OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
    return false;
}

bool CMLiveSession::PasswordForAddress(int no, const QString& address)
{
    CMVemraAplSetting* settings = CMStatusManager::GetInstance()->AplSetting();
    QString savedFor;
    if (settings == nullptr || settings->PasswordMayGoTo(no, address, &savedFor)) {
        m_strPasswordSavedFor.clear();
        return true;
    }
    // The warning is logged again only when the saved-for address changes. A non-empty
    // m_strPasswordSavedFor makes FailCause give FAIL_CAUSE_PASSWORD_ELSEWHERE.
    if (savedFor != m_strPasswordSavedFor) {
        LogWarn(QStringLiteral("Log-in not sent: the password of connection %1 was saved for [%2], not for [%3]. "
                               "It goes there only once the connection is confirmed in the connection settings")
                    .arg(no)
                    .arg(CMLogText::Escape(savedFor, 64), CMLogText::Escape(address, 64)),
                "bool CMLiveSession::PasswordForAddress(int, const QString&)", LOG_INDENT);
        m_strPasswordSavedFor = savedFor;
    }
    OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
    return false;
}

void CMLiveSession::SendLogin(int no)
{
    // Clearing the awaited key keeps a late read result from starting a second log-in.
    m_strAwaitedPasswordKey.clear();
    const QString user =
        SelectedValue(no, STATUS_CONNECTION1_USER_ID, STATUS_CONNECTION2_USER_ID, STATUS_CONNECTION3_USER_ID);
    const QString password =
        SelectedValue(no, STATUS_CONNECTION1_PASSWORD, STATUS_CONNECTION2_PASSWORD, STATUS_CONNECTION3_PASSWORD);
    const bool lowSpeed = CMStatusManager::GetInstance()->GetValue(STATUS_LIVE_SPEED).toBool();
    // The user and password are scrambled before they go out. The speed flag comes from
    // STATUS_LIVE_SPEED.
    m_pTcpConnection->SendLoginReq(ScrambleString(user), ScrambleString(password), lowSpeed);
}

void CMLiveSession::ReportPasswordUnread(const QString& passwordKey)
{
    // Once until the password is read again, not at every try.
    if (!m_bPasswordUnread) {
        LogWarn(QStringLiteral("Log-in not sent: the password %1 could not be read from the secret store.")
                    .arg(CMLogText::Escape(passwordKey, 64)),
                "void CMLiveSession::ReportPasswordUnread(const QString&)", LOG_INDENT);
        m_bPasswordUnread = true;
    }
    // In any other state the flag set above takes effect when FailCause is next asked for.
    if (IsFailedState(m_eConnectStatus)) {
        SetCause(FAIL_CAUSE_PASSWORD_UNREAD);
    }
}

void CMLiveSession::RefuseLogin()
{
    // AUTH_ERROR comes first so its cause and retry are set. The flag then keeps that cause
    // through the NOT_CONNECT state that OnDisconnect sets.
    OnChangeConnectStatus(CONNECT_STATUS_AUTH_ERROR);
    m_bAuthError = true;
    OnDisconnect();
}

void CMLiveSession::OnSecretReadFinished(const QString& key)
{
    // Results of reads this session is not waiting for are ignored.
    if (m_strAwaitedPasswordKey.isEmpty() || key != m_strAwaitedPasswordKey) {
        return;
    }
    m_strAwaitedPasswordKey.clear();
    if (CMStatusManager::GetInstance()->IsSecretReadFailed(key)) {
        // The retry timer asks again.
        ReportPasswordUnread(key);
        return;
    }
    if (!m_bRetryEnable) {
        return;
    }
    // The scheduled try is dropped, and a try is made now in its place.
    StopTimer(TIMER_RETRY);
    OnConnect();
}

void CMLiveSession::OnRecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo)
{
    const char* signature = "void CMLiveSession::OnRecvLoginRes(bool, QString, int)";
    LogTrace(QStringLiteral("Authentication=%1  IPAddress=%2  PortNo=%3")
                 .arg(QString::number(bAuthentication ? 1 : 0), CMLogText::Escape(strIPAddress, 64),
                      QString::number(iPortNo)),
             signature, LOG_INDENT);
    if (m_eConnectStatus != CONNECT_STATUS_LOGIN) {
        // Not the answer to this session's log-in (the connection test logs
        // in over the same control connection): its timer is left alone.
        LogTrace(QStringLiteral("CMMainWidget OnRecvLoginRes Stop  CommStatus=%1").arg(m_eConnectStatus), signature,
                 LOG_INDENT);
        return;
    }
    StopTimer(TIMER_LOGIN);
    m_bLoginTimedOut = false;
    if (bAuthentication) {
        // Port 0 means live with no UDP bind.
        if (iPortNo == 0) {
            OnChangeConnectStatus(CONNECT_STATUS_LIVE);
        } else if (iPortNo < 1 || iPortNo > 65535) {
            LogError(QStringLiteral("Live port out of range: %1").arg(iPortNo), signature, LOG_INDENT);
            OnChangeConnectStatus(CONNECT_STATUS_UDP_ERROR);
        } else if (m_pUdpSocket->UdpConnect(strIPAddress, iPortNo, m_pTcpConnection->LocalAddress())) {
            OnChangeConnectStatus(CONNECT_STATUS_LIVE);
        } else {
            EndSessionPortTaken(iPortNo);
        }
    } else {
        RefuseLogin();
    }
    LogTrace("END", signature, LOG_INDENT);
}

void CMLiveSession::EndSessionPortTaken(int port)
{
    // The unit streams to whoever holds the port for as long as this log-in
    // lasts: the link is closed at once and not opened again by itself.
    LogWarn(QStringLiteral("Live port %1 could not be bound (another program holds it): session ended, no new log-in "
                           "until asked.")
                .arg(port),
            "void CMLiveSession::EndSessionPortTaken(int)", LOG_INDENT);
    // Kept as the cause until a new start is asked.
    SetCause(FAIL_CAUSE_LIVE_PORT_TAKEN);
    // With retries off, ConnectRetry stops the retry timer instead of scheduling a try.
    m_bRetryEnable = false;
    OnDisconnect();
}

void CMLiveSession::OnChangeConnectStatus(CMLiveSession::EN_CONNECT_STATUS status)
{
    const char* signature = "void CMLiveSession::OnChangeConnectStatus(CMLiveSession::EN_CONNECT_STATUS)";
    CMLogDigest::Trace(QStringLiteral("old Status = %1 new Status  %2").arg(m_eConnectStatus).arg(status), signature);
    // ConnectRetry sees the requested status, before NOT_CONNECT is shown as CONNECTING below.
    ConnectRetry(status);
    if (status == CONNECT_STATUS_NOT_CONNECT) {
        // While m_iRetryCount is at most RETRY_COUNT_LIMIT, a failed try shows as CONNECTING. With
        // the count at RETRY_COUNT_LIMIT + 1 the state stays NOT_CONNECT, and the count is held
        // there.
        if (m_iRetryCount > RETRY_COUNT_LIMIT) {
            m_iRetryCount = RETRY_COUNT_LIMIT + 1;
        } else {
            status = CONNECT_STATUS_CONNECTING;
        }
    }
    // If the state is unchanged, only a failed state's cause is refreshed, and no StateChanged is
    // emitted.
    if (status == m_eConnectStatus) {
        // Same state, maybe another cause.
        if (IsFailedState(status)) {
            SetCause(FailCause());
        }
        return;
    }
    m_eConnectStatus = status;
    CMLogDigest::StateChanged();
    LogTrace(QStringLiteral("Change Status [%1]").arg(status), signature, LOG_INDENT);
    // The cause from before is kept so that CauseChanged fires only when the cause really differs.
    const EN_FAIL_CAUSE before = m_eCause;
    switch (status) {
    case CONNECT_STATUS_NOT_CONNECT:
    case CONNECT_STATUS_CONNECTING:
        m_eCause = FailCause();
        break;
    case CONNECT_STATUS_LOGIN:
        m_iRetryCount = 0;
        // A log-in that follows a timed-out one keeps the time-out as its cause until an answer
        // clears the flag.
        m_eCause = m_bLoginTimedOut ? FAIL_CAUSE_CONNECT_TIMEOUT : FAIL_CAUSE_NONE;
        break;
    case CONNECT_STATUS_UDP_CONNECTING:
    case CONNECT_STATUS_LIVE:
        m_iRetryCount = 0;
        m_eCause = FAIL_CAUSE_NONE;
        break;
    case CONNECT_STATUS_AUTH_ERROR:
        m_eCause = FAIL_CAUSE_AUTHENTICATION_ERROR;
        break;
    case CONNECT_STATUS_UDP_ERROR:
        m_eCause = FAIL_CAUSE_UDP_NOT_CONNECT;
        break;
    default:
        m_eCause = FAIL_CAUSE_NONE;
        break;
    }
    emit StateChanged(status);
    if (m_eCause != before) {
        emit CauseChanged(m_eCause);
    }
}

bool CMLiveSession::NoConnectionChosen()
{
    const int no = CMStatusManager::GetInstance()->GetValue(STATUS_SELECT_CONNECT_NO).toInt();
    return no < 1 || no > 3;
}

CMLiveSession::EN_FAIL_CAUSE CMLiveSession::FailCause() const
{
    // The causes are checked in priority order. A taken port is read from m_eCause itself, so it
    // persists until OnConnectStart or OnReconnect clears it.
    if (m_eCause == FAIL_CAUSE_LIVE_PORT_TAKEN) {
        return FAIL_CAUSE_LIVE_PORT_TAKEN;
    }
    if (NoConnectionChosen()) {
        return FAIL_CAUSE_NO_CONNECTION_CHOSEN;
    }
    if (m_bAuthError) {
        return FAIL_CAUSE_AUTHENTICATION_ERROR;
    }
    if (m_bAddressUnconfirmed) {
        return FAIL_CAUSE_SETTINGS_UNTRUSTED;
    }
    if (!m_strPasswordSavedFor.isEmpty()) {
        return FAIL_CAUSE_PASSWORD_ELSEWHERE;
    }
    if (m_bPasswordUnread) {
        return FAIL_CAUSE_PASSWORD_UNREAD;
    }
    if (m_bLoginTimedOut) {
        return FAIL_CAUSE_CONNECT_TIMEOUT;
    }
    // This matches OnChangeConnectStatus: connecting up to RETRY_COUNT_LIMIT tries, not connected
    // beyond that.
    return m_iRetryCount <= RETRY_COUNT_LIMIT ? FAIL_CAUSE_TCP_CONNECTING : FAIL_CAUSE_TCP_NOT_CONNECT;
}

void CMLiveSession::SetCause(EN_FAIL_CAUSE cause, bool stateChange)
{
    if (cause == m_eCause) {
        return;
    }
    // With stateChange false, a cause change is not marked as a state change in the log digest.
    // UpdateCameraActive uses this for a short frame stall.
    if (stateChange) {
        CMLogDigest::StateChanged();
    }
    m_eCause = cause;
    emit CauseChanged(cause);
}

void CMLiveSession::ConnectRetry(EN_CONNECT_STATUS status)
{
    const char* signature = "void CMLiveSession::ConnectRetry(CMLiveSession::EN_CONNECT_STATUS)";
    // Only failures schedule a retry.
    if (status != CONNECT_STATUS_NOT_CONNECT && status != CONNECT_STATUS_AUTH_ERROR &&
        status != CONNECT_STATUS_UDP_ERROR) {
        return;
    }
    if (!m_bRetryEnable) {
        // A try already scheduled is dropped as well.
        StopTimer(TIMER_RETRY);
        return;
    }
    // A timer that is already running is kept, so repeated failures do not push the next try back.
    if (IsTimerActive(TIMER_RETRY)) {
        CMLogDigest::Trace(QStringLiteral("Connect Status  = %1. Already timer has started. ").arg(status), signature);
        return;
    }
    StartRetryTimer(m_iRetryInterval);
    // The delay given to OnReconnect or SetTimerIntervals is used once. Later retries use the
    // configured interval.
    m_iRetryInterval = TimerInterval(TIMER_RETRY);
    CMLogDigest::Trace(QStringLiteral("Connect Status = %1. Connect Retry Start!!").arg(status), signature);
}

bool CMLiveSession::OnDisconnect()
{
    CMLogDigest::Trace(QString(), "bool CMLiveSession::OnDisconnect()");
    m_bFramesStale = false;
    m_bStallWarned = false;
    // The frame watch starts over. Frames the reassembly held so far are noted, so they do not
    // count as the next session's first frame.
    m_FrameWatch.Reset();
    m_iHeldFramesNoted = m_pRebuildImage->HeldFrames();
    StopTimer(TIMER_LOGIN);
    m_strAwaitedPasswordKey.clear();
    // A control connection that another screen opened is left open.
    if (m_pTcpConnection != nullptr && m_bOwnConnection &&
        (m_pTcpConnection->IsConnected() || m_pTcpConnection->IsConnecting())) {
        m_bOwnConnection = false;
        m_pTcpConnection->TCPClose();
    }
    m_bOwnConnection = false;
    CMLogDigest::Trace(QStringLiteral("UdpDisconnect"), "bool CMLiveSession::OnDisconnect()");
    const bool result = m_pUdpSocket->UdpDisconnect();
    // LinkClosed is emitted before the state change, which may schedule the next try.
    emit LinkClosed();
    OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
    return result;
}

void CMLiveSession::UpdateCameraActive()
{
    // Frames counted while decoding was off are taken first, so the staleness check below sees
    // them.
    NoteHeldFrames();
    m_bCameraActive = CMStatusManager::GetInstance()->GetValue(STATUS_CAMERA_ACTIVE).toBool();
    if (m_eConnectStatus != CONNECT_STATUS_LIVE) {
        // What the picture lacked goes with the picture.
        if (m_eCause == FAIL_CAUSE_NO_IMAGE || m_eCause == FAIL_CAUSE_RECEIVING) {
            SetCause(FAIL_CAUSE_NONE);
        }
    } else {
        if (!m_bCameraActive) {
            SetCause(FAIL_CAUSE_NO_IMAGE);
        } else if (!m_FrameWatch.HasFrame()) {
            SetCause(FAIL_CAUSE_RECEIVING);
        } else if (m_FrameWatch.IsStale(m_Clock.elapsed())) {
            // The picture on screen is frozen: it must not pass for live.
            // A busy machine's short stall says so when frames come again,
            // in one line; one that lasts is a fault, and a change of state.
            m_bFramesStale = true;
            const qint64 without = m_Clock.elapsed() - m_FrameWatch.LastFrameAt();
            // A stall is warned about once, and only after it has lasted m_iStallWarnMsec.
            // FrameCame clears the warning flag when frames resume.
            const bool lasting = !m_bStallWarned && without >= m_iStallWarnMsec;
            if (lasting) {
                m_bStallWarned = true;
                LogWarn(QStringLiteral("No live frame for %1 ms.").arg(without),
                        "void CMLiveSession::UpdateCameraActive()", LOG_INDENT);
                CMLogDigest::StateChanged();
            }
            // A short stall changes the cause without being marked as a state change.
            SetCause(FAIL_CAUSE_RECEIVING, false);
        } else {
            SetCause(FAIL_CAUSE_NONE);
        }
    }
    emit CameraChecked();
}

void CMLiveSession::OnNewImage(int iCameraMode, int iCameraGain, int iCameraEV, bool bAELock)
{
    // The first frame of a session is the one that arrives while the watch has none.
    FrameCame(!m_FrameWatch.HasFrame(), m_Clock.elapsed(), false);
    emit NewImage(iCameraMode, iCameraGain, iCameraEV, bAELock);
}

void CMLiveSession::NoteHeldFrames()
{
    // The reassembly keeps a count of frames even when it emits no NewImage. A change in that
    // count stands for frames that arrived.
    const int held = m_pRebuildImage->HeldFrames();
    if (held == m_iHeldFramesNoted) {
        return;
    }
    m_iHeldFramesNoted = held;
    if (m_eConnectStatus != CONNECT_STATUS_LIVE) {
        // Kept while no session is live: no frame of the next one.
        return;
    }
    // When the last came, on this session's clock.
    const qint64 age = qMax<qint64>(0, CMFrameAssembler::MonotonicMsec() - m_pRebuildImage->LastHeldAt());
    FrameCame(false, qMax<qint64>(0, m_Clock.elapsed() - age), true);
}

void CMLiveSession::FrameCame(bool first, qint64 at, bool sampled)
{
    const bool stalled = m_bFramesStale;
    // The gap is measured before the watch records the new frame.
    const qint64 without = at - m_FrameWatch.LastFrameAt();
    if (sampled) {
        m_FrameWatch.Sampled(at);
    } else {
        m_FrameWatch.Frame(at);
    }
    m_bFramesStale = false;
    // Only the first frame, or the first frame after a stall, goes further.
    if (!first && !stalled) {
        return;
    }
    const bool warned = m_bStallWarned;
    m_bStallWarned = false;
    if (stalled) {
        LogInfo(QStringLiteral("No live frame for %1 ms, then frames came again.").arg(without),
                "void CMLiveSession::FrameCame(bool, qint64, bool)", LOG_INDENT);
    }
    if (m_eCause == FAIL_CAUSE_RECEIVING) {
        // A short stall that was never warned about is cleared without a digest state change. The
        // first frame, or a stall that was warned about, counts as a change of state.
        SetCause(FAIL_CAUSE_NONE, !stalled || warned);
    }
    emit FramesResumed();
}
