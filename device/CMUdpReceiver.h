#pragma once

#include "core/CMThreadOwner.h"
#include "device/CMLogThrottle.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <functional>

class QWidget;
class CMRebuildImage;
class CMRebuildImageLink;

// Receives the live-view datagrams on the port that the log-in announced and
// hands every "Live" fragment to the reassembly. With Threading::Own the
// object and its socket live in a thread of their own, so that the window's
// thread is not woken for the datagrams; binding and the getters may then be
// called from any thread. With Threading::Caller they stay in the thread that
// made them. The socket's receive buffer holds the bursts of several frames,
// so that the reading thread may be busy for a while without datagrams being
// lost.
class CMUdpReceiver : public QObject
{
    Q_OBJECT
public:
    enum class Threading { Caller, Own };
    // Datagrams read in one notification at most; the rest come with the next.
    static constexpr int MAX_DATAGRAMS_PER_CALL = 1024;
    // Above any UDP payload (65,507 bytes over IPv4, 65,527 over IPv6).
    static constexpr int MAX_DATAGRAM_BYTES = 65536;
    // Receive buffer asked for when binding; the system may grant less.
    static constexpr int RECEIVE_BUFFER_BYTES = 8 * 1024 * 1024;
    // The unit's source port is fixed by its first datagram of a session; a
    // new one is taken only after this long without any from that port (a
    // unit that opened its sending socket again), and never silently: a
    // second port at the unit's address is reported first (TwoSenders).
    static constexpr qint64 SOURCE_PORT_QUIET_MSEC = 2000;

    // Receive buffer that one frame's burst of datagrams needs: the system
    // counts each datagram's bookkeeping against the buffer too.
    static qint64 BufferNeededFor(qint64 frameBytes) { return 2 * frameBytes; }
    // A datagram that waited longer than this in the receive buffer, by the
    // system's stamp, was sent before the program was stopped or the system
    // suspended: its picture is no longer live and it is dropped undecoded, so
    // that the frames sent since win. The same wait shows "Recieving...".
    static constexpr qint64 MAX_DATAGRAM_WAIT_MSEC = 3000;

    // Longest wait of a call from another thread for the receiving thread to
    // take it up; the thread only ever drains its socket between calls.
    static constexpr int CALL_WAIT_MSEC = 10000;
    // While no one shows the picture the socket is read this often instead
    // of at each burst: the thread wakes a few times a second, not once a
    // frame. Well inside the buffer's hold and the stale datagrams' wait.
    static constexpr int HIDDEN_DRAIN_MSEC = 250;

    CMUdpReceiver(QWidget* owner, CMRebuildImage* rebuild, Threading threading = Threading::Caller);
    ~CMUdpReceiver() override;

    // Binds the live port on `local` (the address that carries the control
    // connection; any IPv4 address when null).
    bool UdpConnect(QString host, int port, const QHostAddress& local = QHostAddress());
    bool UdpDisconnect();
    void GetLiveImage(QImage& image);
    // Port the socket is bound to (0 when unbound).
    quint16 BoundPort() const;
    // Local address the socket is bound to (null when unbound).
    QHostAddress BoundAddress() const;
    // The unit's source port taken this session (0 while none is).
    quint16 UnitSourcePort() const { return m_iUnitSourcePort.load(); }
    // A second source port sent at the unit's address this session.
    bool TwoSendersSeen() const { return m_bTwoSenders.load(); }
    // Receive buffer the system granted at the last bind, in bytes (0 when unknown).
    qint64 ReceiveBufferSize() const { return m_iReceiveBuffer.load(); }
    // Sets the receive buffer of the bound socket; the default sets the
    // socket option. Tests see the size asked for through it.
    using BufferSetter = std::function<void(QUdpSocket& socket, int bytes)>;
    void SetBufferSetter(BufferSetter setter) { m_BufferSetter = std::move(setter); }
    // Tests shorten the wait for the receiving thread.
    void SetCallWait(int msec) { m_iCallWaitMsec = msec; }
    // Reads the socket at most every msec (0: as datagrams come); from any
    // thread. Back to 0, what waits is read at once.
    void SetDrainInterval(int msec);
    int DrainInterval() const { return m_iDrainMsec.load(); }
    // Times the receiving thread was woken for the socket: by it or by the
    // drain timer.
    int Turns() const { return m_iTurns.load(); }

signals:
    void UdpReconnect();
    // Datagrams came at the unit's address from a second source port this
    // session: the live picture may not be the unit's. Once a session.
    void TwoSenders();

public slots:
    void OnReceive();
    void OnConnected();
    void OnDisconnected();
    void OnError(QAbstractSocket::SocketError socketError);
    void OnHostFound();
    void OnStateChanged(QAbstractSocket::SocketState socketState);
    void OnUdpReconnect();

private:
    bool Bind(const QString& host, int port, const QHostAddress& local);
    // Reads what is pending (bounded a turn) and hands it on.
    void Drain();
    void OnDrainTimer();
    bool Unbind();
    // What becomes of a call the caller stopped waiting for.
    enum class IfGivenUp { Skip, RunLate };
    // Runs call in the receiving thread and waits for it; false when the
    // thread did not take it up within the call wait.
    bool CallInOwnThread(const std::function<bool()>& call, const char* what, IfGivenUp ifGivenUp);
    // Keeps what the getters say of the socket's binding.
    void NoteBinding();
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    // wake: set when the reassembly must be woken for what was fed.
    void HandleDatagram(const QByteArray& data, const QHostAddress& sender, quint16 senderPort, qint64 arrivedAt,
                        bool* wake);
    // True when the datagram comes from the unit's address and source port;
    // logs (throttled) what it drops.
    bool FromUnit(const QHostAddress& sender, quint16 senderPort);
    // Logs and signals the first datagram of the session from another
    // source port at the unit's address.
    void ReportSecondSender(const QHostAddress& sender, quint16 senderPort);
    // How long the datagram read last waited in the receive buffer, by the
    // system's stamp; -1 when the system cannot tell or the wall clock
    // stepped back.
    qint64 LastDatagramWait() const;
    // Drops a datagram that waited too long; logs once per run of them.
    bool IsStale(qint64 waited);
    void RequestReceiveBuffer();
    // Warns once when frames come larger than the receive buffer can hold.
    void CheckBurstFits(qint64 frameBytes);
    static QString StateText(int state);

    QWidget* m_pOwner = nullptr;
    QSharedPointer<CMRebuildImageLink> m_pRebuildLink;
    QUdpSocket m_UdpSocket;
    QByteArray m_ReadBuffer;   // every datagram is read into it
    QHostAddress m_HostAddress;
    quint16 m_iPort = 0;
    QHostAddress m_LocalAddress;
    std::atomic<quint16> m_iUnitSourcePort{0};
    QElapsedTimer m_UnitSourceClock;  // since the last datagram from that port
    std::atomic<bool> m_bTwoSenders{false};
    std::atomic<qint64> m_iReceiveBuffer{0};
    mutable QMutex m_BindingMutex;
    quint16 m_iBoundPort = 0;        // m_BindingMutex
    QHostAddress m_BoundAddress;     // m_BindingMutex
    BufferSetter m_BufferSetter;
    std::atomic<int> m_iCallWaitMsec{CALL_WAIT_MSEC};
    bool m_bBufferWarned = false;
    QImage* m_pLiveImage = nullptr;
    QMutex m_Mutex;
    CMLogThrottle m_SenderThrottle;
    // Datagrams dropped as stale since the last one taken, and their longest wait.
    int m_iStaleRun = 0;
    qint64 m_iStaleLongest = 0;
    CMLogThrottle m_KindThrottle;
    std::atomic<int> m_iDrainMsec{0};
    std::atomic<int> m_iTurns{0};
    QTimer m_DrainTimer;         // the next read while the interval holds
    QElapsedTimer m_DrainClock;  // since the last read
    bool m_bDrainCut = false;    // the last read stopped at its bound
    // Stopped first thing in the destructor.
    CMThreadOwner m_Thread{QStringLiteral("live receive")};
};
