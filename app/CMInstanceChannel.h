#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The running instance's door for a second start: a local socket in the
// instance lock's private folder. A second start of the same user asks the
// running one to bring its window to the front; a peer of another user is
// dropped.
class CMInstanceChannel : public QObject
{
    Q_OBJECT
public:
    // A request is one short line; an idle peer is dropped after this time.
    static constexpr int MAX_REQUEST_BYTES = 64;
    static constexpr int PEER_IDLE_MSEC = 2000;

    explicit CMInstanceChannel(const QString& socketPath, QObject* parent = nullptr);
    ~CMInstanceChannel() override;

    // Replaces a socket left by an instance that ended (the caller holds the
    // instance lock) and listens; false (logged) when it cannot.
    bool Listen();
    void Close();

    // From a second start: asks the running instance to show its window;
    // true once it answered, within waitMsec.
    static bool AskToRaise(const QString& socketPath, int waitMsec);
    static QString SocketPath(const QString& folder, const QString& identifier);

signals:
    void RaiseRequested();

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* peer);
    // The peer at the other end of a connected local socket runs as this user.
    static bool IsSameUser(const QLocalSocket* socket);

    QString m_Path;
    QLocalServer* m_pServer = nullptr;
};
