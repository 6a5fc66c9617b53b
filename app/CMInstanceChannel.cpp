/*
 * Gives a running instance a local socket that a later start of the same user can reach to ask for
 * the window to come forward. Listen creates the QLocalServer once, removes any old socket file at
 * the path and listens. OnNewConnection checks each peer's user id through SO_PEERCRED, arms an
 * idle timer and routes the peer's readyRead to OnReadyRead. A peer that sends exactly the request
 * line makes the channel emit RaiseRequested and answer, and then it is disconnected. AskToRaise
 * is the client side: it connects, checks the server's user, sends the request and waits for the
 * answer, all within one deadline.
 */
#include "app/CMInstanceChannel.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// Both lines end in a newline: the server waits for canReadLine, and the client compares the
// answer byte for byte.
const QByteArray RAISE_REQUEST = QByteArrayLiteral("raise\n");
const QByteArray RAISE_ANSWER = QByteArrayLiteral("raised\n");
}

CMInstanceChannel::CMInstanceChannel(const QString& socketPath, QObject* parent)
    : QObject(parent)
    , m_Path(socketPath)
{
}

CMInstanceChannel::~CMInstanceChannel()
{
    Close();
}

QString CMInstanceChannel::SocketPath(const QString& folder, const QString& identifier)
{
    // Without a folder the path is empty, and then Listen and AskToRaise both return false.
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/") + identifier + QStringLiteral(".socket");
}

bool CMInstanceChannel::Listen()
{
    static const char* const signature = "bool CMInstanceChannel::Listen()";
    // sun_path is a fixed-size array that must also hold the terminating zero, hence ">=". A path
    // whose encoded name is that long or longer could not be bound.
    if (m_Path.isEmpty() || QFile::encodeName(m_Path).size() >= int(sizeof(sockaddr_un::sun_path))) {
        LogWarn(QStringLiteral("No socket for a second start: path too long [%1]").arg(CMLogText::Escape(m_Path)),
                signature, LOG_INDENT);
        return false;
    }
    if (m_pServer == nullptr) {
        m_pServer = new QLocalServer(this);
        // UserAccessOption limits the socket file to its owner, before the uid check made on each
        // peer.
        m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_pServer, &QLocalServer::newConnection, this, &CMInstanceChannel::OnNewConnection);
    }
    // Removing the file first lets listen succeed where a socket from an instance that ended is
    // still there. The caller holds the instance lock, so no running instance owns it.
    QLocalServer::removeServer(m_Path);
    if (!m_pServer->listen(m_Path)) {
        LogWarn(QStringLiteral("No socket for a second start [%1]: %2")
                    .arg(CMLogText::Escape(m_Path), CMLogText::Escape(m_pServer->errorString())),
                signature, LOG_INDENT);
        return false;
    }
    return true;
}

void CMInstanceChannel::Close()
{
    if (m_pServer != nullptr && m_pServer->isListening()) {
        m_pServer->close();
    }
}

bool CMInstanceChannel::IsSameUser(const QLocalSocket* socket)
{
    // SO_PEERCRED gives the credentials the peer had when it connected. The length check refuses
    // an answer shorter than a full ucred.
    struct ucred peer = {};
    socklen_t length = sizeof(peer);
    const int fd = int(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof(peer) &&
           peer.uid == ::geteuid();
}

void CMInstanceChannel::OnNewConnection()
{
    // Loops because several connections can be pending behind one newConnection signal.
    while (QLocalSocket* peer = m_pServer->nextPendingConnection()) {
        // Every peer, whether it ends normally or is aborted, is freed through deleteLater once it
        // disconnects.
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (!IsSameUser(peer)) {
            LogWarn("Second start of another user refused", "void CMInstanceChannel::OnNewConnection()", LOG_INDENT);
            peer->abort();
            peer->deleteLater();
            continue;
        }
        // A peer that never completes a line is aborted after PEER_IDLE_MSEC. The peer is the
        // timer's context, so the timer is dropped if the peer goes first.
        QTimer::singleShot(PEER_IDLE_MSEC, peer, [peer]() { peer->abort(); });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer]() { OnReadyRead(peer); });
    }
}

void CMInstanceChannel::OnReadyRead(QLocalSocket* peer)
{
    // More than MAX_REQUEST_BYTES waiting cannot be the short request, so the connection ends
    // instead of buffering more.
    if (peer->bytesAvailable() > MAX_REQUEST_BYTES) {
        peer->abort();
        return;
    }
    if (!peer->canReadLine()) {
        return;
    }
    const QByteArray line = peer->readLine(MAX_REQUEST_BYTES + 1);
    // Any other line, or the request with extra bytes, emits nothing. The peer is disconnected
    // either way.
    if (line == RAISE_REQUEST) {
        emit RaiseRequested();
        peer->write(RAISE_ANSWER);
    }
    peer->disconnectFromServer();
}

bool CMInstanceChannel::AskToRaise(const QString& socketPath, int waitMsec)
{
    if (socketPath.isEmpty()) {
        return false;
    }
    // One deadline covers connecting, writing and reading. A negative waitMsec never expires;
    // remainingTime then gives -1, which the wait calls take as no time-out.
    const QDeadlineTimer deadline(waitMsec);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // The server's uid is checked too, so the request is never sent to a socket another user put
    // at the path.
    if (!socket.waitForConnected(int(deadline.remainingTime())) || !IsSameUser(&socket)) {
        return false;
    }
    socket.write(RAISE_REQUEST);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) {
        return false;
    }
    QByteArray answer;
    // The answer may arrive in pieces. Reading stops once it is as long as RAISE_ANSWER, when the
    // deadline passes, or when no more data comes.
    while (answer.size() < RAISE_ANSWER.size() && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            break;
        }
        answer += socket.read(RAISE_ANSWER.size() - answer.size());
    }
    return answer == RAISE_ANSWER;
}
