#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include "device/CMLogThrottle.h"

#include <atomic>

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
    static constexpr int CONNECT_WAIT_MSEC = 50;
    static constexpr int DEFAULT_POLL_INTERVAL_MSEC = 5000;
    static constexpr int DEFAULT_WRITE_WAIT_MSEC = 5000;
    // A camera poll left unanswered this long, with nothing else received
    // meanwhile, means the link is lost: the connection is closed.
    static constexpr int DEFAULT_POLL_ANSWER_MSEC = 15000;
    // Characters of the user ID that the log-in trace line keeps.
    static constexpr int LOG_USER_ID_LENGTH = 64;

    explicit CMTcpConnectionApl(QWidget* parent);
    ~CMTcpConnectionApl() override;

    // True when text names a unit: an address that parses and is not the
    // unspecified one ("0.0.0.0", "::"), which would reach this PC itself.
    static bool IsUnitAddress(const QString& text);

    void SetRebuildImageInstance(CMRebuildImage* pRebuildImage);

    void TCPConnect(QString strIPAddress, int iPort);
    void TCPClose();
    bool IsConnected() const;
    bool GetAuthentication() const;
    void SetAuthentication(bool bAuthentication);
    // Address of the unit on the current connection (null when none).
    QHostAddress GetPeerAddress() const;

    void SendLoginReq(QString strUserID, QString strPassword, bool bLiveSpeed);
    void SendDirListReq(QString strPath);
    void SendFileListReq(QString strPath, QString strDTNow);
    void SendFilePropertyReq(QString strFilePath);
    void SendThumbnailReq(QString strFilePath);
    void SendDownloadReq(QString strFilePath);
    void SendCaptureReq(QString strType, bool bOverlay);
    void SendInformationReq(QString strRequest);
    void SendCameraGainReq(int iCameraGain);
    void SendCameraEVReq(int iCameraEV);

    qint64 Send(QByteArray baSendData);

    // Durations, for tests; the defaults are the ones above.
    void SetPollInterval(int msec);
    void SetWriteWait(int msec);
    void SetPollAnswerWait(int msec);
    CMTcpAplTh* GetMessageThread() const { return m_pTcpAplTh; }

signals:
    void TCPConnectEvent();
    void TCPDisconnectEvent();
    void TCPConnectSig(QString strIPAddress, int iPort);
    void TCPConnected();
    void RecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo);
    void RecvDirListRes(QString strPath, QStringList lstFile);
    void RecvFileListRes(QString strPath, QString strTime, QStringList lstFile);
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
    void OnRecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo, QString strCameraName);
    void OnRecvDirListRes(QString strPath, QStringList lstFile);
    void OnRecvFileListRes(QString strPath, QString strTime, QStringList lstFile);
    void OnRecvFilePropertyRes(QString strFilePath, QDateTime dtTimeStamp, int iFileSize);
    void OnRecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThumbnail);
    void OnRecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile);
    void OnRecvCaptureRes(QString strType, QByteArray baFile);
    void OnRecvInformationRes(QString strRequest, QString strInformation);
    void OnReceiveOverflow(int iConnection);

private:
    void OnTimer();
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    bool CheckAuthentication(const char* signature) const;
    void OnPollAnswerTimeout();
    static void SetCameraActive(bool bActive);

    QWidget* m_pParent = nullptr;
    QTcpSocket m_TcpSocket;
    CMTcpAplTh* m_pTcpAplTh = nullptr;
    std::atomic<bool> m_bAuthentication{false};
    QTimer* m_pTimer = nullptr;
    QTimer* m_pPollAnswerTimer = nullptr;   // runs while a camera poll is unanswered
    // Capture requests of this connection without an answer yet.
    std::atomic<int> m_iCapturesAwaited{0};
    CMLogThrottle m_CaptureDropLog;
    // Log-in requests of this connection without an answer yet.
    int m_iLoginsAwaited = 0;
    CMLogThrottle m_LoginDropLog;
    QSharedPointer<CMRebuildImageLink> m_pRebuildLink;
    bool m_bLinkUp = false;          // a connection stands and its end is not yet handled
    int m_iConnection = 0;           // number of the current connection
    int m_iWriteWaitMsec = DEFAULT_WRITE_WAIT_MSEC;
};
