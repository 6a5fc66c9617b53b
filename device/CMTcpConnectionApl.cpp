/*
 * Manages one TCP link to a unit. A connect request starts a non-blocking platform socket, watched
 * by a write notifier and a one-shot time limit, and only a finished connection's descriptor is
 * handed to the QTcpSocket. Requests are checked against the log-in state and then emitted as
 * signals of the CMTcpAplTh instance. What that instance asks to send comes back through its Send
 * and SendSecret signals and is written with a cap on queued bytes. Received bytes go to it
 * through TcpReceive, and its decoded answers come back through the OnRecv slots, which filter
 * them and emit them again. A repeating poll asks for camera state once logged in, and an answer
 * timer closes the link if no answer comes. m_bLinkUp, m_iConnection and the counts of awaited
 * log-ins and captures are reset on every connect and disconnect.
 */
#include "device/CMTcpConnectionApl.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMLogDigest.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMLogText.h"
#include "core/CMSecretMemory.h"
#include "device/CMProtocolCodec.h"
#include "device/CMRebuildImage.h"
#include "device/CMRebuildImageLink.h"
#include "device/CMTcpAplTh.h"
#include "platform/CMPlatform.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

// The three timers and m_pTcpAplTh must exist before SignalSlotConnect, which connects to their
// pointers. The poll timer repeats, while the answer and attempt timers are single-shot and
// restarted for each use.
CMTcpConnectionApl::CMTcpConnectionApl(QWidget* parent) : QObject(nullptr), m_pParent(parent), m_TcpSocket(nullptr)
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    m_pTcpAplTh = new CMTcpAplTh(parent);
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(DEFAULT_POLL_INTERVAL_MSEC);
    m_pPollAnswerTimer = new QTimer(this);
    m_pPollAnswerTimer->setSingleShot(true);
    m_pPollAnswerTimer->setInterval(DEFAULT_POLL_ANSWER_MSEC);
    m_pConnectAttemptTimer = new QTimer(this);
    m_pConnectAttemptTimer->setSingleShot(true);
    m_pConnectAttemptTimer->setInterval(DEFAULT_CONNECT_ATTEMPT_MSEC);
    SignalSlotConnect();
}

// TCPClose must run while the timers still exist, because CancelConnectAttempt stops
// m_pConnectAttemptTimer and closes any raw attempt socket. Signals are cut before deletion so no
// slot runs on a half-destroyed object. The timers are children of this object, but deleting them
// here first removes them from its child list.
CMTcpConnectionApl::~CMTcpConnectionApl()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    TCPClose();
    SignalSlotDisconnect();
    delete m_pTimer;
    m_pTimer = nullptr;
    delete m_pPollAnswerTimer;
    m_pPollAnswerTimer = nullptr;
    delete m_pConnectAttemptTimer;
    m_pConnectAttemptTimer = nullptr;
    delete m_pTcpAplTh;
    m_pTcpAplTh = nullptr;
    LogTrace("End", Q_FUNC_INFO, LOG_INDENT);
}

void CMTcpConnectionApl::SignalSlotConnect()
{
    // Connecting TCPConnect to its own slot means Qt's automatic connection queues OnTCPConnect
    // into this object's thread when TCPConnect is called from another thread, and calls it
    // directly otherwise.
    connect(this, &CMTcpConnectionApl::TCPConnectSig, this, &CMTcpConnectionApl::OnTCPConnect);
    connect(&m_TcpSocket, &QTcpSocket::connected, this, &CMTcpConnectionApl::OnConnected);
    connect(&m_TcpSocket, &QTcpSocket::disconnected, this, &CMTcpConnectionApl::OnDisconnected);
    connect(&m_TcpSocket, &QTcpSocket::readyRead, this, &CMTcpConnectionApl::OnReceive);
    // Send and SendSecret are how CMTcpAplTh hands back bytes to write. Secret bytes take their
    // own path so that copies can be wiped.
    connect(m_pTcpAplTh, &CMTcpAplTh::Send, this, &CMTcpConnectionApl::OnSend);
    connect(m_pTcpAplTh, &CMTcpAplTh::SendSecret, this, &CMTcpConnectionApl::OnSendSecret);
    connect(m_pTcpAplTh, &CMTcpAplTh::RecvLoginRes, this, &CMTcpConnectionApl::OnRecvLoginRes);
    connect(m_pTcpAplTh, &CMTcpAplTh::RecvDirListRes, this, &CMTcpConnectionApl::OnRecvDirListRes);
    connect(m_pTcpAplTh, &CMTcpAplTh::RecvFileListRes, this, &CMTcpConnectionApl::OnRecvFileListRes);
    connect(m_pTcpAplTh, &CMTcpAplTh::RecvFilePropertyRes, this, &CMTcpConnectionApl::OnRecvFilePropertyRes);
    connect(m_pTcpAplTh, &CMTcpAplTh::RecvThumbnailJpgRes, this, &CMTcpConnectionApl::OnRecvThumbnailJpgRes);
    connect(m_pTcpAplTh, &CMTcpAplTh::RecvDownloadRes, this, &CMTcpConnectionApl::OnRecvDownloadRes);
    connect(m_pTcpAplTh, &CMTcpAplTh::RecvCaptureRes, this, &CMTcpConnectionApl::OnRecvCaptureRes);
    connect(m_pTcpAplTh, &CMTcpAplTh::RecvInformationRes, this, &CMTcpConnectionApl::OnRecvInformationRes);
    connect(m_pTcpAplTh, &CMTcpAplTh::ReceiveOverflow, this, &CMTcpConnectionApl::OnReceiveOverflow);
    connect(m_pTimer, &QTimer::timeout, this, &CMTcpConnectionApl::OnTimer);
    connect(m_pPollAnswerTimer, &QTimer::timeout, this, &CMTcpConnectionApl::OnPollAnswerTimeout);
    connect(m_pConnectAttemptTimer, &QTimer::timeout, this, &CMTcpConnectionApl::OnConnectAttemptTimeout);
}

void CMTcpConnectionApl::SignalSlotDisconnect()
{
    disconnect(this, &CMTcpConnectionApl::TCPConnectSig, this, &CMTcpConnectionApl::OnTCPConnect);
    disconnect(&m_TcpSocket, &QTcpSocket::connected, this, &CMTcpConnectionApl::OnConnected);
    disconnect(&m_TcpSocket, &QTcpSocket::disconnected, this, &CMTcpConnectionApl::OnDisconnected);
    disconnect(&m_TcpSocket, &QTcpSocket::readyRead, this, &CMTcpConnectionApl::OnReceive);
    disconnect(m_pTcpAplTh, &CMTcpAplTh::Send, this, &CMTcpConnectionApl::OnSend);
    disconnect(m_pTcpAplTh, &CMTcpAplTh::SendSecret, this, &CMTcpConnectionApl::OnSendSecret);
    disconnect(m_pTcpAplTh, &CMTcpAplTh::RecvLoginRes, this, &CMTcpConnectionApl::OnRecvLoginRes);
    disconnect(m_pTcpAplTh, &CMTcpAplTh::RecvDirListRes, this, &CMTcpConnectionApl::OnRecvDirListRes);
    disconnect(m_pTcpAplTh, &CMTcpAplTh::RecvFileListRes, this, &CMTcpConnectionApl::OnRecvFileListRes);
    disconnect(m_pTcpAplTh, &CMTcpAplTh::RecvFilePropertyRes, this, &CMTcpConnectionApl::OnRecvFilePropertyRes);
    disconnect(m_pTcpAplTh, &CMTcpAplTh::RecvThumbnailJpgRes, this, &CMTcpConnectionApl::OnRecvThumbnailJpgRes);
    disconnect(m_pTcpAplTh, &CMTcpAplTh::RecvDownloadRes, this, &CMTcpConnectionApl::OnRecvDownloadRes);
    disconnect(m_pTcpAplTh, &CMTcpAplTh::RecvCaptureRes, this, &CMTcpConnectionApl::OnRecvCaptureRes);
    disconnect(m_pTcpAplTh, &CMTcpAplTh::RecvInformationRes, this, &CMTcpConnectionApl::OnRecvInformationRes);
    disconnect(m_pTcpAplTh, &CMTcpAplTh::ReceiveOverflow, this, &CMTcpConnectionApl::OnReceiveOverflow);
    disconnect(m_pTimer, &QTimer::timeout, this, &CMTcpConnectionApl::OnTimer);
    disconnect(m_pPollAnswerTimer, &QTimer::timeout, this, &CMTcpConnectionApl::OnPollAnswerTimeout);
    disconnect(m_pConnectAttemptTimer, &QTimer::timeout, this, &CMTcpConnectionApl::OnConnectAttemptTimeout);
}

// Both pointers are checked before anything is stored. The link is kept for the StartSession call
// made when a log-in is granted.
void CMTcpConnectionApl::SetRebuildImageInstance(CMRebuildImage* pRebuildImage)
{
    if (!pRebuildImage) {
        LogError("pRebuildImage is null.", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    if (!m_pTcpAplTh) {
        LogError("m_pTcpAplTh is null.", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    m_pRebuildLink = pRebuildImage->GetLink();
    m_pTcpAplTh->SetRebuildImageInstance(pRebuildImage);
}

void CMTcpConnectionApl::SetPollInterval(int msec)
{
    m_pTimer->setInterval(msec);
}

// WriteFrame checks this cap against the bytes already waiting plus the new frame. Going past it
// closes the link instead of queueing more.
void CMTcpConnectionApl::SetMaxQueuedSendBytes(qint64 bytes)
{
    m_iMaxQueuedSendBytes = bytes;
}

// This interval is also the window OnPollAnswerTimeout uses to judge progress and compute the
// bytes needed.
void CMTcpConnectionApl::SetPollAnswerWait(int msec)
{
    m_pPollAnswerTimer->setInterval(msec);
}

void CMTcpConnectionApl::SetConnectAttemptTime(int msec)
{
    m_pConnectAttemptTimer->setInterval(msec);
}

namespace
{
// Four decimal numbers of 0 to 255 between dots, without leading zeros: the
// one form of an IPv4 address that means what it shows.
bool IsDottedDecimal(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return false;
    }
    for (const QString& part : parts) {
        // The three-digit limit keeps toInt below 1000, so it cannot overflow. An empty part, as
        // in "1..2.3", is refused here.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.at(0) == QLatin1Char('0'))) {
            return false;
        }
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return false;
            }
        }
        if (part.toInt() > 255) {
            return false;
        }
    }
    return true;
}
}

bool CMTcpConnectionApl::IsUnitAddress(const QString& text)
{
    // The parser below also takes the C library's octal, hexadecimal and
    // short forms ("10.9.0.010" is 10.9.0.8): only dotted decimal is taken,
    // alone or at the end of an IPv6 address.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    const QString v4 = text.mid(colon + 1);
    if ((colon < 0 || v4.contains(QLatin1Char('.'))) && !IsDottedDecimal(v4)) {
        return false;
    }
    QHostAddress address;
    if (!address.setAddress(text)) {
        return false;
    }
    return !address.isEqual(QHostAddress(QHostAddress::AnyIPv4), QHostAddress::ConvertV4MappedToIPv4) &&
           !address.isEqual(QHostAddress(QHostAddress::AnyIPv6), QHostAddress::StrictConversion);
}

void CMTcpConnectionApl::TCPConnect(QString strIPAddress, int iPort)
{
    // The address comes from the caller, so it is escaped before it is logged. The signal runs
    // OnTCPConnect, either at once or queued.
    CMLogDigest::Trace(QStringLiteral("IPAddress=%1  PortNo=%2").arg(CMLogText::Escape(strIPAddress)).arg(iPort),
                       Q_FUNC_INFO);
    emit TCPConnectSig(strIPAddress, iPort);
}

void CMTcpConnectionApl::OnTCPConnect(QString strIPAddress, int iPort)
{
    CMLogDigest::Trace(QString(), Q_FUNC_INFO);
    if (m_TcpSocket.state() == QAbstractSocket::ConnectedState) {
        LogWarn("Already connected", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    const bool unitAddress = IsUnitAddress(strIPAddress);
    // Anything that is not a unit address becomes a null address, so it can never match a pending
    // attempt below.
    const QHostAddress address = unitAddress ? QHostAddress(strIPAddress) : QHostAddress();
    const quint16 port = static_cast<quint16>(iPort);
    // Only the same address and port as the pending attempt reuse it. The code then falls through
    // to the short wait with the existing socket.
    if (m_bAttemptPending && address == m_AttemptAddress && port == m_iAttemptPort) {
        // The attempt to this unit goes on; it is not started again.
        LogTrace("Connection attempt under way", Q_FUNC_INFO, LOG_INDENT);
    } else {
        // A different target ends the old attempt and any QTcpSocket state before a new one
        // starts.
        CancelConnectAttempt();
        if (m_TcpSocket.state() != QAbstractSocket::UnconnectedState) {
            m_TcpSocket.abort();
        }
        // These are stored even for a refused address so that ReportConnectFailed's log line names
        // this target and not the previous one.
        m_AttemptAddress = address;
        m_iAttemptPort = port;
        if (!unitAddress) {
            LogWarn(QStringLiteral("No unit address: %1").arg(CMLogText::Escape(strIPAddress, 64)), Q_FUNC_INFO,
                    LOG_INDENT);
            // EDESTADDRREQ is not in ReportConnectFailed's list, so it is classed as
            // CONNECT_FAILURE_OTHER.
            ReportConnectFailed(EDESTADDRREQ);
            return;
        }
        // errno is cleared so a stale value is not reported as the cause. If StartTcpConnect fails
        // without setting errno, EINVAL is used.
        errno = 0;
        m_iAttemptSocket = CMPlatform::StartTcpConnect(address.toString(), port);
        if (m_iAttemptSocket < 0) {
            // A network that is down or has no route fails at once.
            ReportConnectFailed(errno != 0 ? errno : EINVAL);
            return;
        }
        m_bAttemptPending = true;
        m_AttemptAddress = address;
        m_iAttemptPort = port;
        // The attempt time limit starts only once the socket exists. OnConnectAttemptTimeout ends
        // the attempt if the notifier has not done so by then.
        m_pConnectAttemptTimer->start();
        // A non-blocking connect makes its socket writable when it ends, whether it succeeded or
        // failed, so a Write notifier catches both results. It is parented to this object.
        m_pAttemptNotifier = new QSocketNotifier(m_iAttemptSocket, QSocketNotifier::Write, this);
        connect(m_pAttemptNotifier, &QSocketNotifier::activated, this, &CMTcpConnectionApl::OnConnectAttemptEnded);
    }
    // The caller is held at most this long; a slower handshake goes on.
    if (CMPlatform::WaitSocketWritable(m_iAttemptSocket, CONNECT_WAIT_MSEC) > 0) {
        // A connection that completes within CONNECT_WAIT_MSEC is settled here, before the caller
        // returns. OnConnectAttemptEnded's own guard keeps a later notifier call from handling it
        // again.
        OnConnectAttemptEnded();
    }
    if (m_TcpSocket.state() == QAbstractSocket::ConnectedState) {
        LogTrace("Connected", Q_FUNC_INFO, LOG_INDENT);
    } else if (m_bAttemptPending) {
        // Reported later: TCPConnectEvent when it succeeds, TCPDisconnectEvent
        // when it fails or runs out of time.
        LogTrace(QStringLiteral("Connecting: the attempt goes on for up to %1 ms")
                     .arg(m_pConnectAttemptTimer->interval()),
                 Q_FUNC_INFO, LOG_INDENT);
    }
}

void CMTcpConnectionApl::OnConnectAttemptEnded()
{
    // Both the notifier and the direct call in OnTCPConnect reach this point, so the second
    // arrival after the attempt is settled does nothing.
    if (!m_bAttemptPending) {
        return;
    }
    const int error = CMPlatform::TcpConnectError(m_iAttemptSocket);
    if (error == EINPROGRESS || error == EALREADY || error == ENOTCONN) {
        // Not over after all; the notifier reports it again.
        return;
    }
    // The attempt state is cleared before anything is reported, so listeners of TCPConnectEvent or
    // TCPDisconnectEvent see no pending attempt. deleteLater is used because this may be running
    // inside the notifier's own activated signal.
    const qintptr socket = m_iAttemptSocket;
    m_iAttemptSocket = -1;
    m_bAttemptPending = false;
    m_pConnectAttemptTimer->stop();
    if (m_pAttemptNotifier) {
        m_pAttemptNotifier->setEnabled(false);
        m_pAttemptNotifier->deleteLater();
        m_pAttemptNotifier = nullptr;
    }
    // The raw socket was never given to the QTcpSocket, so it is closed here.
    if (error != 0) {
        CMPlatform::CloseSocket(socket);
        ReportConnectFailed(error);
        return;
    }
    // A failed handover is reported as EBADF, and the descriptor is closed because the QTcpSocket
    // did not take it.
    if (!m_TcpSocket.setSocketDescriptor(socket, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        CMPlatform::CloseSocket(socket);
        ReportConnectFailed(EBADF);
        return;
    }
    // Success clears the failure record. A later failure then logs as a warning again, even when
    // its text matches the last one.
    m_eConnectFailure = CONNECT_FAILURE_NONE;
    m_iConnectError = 0;
    m_strWarnedFailure.clear();
    // The socket was handed over connected: it reports no connected() itself.
    OnConnected();
}

void CMTcpConnectionApl::OnConnectAttemptTimeout()
{
    // The single-shot timer can fire after the notifier has already ended the attempt.
    if (!m_bAttemptPending) {
        return;
    }
    ConnectAttemptFailed();
}

void CMTcpConnectionApl::ConnectAttemptFailed()
{
    if (!m_bAttemptPending) {
        return;
    }
    // CancelConnectAttempt leaves m_AttemptAddress and m_iAttemptPort alone, so the report still
    // names the target. An error of 0 marks the case where time ran out.
    CancelConnectAttempt();
    ReportConnectFailed(0);
}

QString CMTcpConnectionApl::SocketErrorName(int error)
{
    static const struct
    {
        int number;
        const char* name;
    } NAMES[] = {
        {ECONNREFUSED, "ECONNREFUSED"}, {EHOSTUNREACH, "EHOSTUNREACH"},   {ENETUNREACH, "ENETUNREACH"},
        {ETIMEDOUT, "ETIMEDOUT"},       {EHOSTDOWN, "EHOSTDOWN"},         {ENETDOWN, "ENETDOWN"},
        {ECONNRESET, "ECONNRESET"},     {ECONNABORTED, "ECONNABORTED"},   {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
        {EACCES, "EACCES"},             {EPERM, "EPERM"},                 {EAFNOSUPPORT, "EAFNOSUPPORT"},
        {EMFILE, "EMFILE"},             {ENFILE, "ENFILE"},               {ENOBUFS, "ENOBUFS"},
        {EINVAL, "EINVAL"},             {EBADF, "EBADF"},                 {EDESTADDRREQ, "EDESTADDRREQ"},
    };
    // A number not in the table keeps the generic name. For example, 42 gives "error 42: "
    // followed by strerror's text for 42, while ECONNREFUSED gives "ECONNREFUSED: " followed by
    // the system's message.
    QString name = QStringLiteral("error %1").arg(error);
    for (const auto& entry : NAMES) {
        if (entry.number == error) {
            name = QString::fromLatin1(entry.name);
            break;
        }
    }
    return QStringLiteral("%1: %2").arg(name, QString::fromLocal8Bit(std::strerror(error)));
}

void CMTcpConnectionApl::ReportConnectFailed(int error)
{
    // 0 (time ran out) and ETIMEDOUT both mean no answer. For example, EHOSTDOWN falls under
    // NO_ROUTE, while EBADF or EDESTADDRREQ fall under OTHER.
    m_iConnectError = error;
    switch (error) {
    case 0:
    case ETIMEDOUT:
        m_eConnectFailure = CONNECT_FAILURE_NO_ANSWER;
        break;
    case ECONNREFUSED:
        m_eConnectFailure = CONNECT_FAILURE_REFUSED;
        break;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EADDRNOTAVAIL:
        m_eConnectFailure = CONNECT_FAILURE_NO_ROUTE;
        break;
    default:
        m_eConnectFailure = CONNECT_FAILURE_OTHER;
        break;
    }
    // The error 0 line quotes the attempt timer's current interval, not the time that actually
    // passed.
    const QString line = error == 0 ? QStringLiteral("Connection to %1 port %2 failed: no answer within %3 ms")
                                          .arg(m_AttemptAddress.toString())
                                          .arg(m_iAttemptPort)
                                          .arg(m_pConnectAttemptTimer->interval())
                                    : QStringLiteral("Connection to %1 port %2 failed: %3")
                                          .arg(m_AttemptAddress.toString())
                                          .arg(m_iAttemptPort)
                                          .arg(SocketErrorName(error));
    // Failures found later by the notifier or the timer are logged under the connect request's
    // name, so all connect failures appear in one place.
    const char* const signature = "void CMTcpConnectionApl::OnTCPConnect(QString, int)";
    // Repeated attempts that fail the same way, with the same address, port and reason, give one
    // warning and then digest traces. OnConnectAttemptEnded clears the record on success.
    if (line != m_strWarnedFailure) {
        LogWarn(line, signature, LOG_INDENT);
        m_strWarnedFailure = line;
    } else {
        CMLogDigest::Trace(line, signature);
    }
    // Every failed attempt emits TCPDisconnectEvent, even if the link never came up. m_bLinkUp and
    // OnDisconnected are not involved.
    emit TCPDisconnectEvent();
}

void CMTcpConnectionApl::CancelConnectAttempt()
{
    // Every step checks or resets its own state, so calling this twice, or with no attempt
    // pending, does nothing harmful. It reports nothing.
    m_bAttemptPending = false;
    m_pConnectAttemptTimer->stop();
    if (m_pAttemptNotifier) {
        m_pAttemptNotifier->setEnabled(false);
        m_pAttemptNotifier->deleteLater();
        m_pAttemptNotifier = nullptr;
    }
    if (m_iAttemptSocket >= 0) {
        CMPlatform::CloseSocket(m_iAttemptSocket);
        m_iAttemptSocket = -1;
    }
}

void CMTcpConnectionApl::TCPClose()
{
    // An attempt under way ends too, unreported: the caller closes.
    CancelConnectAttempt();
    // close can leave the socket closing while it still has bytes to write. abort then drops those
    // bytes and resets the socket at once.
    m_TcpSocket.close();
    if (m_TcpSocket.state() != QAbstractSocket::UnconnectedState) {
        m_TcpSocket.abort();
    }
}

bool CMTcpConnectionApl::IsConnected() const
{
    return m_TcpSocket.state() == QAbstractSocket::ConnectedState;
}

bool CMTcpConnectionApl::IsConnecting() const
{
    // This is true only between the start of a raw attempt and its end, its failure, its time-out
    // or its cancellation. It does not cover the connected link.
    return m_bAttemptPending;
}

bool CMTcpConnectionApl::GetAuthentication() const
{
    // m_bAuthentication is read with load and store here and at every other use in this file.
    return m_bAuthentication.load();
}

void CMTcpConnectionApl::SetAuthentication(bool bAuthentication)
{
    m_bAuthentication.store(bAuthentication);
}

QHostAddress CMTcpConnectionApl::GetPeerAddress() const
{
    return m_TcpSocket.peerAddress();
}

QHostAddress CMTcpConnectionApl::LocalAddress() const
{
    // Without a connection there is no meaningful local address, so a null address is returned.
    if (m_TcpSocket.state() != QAbstractSocket::ConnectedState) {
        return QHostAddress();
    }
    bool ok = false;
    const quint32 ipv4 = m_TcpSocket.localAddress().toIPv4Address(&ok);
    return ok ? QHostAddress(ipv4) : m_TcpSocket.localAddress();
}

void CMTcpConnectionApl::SetCameraActive(bool bActive)
{
    CMStatusManager::GetInstance()->SetValue(STATUS_CAMERA_ACTIVE, bActive, false);
}

void CMTcpConnectionApl::OnConnected()
{
    // The descriptor is handed over already connected, so this runs only through the direct call
    // in OnConnectAttemptEnded. Log-in and capture counts start at zero, so answers meant for an
    // earlier link are dropped.
    CMLogDigest::StateChanged();
    LogTrace("connect", Q_FUNC_INFO, LOG_INDENT);
    m_bAuthentication.store(false);
    m_bLinkUp = true;
    ++m_iLinkSerial;
    m_iCapturesAwaited.store(0);
    m_iLoginsAwaited = 0;
    m_pPollAnswerTimer->stop();
    // The new serial tags this connection. OnReceiveOverflow ignores overflows reported under an
    // older serial.
    ++m_iConnection;
    // Bytes left from an earlier connection must not spoil this one.
    emit m_pTcpAplTh->ResetReceive(m_iConnection);
    emit TCPConnectEvent();
    SetCameraActive(false);
    // The poll timer starts now, but OnTimer sends nothing until a log-in is granted.
    m_pTimer->start();
}

void CMTcpConnectionApl::OnDisconnected()
{
    // m_bLinkUp makes the teardown run once per link, so a repeated disconnected signal does not
    // emit TCPDisconnectEvent twice.
    if (!m_bLinkUp) {
        LogTrace("Disconnected (already handled)", Q_FUNC_INFO, LOG_INDENT);
        return;
    }
    m_bLinkUp = false;
    ++m_iLinkSerial;
    CMLogDigest::StateChanged();
    LogTrace("Disconnected", Q_FUNC_INFO, LOG_INDENT);
    m_bAuthentication.store(false);
    m_iCapturesAwaited.store(0);
    m_iLoginsAwaited = 0;
    m_pTimer->stop();
    m_pPollAnswerTimer->stop();
    SetCameraActive(false);
    emit TCPDisconnectEvent();
}

void CMTcpConnectionApl::OnReceive()
{
    QByteArray data;
    QString log = QStringLiteral("OnReceive:");
    // Everything available is drained into one buffer, and the loop stops on an empty read. Each
    // readyRead gives one TcpReceive, which is emitted even if the buffer is empty.
    while (m_TcpSocket.bytesAvailable() > 0) {
        const QByteArray part = m_TcpSocket.read(m_TcpSocket.bytesAvailable());
        // Example: two reads of 1460 and 512 bytes give the line "OnReceive:+1460 +512 => 1972
        // Bytes".
        log += QStringLiteral("+%1 ").arg(part.size());
        if (part.isEmpty()) {
            break;
        }
        data.append(part);
    }
    int suppressed = 0;
    // Allow rate-limits the line. After a gap in which lines were suppressed, the next line always
    // logs with the count of suppressed lines. Otherwise CMLogDigest::Repeat decides whether it
    // logs.
    if (m_ReceiveLog.Allow(&suppressed)) {
        const QString line = QStringLiteral("%1=> %2 Bytes").arg(log).arg(data.size());
        if (suppressed > 0) {
            LogTrace(line + QStringLiteral(" (%1 more not logged)").arg(suppressed), Q_FUNC_INFO, LOG_INDENT);
        } else if (CMLogDigest::Repeat(QStringLiteral("OnReceive:"), data.size())) {
            // Reads are summed up by their bytes.
            LogTrace(line, Q_FUNC_INFO, LOG_INDENT);
        }
    }
    emit m_pTcpAplTh->TcpReceive(data);
}

void CMTcpConnectionApl::OnError(QAbstractSocket::SocketError SocketError)
{
    QString text;
    // This only logs a translated text for the error. The connection state and timers are left as
    // they are.
    switch (SocketError) {
    case QAbstractSocket::UnknownSocketError: text = tr("socketError: unknown error."); break;
    case QAbstractSocket::ConnectionRefusedError: text = tr("socketError: connection refused."); break;
    case QAbstractSocket::RemoteHostClosedError: text = tr("socket closed."); break;
    case QAbstractSocket::HostNotFoundError: text = tr("socketError: host not found."); break;
    case QAbstractSocket::SocketAccessError: text = tr("socketError: sockett access error."); break;
    case QAbstractSocket::SocketResourceError: text = tr("socketError: socket resource error."); break;
    case QAbstractSocket::SocketTimeoutError: text = tr("socketError: socket timeout error."); break;
    case QAbstractSocket::DatagramTooLargeError: text = tr("socketError: datagram to large."); break;
    case QAbstractSocket::NetworkError: text = tr("socketError: network error."); break;
    case QAbstractSocket::AddressInUseError: text = tr("socketError: address in use."); break;
    case QAbstractSocket::SocketAddressNotAvailableError:
        text = tr("socketError: sockett address not available.");
        break;
    case QAbstractSocket::UnsupportedSocketOperationError:
        text = tr("socketError: unsupported socket operation.");
        break;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        text = tr("socketError: proxy authentication required.");
        break;
    default: text = tr("socketError:"); break;
    }
    LogWarn(text, Q_FUNC_INFO, LOG_INDENT);
}

namespace
{
// The log lines of every write name the public operation.
const char* const SEND_SIGNATURE = "qint64 CMTcpConnectionApl::Send(QByteArray)";
}

qint64 CMTcpConnectionApl::Send(QByteArray baSendData)
{
    // A plain write has no wiping and goes through the socket's buffer.
    return SendFrame(baSendData, false);
}

qint64 CMTcpConnectionApl::SendFrame(const QByteArray& body, bool bSecret)
{
    // Nothing is encoded while the link is down, and 0 is returned.
    if (!m_TcpSocket.isOpen() || m_TcpSocket.state() != QAbstractSocket::ConnectedState) {
        LogTrace("Socket closed. Send faild.", SEND_SIGNATURE, LOG_INDENT);
        return 0;
    }
    QByteArray frame = CMProtocolCodec::EncodeFrame(body);
    if (!bSecret) {
        return WriteFrame(frame);
    }
    // The socket's write buffer is let go unwritten (at a close, or when
    // it grows), so a secret goes to the system directly where nothing
    // waits before it; only what the system does not take now is buffered.
    qint64 sent = 0;
    // The direct send is used only when nothing is queued, so the bytes keep their order.
    // MSG_DONTWAIT keeps it from blocking, and MSG_NOSIGNAL stops a closed peer from raising
    // SIGPIPE. A return of -1 counts as 0 taken.
    if (m_TcpSocket.bytesToWrite() == 0 && m_TcpSocket.socketDescriptor() >= 0) {
        const ssize_t taken = ::send(int(m_TcpSocket.socketDescriptor()), frame.constData(), size_t(frame.size()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
        sent = taken > 0 ? qint64(taken) : 0;
    }
    qint64 count = sent;
    if (sent < frame.size()) {
        QByteArray rest = frame.mid(int(sent));
        const qint64 written = WriteFrame(rest);
        CMSecretMemory::Wipe(&rest);
        // Example with a 100-byte frame where the system takes 60 bytes. If WriteFrame accepts the
        // other 40, the result is 100. If WriteFrame refuses them because the cap is passed, the
        // result is 60. If nothing was taken and WriteFrame returns -1, the result is -1.
        count = written > 0 ? sent + written : (sent > 0 ? sent : written);
    }
    // Both the rest and the whole encoded frame are overwritten before they are freed.
    CMSecretMemory::Wipe(&frame);
    return count;
}

qint64 CMTcpConnectionApl::WriteFrame(const QByteArray& frame)
{
    const qint64 waiting = m_TcpSocket.bytesToWrite();
    // Example: with a cap of 1,000,000 bytes and 999,900 already waiting, a 200-byte frame makes
    // 1,000,100, which passes the cap. The link closes and 0 is returned.
    if (waiting + frame.size() > m_iMaxQueuedSendBytes) {
        // The unit has stopped taking what we send: the window does not wait
        // for it, and the link ends.
        LogWarn(QStringLiteral("The unit takes nothing sent: %1 bytes wait, a message of %2 bytes would pass "
                               "the %3 allowed: connection closed")
                    .arg(waiting)
                    .arg(frame.size())
                    .arg(m_iMaxQueuedSendBytes),
                SEND_SIGNATURE, LOG_INDENT);
        TCPClose();
        return 0;
    }
    // The count is what the socket took into its buffer, not what reached the unit.
    const qint64 count = m_TcpSocket.write(frame);
    // Hands the system what it takes now, without waiting; the event loop
    // writes the rest when the socket can take it.
    m_TcpSocket.flush();
    // -1 from write is logged as a warning and returned unchanged.
    if (count <= 0) {
        LogWarn(QStringLiteral("%1 %2 Send:%3 Bytes")
                    .arg(m_TcpSocket.localAddress().toString())
                    .arg(m_TcpSocket.localPort())
                    .arg(count),
                SEND_SIGNATURE, LOG_INDENT);
        return count;
    }
    int suppressed = 0;
    if (m_SendLog.Allow(&suppressed)) {
        const qint64 waiting = m_TcpSocket.bytesToWrite();
        const QString line = QStringLiteral("%1 %2 Send:%3 Bytes (%4 waiting)")
                                 .arg(m_TcpSocket.localAddress().toString())
                                 .arg(m_TcpSocket.localPort())
                                 .arg(count)
                                 .arg(waiting) +
                             (suppressed > 0 ? QStringLiteral(" (%1 more not logged)").arg(suppressed) : QString());
        // Writes that went out whole are summed up by their bytes.
        if (suppressed > 0 || waiting > 0 || CMLogDigest::Repeat(QStringLiteral("Send:"), count)) {
            LogTrace(line, SEND_SIGNATURE, LOG_INDENT);
        }
    }
    return count;
}

qint64 CMTcpConnectionApl::QueuedSendBytes() const
{
    return m_TcpSocket.bytesToWrite();
}

void CMTcpConnectionApl::OnSend(QByteArray baSendData)
{
    // The digest keeps steady per-message traces down to a sum of bytes.
    const qint64 count = Send(baSendData);
    if (CMLogDigest::Repeat(QStringLiteral("byte Send."), count)) {
        LogTrace(QStringLiteral("%1 byte Send.").arg(count), Q_FUNC_INFO, LOG_INDENT);
    }
}

void CMTcpConnectionApl::OnSendSecret(CMSecretBytesPtr pSendData)
{
    // A null pointer is ignored.
    if (!pSendData) {
        return;
    }
    // Read in place: the bytes stay the secret's alone.
    const qint64 count = SendFrame(QByteArray::fromRawData(pSendData->Data(), pSendData->Size()), true);
    if (CMLogDigest::Repeat(QStringLiteral("byte Send."), count)) {
        // This logs under OnSend's name, so plain and secret sends share one log entry.
        LogTrace(QStringLiteral("%1 byte Send.").arg(count), "void CMTcpConnectionApl::OnSend(QByteArray)", LOG_INDENT);
    }
}

// Callers pass Q_FUNC_INFO, so a refusal is logged under the name of the request that was held
// back.
bool CMTcpConnectionApl::CheckAuthentication(const char* signature) const
{
    if (m_bAuthentication.load()) {
        return true;
    }
    // The true reason: a link that is down is no refused password.
    if (!m_bLinkUp) {
        LogTrace("not Send. because the unit is not connected.", signature, LOG_INDENT);
    } else {
        LogTrace("not Send. because of  password authentication error.", signature, LOG_INDENT);
    }
    return false;
}

// This request is not checked against the log-in state, since it is the request that grants it.
void CMTcpConnectionApl::SendLoginReq(QString strUserID, QString strPassword, bool bLiveSpeed)
{
    // The password is never logged.
    LogTrace(QStringLiteral("UserID[%1] LiveSpeed[%2]")
                 .arg(CMLogText::Escape(strUserID, LOG_USER_ID_LENGTH))
                 .arg(bLiveSpeed ? 1 : 0),
             Q_FUNC_INFO, LOG_INDENT);
    // The count goes up before the request leaves, so its answer finds it waiting. OnRecvLoginRes
    // takes one off for each answer it accepts.
    ++m_iLoginsAwaited;
    emit m_pTcpAplTh->SendLoginReq(strUserID, CMTcpAplTh::PasswordBytes(&strPassword), bLiveSpeed);
}

void CMTcpConnectionApl::SendDirListReq(QString strPath)
{
    if (!CheckAuthentication(Q_FUNC_INFO)) {
        return;
    }
    emit m_pTcpAplTh->SendDirListReq(strPath);
}

void CMTcpConnectionApl::SendFileListReq(QString strPath, QString strDTNow)
{
    if (!CheckAuthentication(Q_FUNC_INFO)) {
        return;
    }
    LogTrace(QStringLiteral("path = %1 time = %2").arg(CMLogText::Escape(strPath), CMLogText::Escape(strDTNow)),
             Q_FUNC_INFO, LOG_INDENT);
    emit m_pTcpAplTh->SendFileListReq(strPath, strDTNow);
}

void CMTcpConnectionApl::SendFilePropertyReq(QString strFilePath)
{
    if (!CheckAuthentication(Q_FUNC_INFO)) {
        return;
    }
    LogTrace(CMLogText::Escape(strFilePath), Q_FUNC_INFO, LOG_INDENT);
    emit m_pTcpAplTh->SendFilePropertyReq(strFilePath);
}

bool CMTcpConnectionApl::SendThumbnailReq(QString strFilePath)
{
    if (!CheckAuthentication(Q_FUNC_INFO)) {
        return false;
    }
    LogTrace(CMLogText::Escape(strFilePath), Q_FUNC_INFO, LOG_INDENT);
    emit m_pTcpAplTh->SendThumbnailReq(strFilePath);
    // true means the request was passed on, not that it was answered. false means it was refused
    // for want of a log-in.
    return true;
}

bool CMTcpConnectionApl::SendDownloadReq(QString strFilePath)
{
    if (!CheckAuthentication(Q_FUNC_INFO)) {
        return false;
    }
    LogTrace(CMLogText::Escape(strFilePath), Q_FUNC_INFO, LOG_INDENT);
    emit m_pTcpAplTh->SendDownloadReq(strFilePath);
    return true;
}

void CMTcpConnectionApl::SendCaptureReq(QString strType, bool bOverlay)
{
    if (!CheckAuthentication(Q_FUNC_INFO)) {
        return;
    }
    LogTrace(QStringLiteral("Send Capture Type[%1] Overlay[%2] ").arg(CMLogText::Escape(strType)).arg(bOverlay ? 1 : 0),
             Q_FUNC_INFO, LOG_INDENT);
    // This is counted before the emit. OnRecvCaptureRes passes on one answer for each count and
    // drops answers when the count is zero.
    ++m_iCapturesAwaited;
    emit m_pTcpAplTh->SendCaptureReq(strType, bOverlay);
}

void CMTcpConnectionApl::SendInformationReq(QString strRequest)
{
    if (!CheckAuthentication(Q_FUNC_INFO)) {
        return;
    }
    // OnTimer sends this on every poll, so it goes through the digest trace and not a plain line.
    CMLogDigest::Trace(QStringLiteral("Send Information [%1]").arg(CMLogText::Escape(strRequest)), Q_FUNC_INFO);
    emit m_pTcpAplTh->SendInformationReq(strRequest);
}

void CMTcpConnectionApl::SendCameraGainReq(int iCameraGain)
{
    if (!CheckAuthentication(Q_FUNC_INFO)) {
        return;
    }
    LogTrace(QStringLiteral("Send Gain [%1]").arg(iCameraGain), Q_FUNC_INFO, LOG_INDENT);
    emit m_pTcpAplTh->SendCameraGainReq(iCameraGain);
}

void CMTcpConnectionApl::SendCameraEVReq(int iCameraEV)
{
    if (!CheckAuthentication(Q_FUNC_INFO)) {
        return;
    }
    LogTrace(QStringLiteral("Send EV [%1]").arg(iCameraEV), Q_FUNC_INFO, LOG_INDENT);
    emit m_pTcpAplTh->SendCameraEVReq(iCameraEV);
}

void CMTcpConnectionApl::OnTimer()
{
    if (m_bAuthentication.load()) {
        SendInformationReq(VERSION_CAMERA_STATE);
        // The answer timer starts only when idle, so later polls do not push the deadline back.
        // For example, with a 1 s poll and a 5 s wait, unanswered polls at 2, 3 and 4 s leave the
        // deadline at 5 s after the first. The byte count taken here is the baseline for measuring
        // progress.
        if (!m_pPollAnswerTimer->isActive()) {
            m_iPollWatchBodyBytes = m_pTcpAplTh->BodyBytesReceived();
            m_pPollAnswerTimer->start();
        }
    }
}

void CMTcpConnectionApl::OnPollAnswerTimeout()
{
    // Once the link is down, there is no poll left to judge.
    if (!m_bLinkUp) {
        return;
    }
    // The answer may wait behind a long message (a download) that is still
    // arriving. That holds only while such a body is under way and comes at
    // a real rate: a header that announces a body which never comes (or whose
    // "body" is the answers that follow it) grows only at the rate of those
    // answers, and the link is lost.
    const int window = m_pPollAnswerTimer->interval();
    const qint64 bodyBytes = m_pTcpAplTh->BodyBytesReceived();
    const qint64 progress = bodyBytes - m_iPollWatchBodyBytes;
    const qint64 pending = m_pTcpAplTh->PendingBodySize();
    // Example: at 10,000 bytes/s and a 5000 ms window, 50,000 body bytes are needed. The qMax
    // keeps at least one byte required even for a very short window.
    const qint64 needed = qMax<qint64>(1, MIN_BODY_BYTES_PER_SEC * window / 1000);
    if (pending > 0 && progress >= needed) {
        LogTrace(QStringLiteral("Camera poll answer waits behind a message of %1 bytes (%2 bytes in %3 ms)")
                     .arg(pending)
                     .arg(progress)
                     .arg(window),
                 Q_FUNC_INFO, LOG_INDENT);
        // Each extension starts a new baseline, so every window is judged only on its own
        // progress.
        m_iPollWatchBodyBytes = bodyBytes;
        m_pPollAnswerTimer->start();
        return;
    }
    LogWarn(QStringLiteral("No answer to the camera poll for %1 ms: connection closed (%2 body bytes meanwhile)")
                .arg(window)
                .arg(progress),
            Q_FUNC_INFO, LOG_INDENT);
    // A link that neither answered nor made enough body progress is closed.
    TCPClose();
}

void CMTcpConnectionApl::OnRecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo,
                                        QString strCameraName)
{
    // Only an answer to a log-in this connection asked for counts.
    if (m_iLoginsAwaited <= 0) {
        int suppressed = 0;
        if (m_LoginDropLog.Allow(&suppressed)) {
            LogWarn(QStringLiteral("LoginRes dropped: no log-in requested (%1 more dropped)").arg(suppressed),
                    Q_FUNC_INFO, LOG_INDENT);
        }
        return;
    }
    --m_iLoginsAwaited;
    // A refusal stores false as well, so later requests are held back.
    m_bAuthentication.store(bAuthentication);
    // A name made only of blanks counts as no camera.
    SetCameraActive(!strCameraName.trimmed().isEmpty());
    if (bAuthentication && m_pRebuildLink) {
        // A new log-in: frames of an earlier one (or another unit) are forgotten,
        // and live datagrams are taken from this unit only.
        m_pRebuildLink->StartSession(m_TcpSocket.peerAddress());
    }
    // The camera name goes no further than the active flag.
    emit RecvLoginRes(bAuthentication, strIPAddress, iPortNo);
}

// This and the next four slots pass answers on unchanged. Unlike log-in and capture answers, they
// are not matched against requests.
void CMTcpConnectionApl::OnRecvDirListRes(QString strPath, QStringList lstFile)
{
    emit RecvDirListRes(strPath, lstFile);
}

void CMTcpConnectionApl::OnRecvFileListRes(QString strPath, QString strTime, CMNameList lstFile)
{
    emit RecvFileListRes(strPath, strTime, lstFile);
}

void CMTcpConnectionApl::OnRecvFilePropertyRes(QString strFilePath, QDateTime dtTimeStamp, int iFileSize)
{
    emit RecvFilePropertyRes(strFilePath, dtTimeStamp, iFileSize);
}

void CMTcpConnectionApl::OnRecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThumbnail)
{
    emit RecvThumbnailJpgRes(strFilePath, bEnable, byThumbnail);
}

void CMTcpConnectionApl::OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp,
                                           QByteArray baFile)
{
    emit RecvDownloadRes(strFilePath, bEnable, dtTimeStamp, baFile);
}

void CMTcpConnectionApl::OnRecvCaptureRes(QString strType, QByteArray baFile)
{
    // Only an answer to a capture this connection asked for, after a
    // granted log-in, is passed on; a late one after the time-out too.
    if (!m_bAuthentication.load() || m_iCapturesAwaited.load() <= 0) {
        int suppressed = 0;
        if (m_CaptureDropLog.Allow(&suppressed)) {
            LogWarn(QStringLiteral("CaptureRes dropped: %1 (%2 bytes, %3 more dropped)")
                        .arg(m_bAuthentication.load() ? QStringLiteral("no capture requested")
                                                       : QStringLiteral("not logged in"))
                        .arg(baFile.size())
                        .arg(suppressed),
                    Q_FUNC_INFO, LOG_INDENT);
        }
        return;
    }
    // Each accepted answer uses up one awaited capture, so a duplicate answer is dropped once the
    // count reaches zero.
    --m_iCapturesAwaited;
    emit RecvCaptureRes(strType, baFile);
}

void CMTcpConnectionApl::OnRecvInformationRes(QString strRequest, QString strInformation)
{
    // Only the poll's own request stops the answer timer. Answers to other information requests
    // leave it running.
    if (strRequest == VERSION_CAMERA_STATE) {
        m_pPollAnswerTimer->stop();
        SetCameraActive(!strInformation.trimmed().isEmpty());
    }
    emit RecvInformationRes(strRequest, strInformation);
}

void CMTcpConnectionApl::OnReceiveOverflow(int iConnection)
{
    // Example: if m_iConnection is 3, an overflow reported under serial 2 belongs to an earlier
    // link and is ignored.
    if (iConnection != m_iConnection || !m_bLinkUp) {
        return;
    }
    LogError("Oversized frame: closing the connection", Q_FUNC_INFO, LOG_INDENT);
    TCPClose();
}
