#pragma once

#include "core/CMErrorInfo.h"
#include "core/CMThreadOwner.h"
#include "device/CMLogThrottle.h"
#include "screens/live/CMFrameWatch.h"
#include "ui/CMBaseWidget.h"

#include <QElapsedTimer>

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVector>

class CMDataAccessVemra;
class CMMainMenuWidget;
class CMPopupMessage;
class CMQTimer;
class CMRebuildImage;
class CMTcpConnectionApl;
class CMUdpReceiver;
class LiveViewWidget;
class QHBoxLayout;
class QLabel;
class QMediaPlayer;
class QThread;
class SliderBrightnessWidget;

// The live view screen: the unit's live image, the shoot and brightness
// menu, the gain or exposure-compensation slider and the error popup. It
// brings the unit on line (connect, log in, bind the live-view port), retries
// failed attempts and watches the log-in and the camera with id timers.
class CMMainWidget : public CMBaseWidget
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

    // The message that shows a cause; none for FAIL_CAUSE_NONE.
    static constexpr EN_ERROR_INFO_DETAIL Message(EN_FAIL_CAUSE cause)
    {
        return static_cast<EN_ERROR_INFO_DETAIL>(cause);
    }

    enum EN_TIMER_ID
    {
        TIMER_CAPTURE = 0,
        TIMER_LOGIN = 1,
        TIMER_RETRY = 2,
        TIMER_CAMERA_CHECK = 3,
    };

    static constexpr int TCP_PORT = 12103;
    static constexpr int CAPTURE_TIMEOUT_MSEC = 10000;
    static constexpr int LOGIN_TIMEOUT_MSEC = 20000;
    static constexpr int RETRY_INTERVAL_MSEC = 5000;
    static constexpr int CAMERA_CHECK_MSEC = 1500;
    static constexpr int SHUTTER_PLAYERS = 5;
    static constexpr int SLIDER_NONE = 2;
    // Failed tries after which "not connected" is shown instead of "connecting".
    static constexpr int RETRY_COUNT_LIMIT = 5;
    // Captured files larger than this are not saved.
    static constexpr int MAX_CAPTURE_BYTES = 256 * 1024 * 1024;

    explicit CMMainWidget(QWidget* parent);
    ~CMMainWidget() override;

    bool m_bRetryEnable = true;
    bool m_bAuthError = false;

    // Durations, for tests; the defaults are the ones above.
    void SetTimerIntervals(int captureMsec, int loginMsec, int retryMsec, int cameraCheckMsec);
    // Time without a live frame after which "Recieving..." is shown.
    void SetStaleFrameMsec(int msec) { m_FrameWatch.SetStaleMsec(msec); }

    // For tests and diagnostics.
    int ConnectState() const { return m_eConnectStatus; }
    int RetryCount() const { return m_iRetryCount; }
    bool LivePortTaken() const { return m_bLivePortTaken; }
    int SliderIndex() const { return m_iSliderIndex; }
    bool IsTimerActive(int id) const;
    LiveViewWidget* LiveView() const { return m_pLiveView; }
    CMMainMenuWidget* MainMenu() const { return m_pMainMenu; }
    SliderBrightnessWidget* Slider(int index) const;
    CMPopupMessage* PopupMessage() const { return m_pPopupMessage; }
    // Shown on the live picture while it may come from another sender than the unit.
    QLabel* SenderWarning() const { return m_pSenderWarning; }
    CMUdpReceiver* UdpReceiver() const { return m_pUdpSocket; }
    CMRebuildImage* RebuildImage() const { return m_pRebuildImage; }
    QMediaPlayer* ShutterPlayer(int index) const;

    void updateLayout() override;
    void retranslateUi() override;
    void ReservedHook() override;
    void OnStatusChanged(const QString& key, const QVariant& value) override;

signals:
    void changedFormEvent(int widgetID);
    void changeConnectStatusEvent(CMMainWidget::EN_CONNECT_STATUS status);
    // A capture's file was written (true) or not, once that is known.
    void CaptureSavedEvent(bool saved);

public slots:
    bool OnDisconnect();
    bool OnConnectStart(int timeMSec = 10);
    bool OnReconnect(int timeMSec = 10);

private slots:
    bool OnConnect();
    void OnBrightness(bool visible);
    void OnNewImage(int iCameraMode, int iCameraGain, int iCameraEV, bool bAELock);
    void OnShooting();
    void OnChangeBrightness(int CameraMode, int CameraGain, int GameraEV, bool bAELock);
    void OnChangeConnectStatus(CMMainWidget::EN_CONNECT_STATUS status);
    void OnRecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo);
    void OnRecvCaptureRes(QString strType, QByteArray baFile);
    void OnCaptureSaved(int result);
    void OnTimeout(int ID);
    void OnChangedScaleFactor(double factor);
    void OnSecretReadFinished(const QString& key);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TestCMMainWidget;

    void SignalSlotConnect();
    void SignalSlotDisconnect();
    // Whether anything shows the live picture: this screen is the one shown,
    // in a window that is neither minimised nor unmapped.
    bool IsPictureShown() const;
    // Frames are decoded only while the picture is shown; the link stays.
    void UpdateDecoding();
    // A frame came while the picture is not shown: the stream is alive.
    void OnFrameHeld();
    void ConnectRetry(EN_CONNECT_STATUS status);
    bool StartRetryTimer(int timeMSec);
    void UpdateCameraActive();
    void UpdateMenuButton(int index);
    void UpdateMenuButtonState(int index, EN_CONNECT_STATUS status, bool cameraActive, qreal scaleFactor);
    void ButtonsOff();
    void HideSliders(const QVariant& value);
    void SendLogin(int no);
    // The live port could not be bound: the session ends, nothing retries
    // until the operator asks again (a tap, the connection settings).
    void EndSessionPortTaken(int port);
    // A refused log-in: the authentication error, then a disconnect.
    void RefuseLogin();
    // True when the password of the log-in is there; otherwise its read
    // is asked for (again, after a failure) and the try ends.
    bool PasswordReady(const QString& passwordKey);
    // The password could not be read: the operator is told, the log once.
    void ReportPasswordUnread(const QString& passwordKey);
    // False, and said once, while connection no is not confirmed.
    bool AddressConfirmed(int no);
    // False, and said once per address, while the stored password of
    // connection no was saved for another address than this one.
    bool PasswordForAddress(int no, const QString& address);
    // The cause of a failed try, the first that holds in this order.
    EN_FAIL_CAUSE FailCause() const;
    // The warning that the live picture came from two senders at the unit's
    // address, shown along the top of the picture until the next session.
    void ShowSenderWarning(bool show);
    void PlaceSenderWarning();
    // No connection is chosen (a first start): nothing is tried.
    static bool NoConnectionChosen();
    // Raises the failed state's message when its cause changed.
    void ShowFailMessage();
    void StartTimer(int id, int msec);
    void StopTimer(int id);
    int TimerInterval(int id) const;

    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* lblCampus = nullptr;

    EN_CONNECT_STATUS m_eConnectStatus = CONNECT_STATUS_START;
    int m_iRetryCount = 0;
    int m_iRetryInterval = RETRY_INTERVAL_MSEC;
    bool m_bCameraActive = false;
    // Live frames stopped coming: "Recieving..." is raised until the next.
    bool m_bFramesStale = false;
    // Another program held the live port; shown until the operator asks again.
    bool m_bLivePortTaken = false;
    // The last log-in went unanswered; its message stays while the unit
    // takes connections and leaves log-ins unanswered.
    bool m_bLoginTimedOut = false;
    // The cause whose message is raised for the failed state (0 or 2), none
    // in the other states.
    EN_FAIL_CAUSE m_eFailCause = FAIL_CAUSE_NONE;
    // The last address refused as no unit address, logged once.
    QString m_strWarnedAddress;
    CMFrameWatch m_FrameWatch;
    // The window whose exposure decides whether the picture is shown.
    QPointer<QObject> m_pWatchedWindow;
    QElapsedTimer m_Clock;
    // A log-in this screen sent over a connection it opened is awaited.
    bool m_bWaitLogin = false;
    // The password key whose read from the secret store the log-in awaits.
    QString m_strAwaitedPasswordKey;
    // The password could not be read; shown until it is.
    bool m_bPasswordUnread = false;
    // The selected connection comes from a settings file that was not trusted.
    bool m_bAddressUnconfirmed = false;
    // The address the selected connection's password was saved for, while
    // it is not the connection's: no log-in goes out.
    QString m_strPasswordSavedFor;
    // The control connection was opened by this screen.
    bool m_bOwnConnection = false;
    qreal m_dScaleFactor = 1.0;
    QMap<int, CMQTimer*> m_mapTimer;
    QMap<int, int> m_mapInterval;
    CMTcpConnectionApl* m_pTcpConnection = nullptr;
    CMUdpReceiver* m_pUdpSocket = nullptr;
    CMRebuildImage* m_pRebuildImage = nullptr;
    CMThreadOwner m_DataThread{QStringLiteral("live view storage")};
    CMDataAccessVemra* m_pDataAccess = nullptr;
    LiveViewWidget* m_pLiveView = nullptr;
    CMMainMenuWidget* m_pMainMenu = nullptr;
    SliderBrightnessWidget* m_pSlider[2] = {nullptr, nullptr};
    QVariant m_vSliderValue[2];
    int m_iSliderIndex = SLIDER_NONE;
    // Every frame carries the camera mode: an unknown one is logged once a second.
    CMLogThrottle m_UnknownModeLog;
    CMPopupMessage* m_pPopupMessage = nullptr;
    QLabel* m_pSenderWarning = nullptr;
    QImage m_imgLive;
    QVector<int> m_LastCameraState;   // mode, gain, EV, AE lock of the last frame
    QMediaPlayer* m_pShutterPlayer[SHUTTER_PLAYERS] = {};
    QList<QMetaObject::Connection> m_Connections;
};
