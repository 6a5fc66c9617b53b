#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QTcpSocket;

// A TCP listener whose handshakes complete late, without root or a network
// namespace: its queue of waiting connections holds one, and one is placed
// there at once. The kernel then drops the next client's SYN, and the
// client's TCP sends it again about a second later; after Release() that
// second SYN completes the handshake. Each connection accepted after that is
// relayed to the target, when one is set.
class KxSlowHandshake : public QObject
{
    Q_OBJECT
public:
    KxSlowHandshake() = default;
    ~KxSlowHandshake() override;

    bool Listen(const QHostAddress& address, quint16 port);
    void SetTarget(const QHostAddress& address, quint16 port);
    // Frees the waiting queue: a handshake under way completes at its next try.
    void Release();
    int Accepted() const { return m_iAccepted; }

private:
    void OnIncoming();
    void Relay(QTcpSocket* client);

    int m_iListener = -1;
    int m_iBlocker = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    bool m_bReleased = false;
    int m_iAccepted = 0;
    QHostAddress m_Target;
    quint16 m_iTargetPort = 0;
};
