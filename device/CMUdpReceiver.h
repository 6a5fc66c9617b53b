#pragma once

#include "device/CMLogThrottle.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QThread>
#include <QUdpSocket>

#include <functional>

class QWidget;
class CMRebuildImage;
class CMRebuildImageLink;

// Receives the live-view datagrams on the port that the log-in announced and
// hands every "Live" fragment to the reassembly. The object and its socket
// live in the GUI thread; its own thread only idles. The socket's receive
// buffer holds the bursts of several frames, so that the GUI thread may be
// busy for a while without datagrams being lost.
class CMUdpReceiver : public QThread
{
    Q_OBJECT
public:
    // Datagrams read in one notification at most; the rest come with the next.
    static constexpr int MAX_DATAGRAMS_PER_CALL = 1024;
    // Receive buffer asked for when binding; the system may grant less.
    static constexpr int RECEIVE_BUFFER_BYTES = 8 * 1024 * 1024;
    // The unit's source port is fixed by its first datagram of a session; a
    // new one is taken only after this long without any from that port (a
    // unit that opened its sending socket again).
    static constexpr qint64 SOURCE_PORT_QUIET_MSEC = 2000;

    // Receive buffer that one frame's burst of datagrams needs: the system
    // counts each datagram's bookkeeping against the buffer too.
    static qint64 BufferNeededFor(qint64 frameBytes) { return 2 * frameBytes; }
    // A datagram that waited longer than this in the receive buffer, by the
    // system's stamp, means the wall clock stepped: its arrival is unknown.
    static constexpr qint64 MAX_DATAGRAM_AGE_MSEC = 60 * 1000;

    CMUdpReceiver(QWidget* owner, CMRebuildImage* rebuild);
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
    quint16 UnitSourcePort() const { return m_iUnitSourcePort; }
    // Receive buffer the system granted at the last bind, in bytes (0 when unknown).
    qint64 ReceiveBufferSize() const { return m_iReceiveBuffer; }
    // Sets the receive buffer of the bound socket; the default sets the
    // socket option. Tests see the size asked for through it.
    using BufferSetter = std::function<void(QUdpSocket& socket, int bytes)>;
    void SetBufferSetter(BufferSetter setter) { m_BufferSetter = std::move(setter); }

signals:
    void UdpReconnect();

public slots:
    void OnReceive();
    void OnConnected();
    void OnDisconnected();
    void OnError(QAbstractSocket::SocketError socketError);
    void OnHostFound();
    void OnStateChanged(QAbstractSocket::SocketState socketState);
    void OnUdpReconnect();

private:
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void HandleDatagram(const QByteArray& data, const QHostAddress& sender, quint16 senderPort, qint64 arrivedAt);
    // True when the datagram comes from the unit's address and source port;
    // logs (throttled) what it drops.
    bool FromUnit(const QHostAddress& sender, quint16 senderPort);
    // When the datagram read last reached the socket, on the reassembly's
    // clock (CMFrameAssembler::MonotonicMsec); -1 when the system cannot tell.
    qint64 LastDatagramArrival() const;
    void RequestReceiveBuffer();
    // Warns once when frames come larger than the receive buffer can hold.
    void CheckBurstFits(qint64 frameBytes);
    static QString StateText(int state);

    QWidget* m_pOwner = nullptr;
    QSharedPointer<CMRebuildImageLink> m_pRebuildLink;
    QUdpSocket m_UdpSocket;
    QHostAddress m_HostAddress;
    quint16 m_iPort = 0;
    QHostAddress m_LocalAddress;
    quint16 m_iUnitSourcePort = 0;
    QElapsedTimer m_UnitSourceClock;  // since the last datagram from that port
    qint64 m_iReceiveBuffer = 0;
    BufferSetter m_BufferSetter;
    bool m_bBufferWarned = false;
    QImage* m_pLiveImage = nullptr;
    QMutex m_Mutex;
    CMLogThrottle m_SenderThrottle;
    CMLogThrottle m_KindThrottle;
};
