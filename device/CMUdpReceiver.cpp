/*
 * Receives the unit's live-view datagrams on a bound UDP socket and hands each "Live" fragment to
 * the reassembly link. Binding and unbinding run in the object's own thread, and calls from other
 * threads reach it through CallInOwnThread. NoteBinding copies the result under a mutex for the
 * getters. Each read turn (Drain) reads until the socket is empty or the per-turn bound is
 * reached, drops datagrams that waited too long by the system's stamp, and keeps only those from
 * the unit's address and learnt source port. It then decodes them and wakes the reassembly once.
 * While a drain interval is set, readyRead only arms a timer, so reads are batched.
 */
#include "device/CMUdpReceiver.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMLogDigest.h"
#include "core/CMLogText.h"
#include "device/CMFrameAssembler.h"
#include "device/CMProtocolCodec.h"
#include "device/CMRebuildImage.h"
#include "device/CMRebuildImageLink.h"

#include <QDateTime>
#include <QSemaphore>
#include <QThread>

#include <memory>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#endif

// The object has no parent because a QObject with a parent cannot be moved to another thread,
// which Threading::Own needs. The socket and the drain timer are made its children so that they
// move with it.
CMUdpReceiver::CMUdpReceiver(QWidget* owner, CMRebuildImage* rebuild, Threading threading)
    : QObject(nullptr), m_pOwner(owner), m_UdpSocket(nullptr)
{
    // Without a rebuild the link stays null, so FromUnit has no unit address to match and drops
    // every datagram.
    if (rebuild) {
        m_pRebuildLink = rebuild->GetLink();
    }
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    SignalSlotConnect();
    m_UdpSocket.setParent(this);
    m_DrainTimer.setParent(this);
    m_DrainTimer.setSingleShot(true);
    connect(&m_DrainTimer, &QTimer::timeout, this, &CMUdpReceiver::OnDrainTimer);
    if (threading == Threading::Own) {
        // Handed back at the end, for the destructor to close the socket here.
        m_Thread.Start(this, {}, CMThreadOwner::Ending::HandBack);
    }
}

CMUdpReceiver::~CMUdpReceiver()
{
    // The interval is zeroed first so that any OnReceive still run in that thread drains directly
    // instead of arming the timer again after the posted stop.
    if (m_Thread.IsRunning()) {
        // Handed back with no timer running: a timer moves with a message
        // that the receiving thread would never read.
        m_iDrainMsec = 0;
        m_Thread.Post([this]() { m_DrainTimer.stop(); });
    }
    // After Stop the object is back in this thread, so the socket calls below run where it lives.
    m_Thread.Stop();
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    SignalSlotDisconnect();
    m_UdpSocket.abort();
    LogDebug(QStringLiteral("disconnect UDP Port %1").arg(m_iPort), Q_FUNC_INFO, LOG_INDENT);
    delete m_pLiveImage;
    m_pLiveImage = nullptr;
    // Members: out of the child list before they go.
    m_DrainTimer.stop();
    // Both are members destroyed by this class, so they leave the child list rather than stay in
    // QObject's child teardown, which deletes the children it still holds.
    m_DrainTimer.setParent(nullptr);
    m_UdpSocket.setParent(nullptr);
    LogTrace("End", Q_FUNC_INFO, LOG_INDENT);
}

void CMUdpReceiver::SignalSlotConnect()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    connect(&m_UdpSocket, &QUdpSocket::connected, this, &CMUdpReceiver::OnConnected);
    connect(&m_UdpSocket, &QUdpSocket::disconnected, this, &CMUdpReceiver::OnDisconnected);
    connect(&m_UdpSocket, &QUdpSocket::hostFound, this, &CMUdpReceiver::OnHostFound);
    connect(&m_UdpSocket, &QUdpSocket::readyRead, this, &CMUdpReceiver::OnReceive);
    connect(&m_UdpSocket, &QUdpSocket::stateChanged, this, &CMUdpReceiver::OnStateChanged);
    // Emitting UdpReconnect asks for a rebind with the stored host, port and local address.
    connect(this, &CMUdpReceiver::UdpReconnect, this, &CMUdpReceiver::OnUdpReconnect);
}

void CMUdpReceiver::SignalSlotDisconnect()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    disconnect(&m_UdpSocket, &QUdpSocket::connected, this, &CMUdpReceiver::OnConnected);
    disconnect(&m_UdpSocket, &QUdpSocket::disconnected, this, &CMUdpReceiver::OnDisconnected);
    disconnect(&m_UdpSocket, &QUdpSocket::hostFound, this, &CMUdpReceiver::OnHostFound);
    disconnect(&m_UdpSocket, &QUdpSocket::readyRead, this, &CMUdpReceiver::OnReceive);
    disconnect(&m_UdpSocket, &QUdpSocket::stateChanged, this, &CMUdpReceiver::OnStateChanged);
    disconnect(this, &CMUdpReceiver::UdpReconnect, this, &CMUdpReceiver::OnUdpReconnect);
}

// The texts follow the order of QAbstractSocket::SocketState, from UnconnectedState (0) to
// ClosingState (6).
QString CMUdpReceiver::StateText(int state)
{
    switch (state) {
    case 0: return QStringLiteral("0:The socket is not connected.");
    case 1: return QStringLiteral("1:The socket is performing a host name lookup.");
    case 2: return QStringLiteral("2:The socket has started establishing a connection.");
    case 3: return QStringLiteral("3:A connection is established.");
    case 4: return QStringLiteral("4:The socket is bound to an address and port.");
    case 5: return QStringLiteral("5:For internal use only.");
    case 6: return QStringLiteral("6:The socket is about to close (data may still be waiting to be written).");
    default: return QStringLiteral("%1:Unkown.").arg(state);
    }
}

// With the default 10000 ms wait, a bind still queued after 10000 ms is marked Abandoned and the
// caller gets false. When the thread reaches it later, the job's failed swap makes it skip the
// bind. An unbind (RunLate) runs anyway, and its result goes unread.
bool CMUdpReceiver::CallInOwnThread(const std::function<bool()>& call, const char* what, IfGivenUp ifGivenUp)
{
    // Shared with the job. A bind that the caller gave up on before it began
    // is not made: counted as failed, it must not hold the port later. An
    // unbind still is. A call that began is waited for: it waits on nothing.
    enum { Waiting, Taken, Abandoned };
    struct Answer
    {
        QSemaphore done;
        std::atomic<int> state{Waiting};
        std::atomic<bool> result{false};
    };
    // The answer is held by a shared_ptr so that the job can still use it after an abandoning
    // caller has returned.
    auto answer = std::make_shared<Answer>();
    const QString name = QLatin1String(what);
    m_Thread.Post([call, answer, name, ifGivenUp]() {
        int expected = Waiting;
        // This swap races with the caller's Waiting-to-Abandoned swap, and exactly one of them
        // wins, so each call is either run or given up.
        if (!answer->state.compare_exchange_strong(expected, Taken) && ifGivenUp == IfGivenUp::Skip) {
            LogWarn(QStringLiteral("The live receiving thread skips %1: its caller gave up on it").arg(name),
                    "bool CMUdpReceiver::CallInOwnThread(const std::function<bool()>&, const char*, IfGivenUp)",
                    LOG_INDENT);
            return;
        }
        answer->result.store(call());
        answer->done.release();
    });
    if (!answer->done.tryAcquire(1, m_iCallWaitMsec.load())) {
        int expected = Waiting;
        // This swap fails only when the job has already taken the call. The call is then running
        // and will release done, so the blocking wait lasts only as long as the call itself.
        if (answer->state.compare_exchange_strong(expected, Abandoned)) {
            LogError(QStringLiteral("The live receiving thread did not answer %1 within %2 ms")
                         .arg(name)
                         .arg(m_iCallWaitMsec.load()),
                     Q_FUNC_INFO, LOG_INDENT);
            return false;
        }
        answer->done.acquire();
    }
    return answer->result.load();
}

void CMUdpReceiver::NoteBinding()
{
    // The state is read in the socket's thread and copied under the mutex, so BoundPort and
    // BoundAddress may be called from any thread.
    const bool bound = m_UdpSocket.state() == QAbstractSocket::BoundState;
    QMutexLocker lock(&m_BindingMutex);
    m_iBoundPort = bound ? m_UdpSocket.localPort() : 0;
    m_BoundAddress = bound ? m_UdpSocket.localAddress() : QHostAddress();
}

bool CMUdpReceiver::UdpConnect(QString host, int port, const QHostAddress& local)
{
    // From another thread the bind runs in the socket's thread. Skip keeps a bind that the caller
    // timed out on from taking the port later.
    if (thread() != QThread::currentThread()) {
        return CallInOwnThread([this, host, port, local]() { return Bind(host, port, local); }, "the bind",
                               IfGivenUp::Skip);
    }
    return Bind(host, port, local);
}

bool CMUdpReceiver::Bind(const QString& host, int port, const QHostAddress& local)
{
    // Its lines name the call that the program makes.
    const char* signature = "bool CMUdpReceiver::UdpConnect(QString, int, const QHostAddress&)";
    // State 5 (listening, for internal use) is not expected on this socket, so it is logged as a
    // warning. The other states from 0 to 6 are logged as info, and anything outside that range is
    // traced.
    const int state = static_cast<int>(m_UdpSocket.state());
    const QString line = QStringLiteral("QAbstractSocket::state:") + StateText(state);
    if (state == 5) {
        LogWarn(line, signature, LOG_INDENT);
    } else if (state >= 0 && state <= 6) {
        LogInfo(line, signature, LOG_INDENT);
    } else {
        LogTrace(line, signature, LOG_INDENT);
    }
    // The port is checked before the abort, so an out-of-range port leaves the current binding as
    // it is.
    if (port < 0 || port > 65535) {
        LogWarn(QStringLiteral("Port %1 out of range: not bound").arg(port), signature, LOG_INDENT);
        return false;
    }
    // Leave any earlier binding.
    m_UdpSocket.abort();
    // An empty host or a port of 0 keeps the stored value, which is how OnUdpReconnect passes the
    // stored values back. With no port stored, 0 reaches bind and the system picks a port, which
    // BoundPort then reports.
    if (!host.isEmpty()) {
        m_HostAddress = QHostAddress(host);
    }
    if (port != 0) {
        m_iPort = static_cast<quint16>(port);
    }
    m_LocalAddress = local;
    // A new session: the unit's source port is learnt again.
    m_iUnitSourcePort = 0;
    m_UnitSourceClock.invalidate();
    m_bTwoSenders = false;
    m_iStaleRun = 0;
    m_iStaleLongest = 0;
    // Not shared: no other socket may take the live datagrams. Only the
    // address that carries the control connection takes them.
    const QHostAddress bindAddress = local.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : local;
    const bool result = m_UdpSocket.bind(bindAddress, m_iPort, QAbstractSocket::DontShareAddress);
    // The binding is noted whether bind succeeded or not: after the abort, a failed bind reports
    // port 0 and a null address.
    NoteBinding();
    const QString bindLine = QStringLiteral("bind Port %1 : Ret=%2").arg(m_iPort).arg(result ? 1 : 0) +
                             (local.isNull() ? QString() : QStringLiteral(" on %1").arg(local.toString()));
    if (result) {
        LogDebug(bindLine, signature, LOG_INDENT);
        // The buffer is asked for at each bind because the abort closed the socket that held the
        // earlier size.
        RequestReceiveBuffer();
        // The first ask turns the system's receive stamps on, so that the
        // datagrams from here on carry theirs.
        LastDatagramWait();
    } else {
        LogWarn(bindLine, signature, LOG_INDENT);
    }
    return result;
}

void CMUdpReceiver::RequestReceiveBuffer()
{
    if (m_BufferSetter) {
        m_BufferSetter(m_UdpSocket, RECEIVE_BUFFER_BYTES);
    } else {
        m_UdpSocket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, RECEIVE_BUFFER_BYTES);
    }
    // The size is read back because the system may grant a different one, and it is logged only
    // when it differs from the last grant. A negative value is stored as 0, the "unknown" of
    // ReceiveBufferSize.
    const qint64 granted = m_UdpSocket.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toLongLong();
    if (granted != m_iReceiveBuffer.load()) {
        LogInfo(QStringLiteral("Receive buffer: %1 bytes asked for, %2 granted").arg(RECEIVE_BUFFER_BYTES).arg(granted),
                Q_FUNC_INFO, LOG_INDENT);
    }
    m_iReceiveBuffer = qMax<qint64>(0, granted);
}

void CMUdpReceiver::CheckBurstFits(qint64 frameBytes)
{
    // The size is the sender's word: one the assembler would refuse says
    // nothing about the buffer.
    if (frameBytes <= 0 || frameBytes > CMFrameAssembler::MAX_FRAME_SIZE) {
        return;
    }
    // A 3 MiB frame needs 6 MiB, which the 8 MiB asked for holds. If the system granted only 4
    // MiB, one warning is logged. m_bBufferWarned is only ever set, so the warning comes once per
    // object.
    const qint64 needed = BufferNeededFor(frameBytes);
    const qint64 buffer = m_iReceiveBuffer.load();
    if (m_bBufferWarned || buffer <= 0 || needed <= buffer) {
        return;
    }
    m_bBufferWarned = true;
    LogWarn(QStringLiteral("Receive buffer of %1 bytes is below the %2 that a frame of %3 bytes needs: datagrams will "
                           "be lost. Raise net.core.rmem_max to %4.")
                .arg(m_iReceiveBuffer.load())
                .arg(needed)
                .arg(frameBytes)
                .arg(RECEIVE_BUFFER_BYTES),
            Q_FUNC_INFO, LOG_INDENT);
}

bool CMUdpReceiver::UdpDisconnect()
{
    if (thread() != QThread::currentThread()) {
        // RunLate: an unbind that the caller stopped waiting for still runs, so the port is freed
        // even if late.
        return CallInOwnThread([this]() { return Unbind(); }, "the unbind", IfGivenUp::RunLate);
    }
    return Unbind();
}

bool CMUdpReceiver::Unbind()
{
    CMLogDigest::Log(LOG_LEVEL_DEBUG, QStringLiteral("UDP Disconnect"), "bool CMUdpReceiver::UdpDisconnect()");
    // The timer is stopped before the abort so that no timed read follows. NoteBinding then clears
    // what the getters report.
    m_DrainTimer.stop();
    m_UdpSocket.abort();
    NoteBinding();
    return true;
}

quint16 CMUdpReceiver::BoundPort() const
{
    QMutexLocker lock(&m_BindingMutex);
    return m_iBoundPort;
}

QHostAddress CMUdpReceiver::BoundAddress() const
{
    QMutexLocker lock(&m_BindingMutex);
    return m_BoundAddress;
}

void CMUdpReceiver::GetLiveImage(QImage& image)
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    QMutexLocker lock(&m_Mutex);
    // The image passed in is left untouched when there is no picture yet. The copy is taken under
    // m_Mutex.
    if (m_pLiveImage) {
        image = *m_pLiveImage;
    }
}

void CMUdpReceiver::SetDrainInterval(int msec)
{
    const int every = qMax(0, msec);
    // The call returns when nothing changed or when the new interval is positive, since a positive
    // one takes effect at the next OnReceive. Only a change to 0 drains at once, queued to the
    // object's thread. For example, going from 250 to 0 stops the timer and reads what waited,
    // while going from 0 to 250 does nothing here.
    if (m_iDrainMsec.exchange(every) == every || every > 0) {
        return;
    }
    // Shown again: what waits is the newest picture.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_DrainTimer.stop();
            Drain();
        },
        Qt::QueuedConnection);
}

void CMUdpReceiver::OnReceive()
{
    // Counted at each wake by the socket, whether or not this wake reads.
    m_iTurns.fetch_add(1, std::memory_order_relaxed);
    const int every = m_iDrainMsec.load();
    if (every > 0 && !m_bDrainCut) {
        // Left unread, the socket wakes no one until a read: the timer's.
        if (!m_DrainTimer.isActive()) {
            // The timer fires when the interval since the last read ends. With an interval of 250
            // ms and the last read 100 ms ago, it is set to 150 ms. Before any read the clock is
            // invalid, "since" counts as 250 and the timer fires at once. An active timer is left
            // as it is.
            const qint64 since = m_DrainClock.isValid() ? m_DrainClock.elapsed() : every;
            m_DrainTimer.start(int(qBound<qint64>(0, every - since, every)));
        }
        return;
    }
    Drain();
}

void CMUdpReceiver::OnDrainTimer()
{
    m_iTurns.fetch_add(1, std::memory_order_relaxed);
    Drain();
}

void CMUdpReceiver::Drain()
{
    // The clock restarts even when the socket turns out unbound, so the next timer in OnReceive
    // counts from this turn.
    m_DrainClock.start();
    m_bDrainCut = false;
    // Drain what is pending (empty datagrams included) and return; never wait.
    // A UDP payload is at most 65,527 bytes: the buffer holds any whole.
    if (m_ReadBuffer.size() != MAX_DATAGRAM_BYTES) {
        m_ReadBuffer = QByteArray(MAX_DATAGRAM_BYTES, Qt::Uninitialized);
    }
    if (m_UdpSocket.state() != QAbstractSocket::BoundState) {
        return;
    }
    // The reassembly is woken once a turn, not once a datagram.
    bool wake = false;
    // A turn cut at its bound is followed at once: a flood is read as fast
    // hidden as shown, and the unit's datagrams are not crowded out.
    m_bDrainCut = true;
    // The cut flag stays true only when all MAX_DATAGRAMS_PER_CALL reads returned a datagram. A
    // negative read means the socket is empty and clears the flag. Stale datagrams count toward
    // the bound too.
    for (int i = 0; i < MAX_DATAGRAMS_PER_CALL; ++i) {
        QHostAddress sender;
        quint16 senderPort = 0;
        // Read until the socket has none: asking first would cost a system
        // call a datagram.
        const qint64 read = m_UdpSocket.readDatagram(m_ReadBuffer.data(), m_ReadBuffer.size(), &sender, &senderPort);
        if (read < 0) {
            m_bDrainCut = false;
            break;
        }
        // The wait is taken right after the read because SIOCGSTAMP gives the stamp of the last
        // datagram received.
        const qint64 waited = LastDatagramWait();
        if (IsStale(waited)) {
            continue;
        }
        // Decoding copies what it keeps: the buffer is read into again.
        HandleDatagram(QByteArray::fromRawData(m_ReadBuffer.constData(), int(read)), sender, senderPort,
                       waited < 0 ? -1 : CMFrameAssembler::MonotonicMsec() - waited, &wake);
    }
    // The reassembly is woken once per turn, and only when Feed asked for it.
    if (wake && m_pRebuildLink) {
        m_pRebuildLink->Wake();
    }
}

qint64 CMUdpReceiver::LastDatagramWait() const
{
#ifdef Q_OS_LINUX
    // The stamp is wall-clock time, so it is compared with the wall clock. A stamp ahead of now
    // (the clock stepped back) gives -1 rather than a negative wait.
    struct timeval stamp = {};
    if (::ioctl(int(m_UdpSocket.socketDescriptor()), SIOCGSTAMP, &stamp) != 0) {
        return -1;
    }
    const qint64 waited =
        QDateTime::currentMSecsSinceEpoch() - (qint64(stamp.tv_sec) * 1000 + qint64(stamp.tv_usec) / 1000);
    return waited < 0 ? -1 : waited;
#else
    return -1;
#endif
}

bool CMUdpReceiver::IsStale(qint64 waited)
{
    // An unknown wait (-1) is never stale. For example, with waits of 3500, 4000 and then 10 ms,
    // one warning is logged at 3500. The third datagram then logs 2 dropped with waits up to 4000
    // ms and resets the run.
    if (waited <= MAX_DATAGRAM_WAIT_MSEC) {
        if (m_iStaleRun > 0) {
            LogInfo(QStringLiteral("%1 live datagrams dropped that had waited up to %2 ms; the stream goes on")
                        .arg(m_iStaleRun)
                        .arg(m_iStaleLongest),
                    Q_FUNC_INFO, LOG_INDENT);
            m_iStaleRun = 0;
            m_iStaleLongest = 0;
        }
        return false;
    }
    if (m_iStaleRun == 0) {
        LogWarn(QStringLiteral("Live datagrams that waited %1 ms in the receive buffer dropped: the program or the "
                               "system was held, their pictures are not live")
                    .arg(waited),
                Q_FUNC_INFO, LOG_INDENT);
    }
    ++m_iStaleRun;
    m_iStaleLongest = qMax(m_iStaleLongest, waited);
    return true;
}

bool CMUdpReceiver::FromUnit(const QHostAddress& sender, quint16 senderPort)
{
    // Without a link there is no unit address, so every datagram is dropped.
    const QHostAddress unit = m_pRebuildLink ? m_pRebuildLink->UnitAddress() : QHostAddress();
    QString why;
    if (unit.isNull() || !unit.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4)) {
        why = QStringLiteral("not the unit (%1)").arg(unit.toString());
    } else if (m_iUnitSourcePort == 0) {
        LogInfo(QStringLiteral("Live datagrams taken from %1 port %2").arg(sender.toString()).arg(senderPort),
                Q_FUNC_INFO, LOG_INDENT);
        m_iUnitSourcePort = senderPort;
    } else if (senderPort != m_iUnitSourcePort) {
        // Any host can send with the unit's address: whoever came first may
        // be the forger. Another port is said at once, and followed only
        // once the first has gone quiet.
        ReportSecondSender(sender, senderPort);
        // Suppose port 5000 was taken. A datagram from 5001 that comes 500 ms after the last one
        // from 5000 is dropped. One that comes after 2100 ms is taken, and from then on 5000 is
        // dropped. Dropped datagrams do not restart the clock, so it measures the first port's
        // silence.
        if (m_UnitSourceClock.hasExpired(SOURCE_PORT_QUIET_MSEC)) {
            LogWarn(QStringLiteral("Live datagrams taken from %1 port %2 instead of port %3, quiet for %4 ms")
                        .arg(sender.toString())
                        .arg(senderPort)
                        .arg(m_iUnitSourcePort.load())
                        .arg(m_UnitSourceClock.elapsed()),
                    Q_FUNC_INFO, LOG_INDENT);
            m_iUnitSourcePort = senderPort;
        } else {
            why = QStringLiteral("not the unit's port (%1)").arg(m_iUnitSourcePort.load());
        }
    }
    if (why.isEmpty()) {
        m_UnitSourceClock.start();
        return true;
    }
    int suppressed = 0;
    // Throttled: the number of lines held back is carried into the next line that gets through.
    if (m_SenderThrottle.Allow(&suppressed)) {
        LogWarn(QStringLiteral("Datagram from %1 port %2 dropped: %3 (%4 more not logged)")
                    .arg(sender.toString())
                    .arg(senderPort)
                    .arg(why)
                    .arg(suppressed),
                Q_FUNC_INFO, LOG_INDENT);
    }
    return false;
}

void CMUdpReceiver::ReportSecondSender(const QHostAddress& sender, quint16 senderPort)
{
    // Reported once per session, since Bind clears the flag.
    if (m_bTwoSenders) {
        return;
    }
    m_bTwoSenders = true;
    LogWarn(QStringLiteral("Live picture from two senders at the unit's address: it may not be the unit's (%1 ports "
                           "%2 and %3)")
                .arg(sender.toString())
                .arg(m_iUnitSourcePort.load())
                .arg(senderPort),
            Q_FUNC_INFO, LOG_INDENT);
    emit TwoSenders();
}

void CMUdpReceiver::HandleDatagram(const QByteArray& data, const QHostAddress& sender, quint16 senderPort, qint64 arrivedAt,
                                   bool* wake)
{
    // The sender is checked before the empty test, so an empty datagram from the unit still
    // restarts the source-port clock.
    if (!FromUnit(sender, senderPort)) {
        return;
    }
    if (data.isEmpty()) {
        return;
    }
    QVariantMap map;
    CMProtocolCodec::DecodeBody(data, map);
    const QString kind = map.value(KEY_KIND).toString();
    if (kind == KIND_LIVE) {
        // The fragment's total frame size drives the one-time buffer check.
        CheckBurstFits(map.value(KEY_TOTAL_SIZE).toLongLong());
        if (m_pRebuildLink) {
            m_pRebuildLink->Feed(map, arrivedAt, wake);
        }
    } else if (kind == KIND_HEART_BEAT) {
        // Nothing to do.
    } else {
        int suppressed = 0;
        // Any other kind is logged, throttled, with the kind escaped for the log.
        if (m_KindThrottle.Allow(&suppressed)) {
            LogWarn(QStringLiteral("Unkonw ... %1").arg(CMLogText::Escape(kind)) +
                        (suppressed ? QStringLiteral(" (%1 more not logged)").arg(suppressed) : QString()),
                    "void CMUdpReceiver::OnReceive()", LOG_INDENT);
        }
    }
}

void CMUdpReceiver::OnConnected()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
}

void CMUdpReceiver::OnDisconnected()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
}

void CMUdpReceiver::OnHostFound()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
}

void CMUdpReceiver::OnError(QAbstractSocket::SocketError socketError)
{
    LogTrace(QStringLiteral("socketError:%1").arg(static_cast<int>(socketError)), Q_FUNC_INFO, LOG_INDENT);
}

void CMUdpReceiver::OnStateChanged(QAbstractSocket::SocketState socketState)
{
    const int state = static_cast<int>(socketState);
    // 0 to 6 are the states that StateText knows.
    if (state >= 0 && state <= 6) {
        LogInfo(QStringLiteral("socketState:") + StateText(state), Q_FUNC_INFO, LOG_INDENT);
    } else {
        LogWarn(QStringLiteral("socketState:%1:Unkown.").arg(static_cast<int>(m_UdpSocket.state())), Q_FUNC_INFO,
                LOG_INDENT);
    }
}

void CMUdpReceiver::OnUdpReconnect()
{
    // Rebinds with the host, port and local address of the last bind.
    UdpConnect(m_HostAddress.toString(), m_iPort, m_LocalAddress);
}
