#pragma once

#include "core/CMSecretBytes.h"
#include "core/CMThreadOwner.h"
#include "device/CMFrameParser.h"
#include "device/CMLogThrottle.h"
#include "device/CMNameList.h"

#include <QByteArray>
#include <QHash>
#include <QDateTime>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QObject>
#include <QVariantMap>

#include <atomic>
#include <functional>

class QWidget;
class CMRebuildImage;
class CMRebuildImageLink;

// Worker thread of the control connection: builds request bodies and parses
// the received byte stream into response signals, one per message, in stream
// order. It touches no socket. The object lives in that thread until it is
// destroyed, which ends the thread after the work queued.
class CMTcpAplTh : public QObject
{
    Q_OBJECT
public:
    explicit CMTcpAplTh(QWidget* owner);
    ~CMTcpAplTh() override;

    void SetRebuildImageInstance(CMRebuildImage* pRebuildImage);
    // Source of the "Datetime" stamp; the local clock unless replaced.
    void SetClock(std::function<QDateTime()> clock);
    // The bytes SendLoginReq carries for a password text; the text is
    // overwritten when no one else shares it.
    static CMSecretBytesPtr PasswordBytes(QString* password);
    int HeaderLength() const { return m_iHeaderLength; }
    // Bytes of message bodies parsed so far, a body still arriving included;
    // it only grows. Safe from any thread.
    qint64 BodyBytesReceived() const { return m_iBodyBytes.load(); }
    // Announced size of a body still arriving; 0 when none. Any thread.
    qint64 PendingBodySize() const { return m_iPendingBodySize.load(); }

    // Log lines that a flood could repeat: at most this many per second
    // for each kind of line, the rest counted.
    static constexpr int LOG_RECEIVE_LINES_PER_SEC = 100;

signals:
    void TcpReceive(QByteArray baRcvData);
    // The password as the UTF-16 units of the text to send (see PasswordBytes).
    void SendLoginReq(QString strUserID, CMSecretBytesPtr pPassword, bool bLiveSpeed);
    void SendDirListReq(QString strPath);
    void SendFileListReq(QString strPath, QString strDTNow);
    void SendFilePropertyReq(QString strFilePath);
    void SendThumbnailReq(QString strFilePath);
    void SendDownloadReq(QString strFilePath);
    void SendCaptureReq(QString strType, bool bOverlay);
    void SendInformationReq(QString strRequest);
    void SendCameraGainReq(int iCameraGain);
    void SendCameraEVReq(int iCameraEV);
    // A new connection starts: bytes of the previous one are dropped.
    void ResetReceive(int iConnection);

    void Send(QByteArray baSendData);
    // A body that holds a password: overwritten once sent or dropped.
    void SendSecret(CMSecretBytesPtr pSendData);
    void RecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo, QString strCameraName);
    void RecvDirListRes(QString strPath, QStringList lstFile);
    void RecvFileListRes(QString strPath, QString strTime, CMNameList lstFile);
    void RecvFilePropertyRes(QString strFilePath, QDateTime dtTimeStamp, int iFileSize);
    void RecvThumbnailJpgRes(QString strFilePath, bool bEnable, QByteArray byThumbnail);
    void RecvDownloadRes(QString strFilePath, bool bEnable, QDateTime dtTimeStamp, QByteArray baFile);
    void RecvCaptureRes(QString strType, QByteArray baFile);
    void RecvInformationRes(QString strRequest, QString strInformation);
    void RecvShutdownEvent();
    void RecvLiveImage();
    // A frame announced a body above the limit: the connection must be closed.
    void ReceiveOverflow(int iConnection);

public slots:
    void OnTcpReceive(QByteArray RcvData);
    void OnSendLoginReq(QString strUserID, CMSecretBytesPtr pPassword, bool bLiveSpeed);
    void OnSendDirListReq(QString strPath);
    void OnSendFileListReq(QString strPath, QString strDTNow);
    void OnSendFilePropertyReq(QString strFilePath);
    void OnSendThumbnailReq(QString strFilePath);
    void OnSendDownloadReq(QString strFilePath);
    void OnSendCaptureReq(QString strType, bool bOverlay);
    void OnSendInformationReq(QString strRequest);
    void OnSendCameraGainReq(int iCameraGain);
    void OnSendCameraEVReq(int iCameraEV);
    void OnResetReceive(int iConnection);

private:
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    QByteArray MakeSendData(QVariantMap map, int reserve = 0);
    void Dispatch(const QVariantMap& map);
    void ParseBuffered();
    // Throttle for the "Receive" line of a known kind (null for others).
    CMLogThrottle* ReceiveLog(const QString& kind);

    QSharedPointer<CMRebuildImageLink> m_pRebuildLink;   // under m_Mutex
    CMFrameParser m_Parser;                             // worker thread only
    int m_iHeaderLength = 0;
    int m_iConnection = 0;                              // worker thread only
    bool m_bDiscard = false;                            // worker thread only
    std::function<QDateTime()> m_Clock;                 // under m_Mutex
    std::atomic<qint64> m_iBodyBytes{0};
    std::atomic<qint64> m_iPendingBodySize{0};
    // Worker thread only: one per line that bad input can repeat.
    CMLogThrottle m_UpperIdLog;
    CMLogThrottle m_SizeLog;
    CMLogThrottle m_LowerIdLog;
    CMLogThrottle m_DataErrorLog;
    CMLogThrottle m_UnknownKindLog;
    QHash<QString, CMLogThrottle> m_ReceiveLogs;        // by known kind
    mutable QMutex m_Mutex;
    CMThreadOwner m_Thread{QStringLiteral("control messages")};
};
