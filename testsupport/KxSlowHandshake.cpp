/*
 * A TCP listener whose one backlog place is taken by its own connection, so clients are not
 * accepted until Release. Listen must succeed first; Release then accepts and closes that blocker
 * once and enables the notifier, so OnIncoming accepts each waiting client, counts it and relays
 * its bytes both ways to the target from SetTarget.
 */
#include "testsupport/KxSlowHandshake.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
sockaddr_in Endpoint(const QHostAddress& address, quint16 port)
{
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    // Ports and addresses go in network byte order.
    endpoint.sin_addr.s_addr = htonl(address.toIPv4Address());
    return endpoint;
}
}

KxSlowHandshake::~KxSlowHandshake()
{
    // The notifier goes before the listening descriptor it watches is closed.
    delete m_pNotifier;
    if (m_iBlocker >= 0) {
        ::close(m_iBlocker);
    }
    if (m_iListener >= 0) {
        ::close(m_iListener);
    }
}

bool KxSlowHandshake::Listen(const QHostAddress& address, quint16 port)
{
    m_iListener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_iListener < 0) {
        return false;
    }
    const int on = 1;
    ::setsockopt(m_iListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const sockaddr_in endpoint = Endpoint(address, port);
    if (::bind(m_iListener, reinterpret_cast<const sockaddr*>(&endpoint), sizeof(endpoint)) != 0 ||
        ::listen(m_iListener, 0) != 0) {
        return false;
    }
    // The one place of the waiting queue is taken.
    m_iBlocker = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_iBlocker < 0 ||
        ::connect(m_iBlocker, reinterpret_cast<const sockaddr*>(&endpoint), sizeof(endpoint)) != 0) {
        return false;
    }
    m_pNotifier = new QSocketNotifier(m_iListener, QSocketNotifier::Read, this);
    // Kept off until Release, so neither the blocker nor waiting clients get accepted early.
    m_pNotifier->setEnabled(false);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &KxSlowHandshake::OnIncoming);
    return true;
}

void KxSlowHandshake::SetTarget(const QHostAddress& address, quint16 port)
{
    m_Target = address;
    m_iTargetPort = port;
}

void KxSlowHandshake::Release()
{
    // Runs once, and not at all after a failed Listen.
    if (m_bReleased || m_iListener < 0) {
        return;
    }
    m_bReleased = true;
    // Taking the blocker off the queue frees the place for waiting clients.
    const int blocker = ::accept(m_iListener, nullptr, nullptr);
    if (blocker >= 0) {
        ::close(blocker);
    }
    m_pNotifier->setEnabled(true);
}

void KxSlowHandshake::OnIncoming()
{
    const int fd = ::accept(m_iListener, nullptr, nullptr);
    if (fd < 0) {
        return;
    }
    ++m_iAccepted;
    auto* client = new QTcpSocket(this);
    if (!client->setSocketDescriptor(fd)) {
        ::close(fd);
        // The descriptor is closed by hand since the socket never took it.
        delete client;
        return;
    }
    Relay(client);
}

void KxSlowHandshake::Relay(QTcpSocket* client)
{
    // Without a target the client stays connected and what it sends goes nowhere.
    if (m_iTargetPort == 0) {
        return;
    }
    auto* upstream = new QTcpSocket(this);
    QPointer<QTcpSocket> down(client);
    QPointer<QTcpSocket> up(upstream);
    connect(client, &QTcpSocket::readyRead, this, [down, up] {
        if (down && up) {
            up->write(down->readAll());
        }
    });
    connect(upstream, &QTcpSocket::readyRead, this, [down, up] {
        if (down && up) {
            down->write(up->readAll());
        }
    });
    // Sends on whatever the client had sent that is still unread when the upstream connects.
    connect(upstream, &QTcpSocket::connected, this, [down, up] {
        if (down && up && down->bytesAvailable() > 0) {
            up->write(down->readAll());
        }
    });
    // A disconnect on either side closes the other.
    connect(client, &QTcpSocket::disconnected, this, [up] {
        if (up) {
            up->disconnectFromHost();
        }
    });
    connect(upstream, &QTcpSocket::disconnected, this, [down] {
        if (down) {
            down->disconnectFromHost();
        }
    });
    upstream->connectToHost(m_Target, m_iTargetPort);
}
