#pragma once

#include "core/CMErrorInfo.h"
#include "device/CMFrameWatch.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>

class CMQTimer;
class CMRebuildImage;
class CMTcpConnectionApl;
class CMUdpReceiver;

// The live session with the unit: connects the control connection, logs in,
// binds the live port, retries failed tries and watches the log-in, the
// camera and the live frames. What it has come to is one state and one
// cause; it says when either changes, and a screen shows them.
class CMLiveSession : public QObject
{
    Q_OBJECT
public:
    enum EN_CONNECT_STATUS
    {
        CONNECT_STATUS_NOT_CONNECT = 0,
        CONNECT_STATUS_LOGIN = 1,
        CONNECT_STATUS_CONNECTING = 2,
        CONNECT_STATUS_UDP_CONNECTING = 3,
        CONNECT_STATUS_AUTH_ERROR = 4,
        CONNECT_STATUS_LIVE = 5,
        CONNECT_STATUS_UDP_ERROR = 6,
        CONNECT_STATUS_START = 7,
    };
    Q_ENUM(EN_CONNECT_STATUS)

    // Why the unit is not on line, or what the live picture lacks. Each cause
    // is shown by the message of the error table with the same name.
    enum EN_FAIL_CAUSE
    {
        FAIL_CAUSE_NONE = 0,
        FAIL_CAUSE_TCP_NOT_CONNECT = ERROR_INFO_DETAIL_TCP_NOT_CONNECT,
        FAIL_CAUSE_UDP_NOT_CONNECT = ERROR_INFO_DETAIL_UDP_NOT_CONNECT,
        FAIL_CAUSE_AUTHENTICATION_ERROR = ERROR_INFO_DETAIL_AUTHENTICATION_ERROR,
        FAIL_CAUSE_CONNECT_TIMEOUT = ERROR_INFO_DETAIL_CONNECT_TIMEOUT,
        FAIL_CAUSE_TCP_CONNECTING = ERROR_INFO_DETAIL_TCP_CONNECTING,
        FAIL_CAUSE_NO_IMAGE = ERROR_INFO_DETAIL_NO_IMAGE,
        FAIL_CAUSE_RECEIVING = ERROR_INFO_DETAIL_RECEIVING,
        FAIL_CAUSE_PASSWORD_UNREAD = ERROR_INFO_DETAIL_PASSWORD_UNREAD,
        FAIL_CAUSE_LIVE_PORT_TAKEN = ERROR_INFO_DETAIL_LIVE_PORT_TAKEN,
        FAIL_CAUSE_SETTINGS_UNTRUSTED = ERROR_INFO_DETAIL_SETTINGS_UNTRUSTED,
        FAIL_CAUSE_PASSWORD_ELSEWHERE = ERROR_INFO_DETAIL_PASSWORD_ELSEWHERE,
        FAIL_CAUSE_NO_CONNECTION_CHOSEN = ERROR_INFO_DETAIL_NO_CONNECTION_CHOSEN,
    };
    Q_ENUM(EN_FAIL_CAUSE)

    // The message that shows a cause.
    static constexpr EN_ERROR_INFO_DETAIL Message(EN_FAIL_CAUSE cause)
    {
        return static_cast<EN_ERROR_INFO_DETAIL>(cause);
    }

    // Its timers; a screen's own timers take other ids.
    enum EN_TIMER_ID
    {
        TIMER_LOGIN = 1,
        TIMER_RETRY = 2,
        TIMER_CAMERA_CHECK = 3,
    };

    static constexpr int TCP_PORT = 12103;
    static constexpr int LOGIN_TIMEOUT_MSEC = 20000;
    static constexpr int RETRY_INTERVAL_MSEC = 5000;
    static constexpr int CAMERA_CHECK_MSEC = 1500;
    // A stall of the live frames this long is a fault (a warning and a
    // change of state); a shorter one is one line when frames come again.
    static constexpr int STALL_WARN_MSEC = 10000;
    // Failed tries after which "not connected" is shown instead of "connecting".
    static constexpr int RETRY_COUNT_LIMIT = 5;

    // The control connection is the caller's (it may be null: every try
    // fails); the live receiver and the frame reassembly are its own.
    CMLiveSession(CMTcpConnectionApl* connection, QObject* parent);
    ~CMLiveSession() override;

    // Another screen (the connection settings and their test) takes the
    // control connection: the retry timer starts no try, and a refusal is
    // forgotten. A start order ends this.
    void HoldTries();
    // Tries may be started by the retry timer.
    bool RetryEnabled() const { return m_bRetryEnable; }
    // The last log-in was refused.
    bool AuthError() const { return m_bAuthError; }

    void SetTimerIntervals(int loginMsec, int retryMsec, int cameraCheckMsec);
    // Time without a live frame after which the picture counts as stale.
    void SetStaleFrameMsec(int msec) { m_FrameWatch.SetStaleMsec(msec); }
    // For tests; the default is STALL_WARN_MSEC.
    void SetStallWarnMsec(int msec) { m_iStallWarnMsec = msec; }

    EN_CONNECT_STATUS State() const { return m_eConnectStatus; }
    EN_FAIL_CAUSE Cause() const { return m_eCause; }
    static bool IsFailedState(EN_CONNECT_STATUS state)
    {
        return state == CONNECT_STATUS_NOT_CONNECT || state == CONNECT_STATUS_CONNECTING;
    }
    int RetryCount() const { return m_iRetryCount; }
    bool LivePortTaken() const { return m_eCause == FAIL_CAUSE_LIVE_PORT_TAKEN; }
    bool CameraActive() const { return m_bCameraActive; }
    bool IsTimerActive(int id) const;
    CMTcpConnectionApl* Connection() const { return m_pTcpConnection; }
    CMUdpReceiver* UdpReceiver() const { return m_pUdpSocket; }
    CMRebuildImage* RebuildImage() const { return m_pRebuildImage; }

    // The live picture, for the screen that shows it: the last frame
    // decoded, the box it is decoded for, and whether it is decoded at all.
    void GetImage(QImage& image, QSize& frameSize);
    void SetDrawBox(const QSize& box);
    void SetDecoding(bool on);

signals:
    void StateChanged(CMLiveSession::EN_CONNECT_STATUS state);
    void CauseChanged(CMLiveSession::EN_FAIL_CAUSE cause);
    // The camera and the frames were checked (every CAMERA_CHECK_MSEC).
    void CameraChecked();
    // A frame came after none or after the picture went stale.
    void FramesResumed();
    // The link was closed; the failed state follows.
    void LinkClosed();
    // A frame was decoded (after the session took note of it), with the
    // camera's state it carries.
    void NewImage(int iCameraMode, int iCameraGain, int iCameraEV, bool bAELock);
    // Live frames came from two senders at the unit's address.
    void TwoSenders();

public slots:
    bool OnConnectStart(int timeMSec = 10);
    bool OnDisconnect();
    bool OnReconnect(int timeMSec = 10);
    void OnChangeConnectStatus(CMLiveSession::EN_CONNECT_STATUS status);
    void OnTimeout(int ID);

private slots:
    bool OnConnect();
    void OnRecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo);
    void OnSecretReadFinished(const QString& key);
    void OnNewImage(int iCameraMode, int iCameraGain, int iCameraEV, bool bAELock);

private:
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void ConnectRetry(EN_CONNECT_STATUS status);
    bool StartRetryTimer(int timeMSec);
    void UpdateCameraActive();
    // Frames kept undecoded while the picture is hidden reach this thread
    // by no signal: each camera check notes whether any came since the last.
    void NoteHeldFrames();
    void SendLogin(int no);
    // The live port could not be bound: the session ends, nothing retries
    // until asked again.
    void EndSessionPortTaken(int port);
    // A refused log-in: the authentication error, then a disconnect.
    void RefuseLogin();
    // True when the password of the log-in is there; otherwise its read
    // is asked for (again, after a failure) and the try ends.
    bool PasswordReady(const QString& passwordKey);
    // The password could not be read: said, to the log once.
    void ReportPasswordUnread(const QString& passwordKey);
    // False, and said once, while connection no is not confirmed.
    bool AddressConfirmed(int no);
    // False, and said once per address, while the stored password of
    // connection no was saved for another address than this one.
    bool PasswordForAddress(int no, const QString& address);
    // No connection is chosen (a first start): nothing is tried.
    static bool NoConnectionChosen();
    // The cause of a failed try, the first that holds in this order.
    EN_FAIL_CAUSE FailCause() const;
    // stateChange: false for a cause that says no more than a short stall
    // of the frames, which leaves the log's repeated lines summed up.
    void SetCause(EN_FAIL_CAUSE cause, bool stateChange = true);
    // A live frame came by at (this session's clock): the picture is
    // current again. sampled: seen by a look now and then, not at once.
    void FrameCame(bool first, qint64 at, bool sampled);
    void StartTimer(int id, int msec);
    void StopTimer(int id);
    int TimerInterval(int id) const;

    EN_CONNECT_STATUS m_eConnectStatus = CONNECT_STATUS_START;
    // A failed state's from FailCause, the live picture's from the camera
    // check; a live port taken stays until a new start is asked.
    EN_FAIL_CAUSE m_eCause = FAIL_CAUSE_NONE;
    int m_iRetryCount = 0;
    int m_iRetryInterval = RETRY_INTERVAL_MSEC;
    bool m_bCameraActive = false;
    // Live frames stopped coming; cleared by the next.
    bool m_bFramesStale = false;
    // The stall lasted STALL_WARN_MSEC and was warned of.
    bool m_bStallWarned = false;
    int m_iStallWarnMsec = STALL_WARN_MSEC;
    // The last log-in went unanswered; kept while the unit takes connections
    // and leaves log-ins unanswered.
    bool m_bLoginTimedOut = false;
    // The password key whose read from the secret store the log-in awaits.
    QString m_strAwaitedPasswordKey;
    // The password could not be read; kept until it is.
    bool m_bPasswordUnread = false;
    // The selected connection comes from a settings file that was not trusted.
    bool m_bAddressUnconfirmed = false;
    // The address the selected connection's password was saved for, while
    // it is not the connection's: no log-in goes out.
    QString m_strPasswordSavedFor;
    // The last address refused as no unit address, logged once.
    QString m_strWarnedAddress;
    // The control connection was opened by this session.
    bool m_bOwnConnection = false;
    // Tries may be started by the retry timer.
    bool m_bRetryEnable = true;
    // The last log-in was refused.
    bool m_bAuthError = false;
    CMFrameWatch m_FrameWatch;
    // The reassembly's count of frames kept hidden, as last noted.
    int m_iHeldFramesNoted = 0;
    QElapsedTimer m_Clock;
    QMap<int, CMQTimer*> m_mapTimer;
    QMap<int, int> m_mapInterval;
    CMTcpConnectionApl* m_pTcpConnection = nullptr;
    CMUdpReceiver* m_pUdpSocket = nullptr;
    CMRebuildImage* m_pRebuildImage = nullptr;
    QList<QMetaObject::Connection> m_Connections;
};
