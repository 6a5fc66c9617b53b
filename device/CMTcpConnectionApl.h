#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include "core/CMSecretBytes.h"
#include "device/CMLogThrottle.h"
#include "device/CMNameList.h"

#include <atomic>

class QSocketNotifier;
class QTimer;
class QWidget;
class CMTcpAplTh;
class CMRebuildImage;
class CMRebuildImageLink;

// The one TCP client of the control protocol. Lives in the GUI thread; its
// request operations may be called from any thread.
class CMTcpConnectionApl : public QObject
{
    Q_OBJECT
public:
    // How long TCPConnect may hold its caller. A handshake that takes
    // longer goes on in the background for up to the attempt time.
    static constexpr int CONNECT_WAIT_MSEC = 50;
    static constexpr int DEFAULT_CONNECT_ATTEMPT_MSEC = 3000;
    static constexpr int DEFAULT_POLL_INTERVAL_MSEC = 5000;
    // Bytes of our own messages the socket may hold for a unit that does not
    // take them; a message that would pass it ends the link. (Requests are a
    // few KiB; the kernel's buffers take several MiB before any waits here.)
    static constexpr qint64 DEFAULT_MAX_QUEUED_SEND_BYTES = 1024 * 1024;
    // A camera poll left unanswered this long, with nothing else received
    // meanwhile, means the link is lost: the connection is closed.
    static constexpr int DEFAULT_POLL_ANSWER_MSEC = 15000;
    // An unanswered poll may wait behind a long message still arriving only
    // while its body comes at least this fast; slower, the link is lost.
    static constexpr qint64 MIN_BODY_BYTES_PER_SEC = 8 * 1024;
    // "OnReceive" lines per second at most; the rest are counted.
    static constexpr int LOG_RECEIVE_LINES_PER_SEC = 100;
    // Characters of the user ID that the log-in trace line keeps.
    static constexpr int LOG_USER_ID_LENGTH = 64;

    // Why the last connection attempt failed.
    enum EN_CONNECT_FAILURE
    {
        CONNECT_FAILURE_NONE = 0,
        CONNECT_FAILURE_REFUSED,     // the address answered: nothing listens on the port
        CONNECT_FAILURE_NO_ROUTE,    // no network or route to the address
        CONNECT_FAILURE_NO_ANSWER,   // nothing answered within the attempt time
        CONNECT_FAILURE_OTHER,
    };

    explicit CMTcpConnectionApl(QWidget* parent);
    ~CMTcpConnectionApl() override;

    // True when text names a unit: an address that parses and is not the
    // unspecified one ("0.0.0.0", "::"), which would reach this PC itself.
    static bool IsUnitAddress(const QString& text);

    void SetRebuildImageInstance(CMRebuildImage* pRebuildImage);

    void TCPConnect(QString strIPAddress, int iPort);
    void TCPClose();
    bool IsConnected() const;
    // A connection stands (any thread).
    bool IsLinkUp() const { return m_bLinkUp.load(); }
    // Changes whenever a connection is made or lost (any thread): a request
    // sent under another number will never be answered.
    int LinkSerial() const { return m_iLinkSerial.load(); }
    // Captures asked for on this connection whose answer has not come; a
    // lost connection answers none of them.
    int CapturesAwaited() const { return m_iCapturesAwaited.load(); }
    // True while a connection attempt is under way.
    bool IsConnecting() const;
    // Why the last attempt failed; NONE after one that connected.
    EN_CONNECT_FAILURE LastConnectFailure() const { return m_eConnectFailure; }
    // The socket error number of the last failed attempt, 0 when none.
    int LastConnectError() const { return m_iConnectError; }
    // The error number's symbolic name and text ("ECONNREFUSED: Connection refused").
    static QString SocketErrorName(int error);
    bool GetAuthentication() const;
    void SetAuthentication(bool bAuthentication);
    // Address of the unit on the current connection (null when none).
    QHostAddress GetPeerAddress() const;
    // This machine's address that carries the current connection (null when
    // none): the live datagrams are taken on it only.
    QHostAddress LocalAddress() const;

    void SendLoginReq(QString strUserID, QString strPassword, bool bLiveSpeed);
    void SendDirListReq(QString strPath);
    void SendFileListReq(QString strPath, QString strDTNow);
    void SendFilePropertyReq(QString strFilePath);
    // False when the request was not sent (no link, or not logged in).
    bool SendThumbnailReq(QString strFilePath);
    bool SendDownloadReq(QString strFilePath);
    void SendCaptureReq(QString strType, bool bOverlay);
    void SendInformationReq(QString strRequest);
    void SendCameraGainReq(int iCameraGain);
    void SendCameraEVReq(int iCameraEV);

    // Queues one message and writes what the socket takes at once; never
    // waits. The rest goes out as the unit reads. Returns the bytes queued,
    // 0 when none (no link, or the queue bound was passed and the link ended).
    qint64 Send(QByteArray baSendData);
    // Bytes of our messages not yet taken by the system.
    qint64 QueuedSendBytes() const;

    // Durations, for tests; the defaults are the ones above.
    void SetPollInterval(int msec);
    void SetMaxQueuedSendBytes(qint64 bytes);
    void SetPollAnswerWait(int msec);
    void SetConnectAttemptTime(int msec);
    CMTcpAplTh* GetMessageThread() const { return m_pTcpAplTh; }

signals:
    void TCPConnectEvent();
    void TCPDisconnectEvent();
    void TCPConnectSig(QString strIPAddress, int iPort);
    void TCPConnected();
    void RecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo);
    void RecvDirListRes(QString strPath, QStringList lstFile);
    void RecvFileListRes(QString strPath, QString strTime, CMNameList lstFile);
    void RecvFilePropertyRes(QString strFilePath, QDateTime dtTimeStamp, int iFileSize);
    void RecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThumbnail);
    void RecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile);
    void RecvCaptureRes(QString strType, QByteArray baFile);
    void RecvInformationRes(QString strRequest, QString strInformation);
    void RecvShutdownEvent();

public slots:
    void OnTCPConnect(QString strIPAddress, int iPort);
    void OnConnected();
    void OnDisconnected();
    void OnReceive();
    void OnError(QAbstractSocket::SocketError SocketError);
    void OnSend(QByteArray baSendData);
    void OnSendSecret(CMSecretBytesPtr pSendData);
    void OnRecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo, QString strCameraName);
    void OnRecvDirListRes(QString strPath, QStringList lstFile);
    void OnRecvFileListRes(QString strPath, QString strTime, CMNameList lstFile);
    void OnRecvFilePropertyRes(QString strFilePath, QDateTime dtTimeStamp, int iFileSize);
    void OnRecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThumbnail);
    void OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile);
    void OnRecvCaptureRes(QString strType, QByteArray baFile);
    void OnRecvInformationRes(QString strRequest, QString strInformation);
    void OnReceiveOverflow(int iConnection);

private:
    // Frames body and writes it; a secret frame is overwritten after.
    qint64 SendFrame(const QByteArray& body, bool bSecret);
    qint64 WriteFrame(const QByteArray& frame);
    void OnTimer();
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    bool CheckAuthentication(const char* signature) const;
    void OnPollAnswerTimeout();
    // The attempt's socket became writable: its handshake has ended.
    void OnConnectAttemptEnded();
    void OnConnectAttemptTimeout();
    // The attempt under way failed: ended and reported once.
    void ConnectAttemptFailed();
    // Records why an attempt failed (an error number, 0 for no answer in
    // time), logs it and reports the failure.
    void ReportConnectFailed(int error);
    // Ends the attempt under way without reporting it.
    void CancelConnectAttempt();
    static void SetCameraActive(bool bActive);

    QWidget* m_pParent = nullptr;
    QTcpSocket m_TcpSocket;
    CMTcpAplTh* m_pTcpAplTh = nullptr;
    std::atomic<bool> m_bAuthentication{false};
    QTimer* m_pTimer = nullptr;
    QTimer* m_pPollAnswerTimer = nullptr;   // runs while a camera poll is unanswered
    qint64 m_iPollWatchBodyBytes = 0;       // body bytes parsed when its wait (re)started
    QTimer* m_pConnectAttemptTimer = nullptr;
    // A handshake under way runs on a socket of its own; the connection it
    // makes is handed to m_TcpSocket. (QAbstractSocket::waitForConnected
    // would end the attempt when its wait runs out.)
    bool m_bAttemptPending = false;
    qintptr m_iAttemptSocket = -1;
    QSocketNotifier* m_pAttemptNotifier = nullptr;
    QHostAddress m_AttemptAddress;
    quint16 m_iAttemptPort = 0;
    EN_CONNECT_FAILURE m_eConnectFailure = CONNECT_FAILURE_NONE;
    int m_iConnectError = 0;
    // The failure last logged as a warning: a repeat of it (the live view
    // tries every few seconds) is traced only.
    QString m_strWarnedFailure;
    CMLogThrottle m_ReceiveLog{1000, LOG_RECEIVE_LINES_PER_SEC};
    // Capture requests of this connection without an answer yet.
    std::atomic<int> m_iCapturesAwaited{0};
    CMLogThrottle m_CaptureDropLog;
    // Log-in requests of this connection without an answer yet.
    int m_iLoginsAwaited = 0;
    CMLogThrottle m_LoginDropLog;
    QSharedPointer<CMRebuildImageLink> m_pRebuildLink;
    std::atomic<bool> m_bLinkUp{false};   // a connection stands and its end is not yet handled
    std::atomic<int> m_iLinkSerial{0};
    int m_iConnection = 0;           // number of the current connection
    qint64 m_iMaxQueuedSendBytes = DEFAULT_MAX_QUEUED_SEND_BYTES;
    CMLogThrottle m_SendLog{1000, LOG_RECEIVE_LINES_PER_SEC};
};
