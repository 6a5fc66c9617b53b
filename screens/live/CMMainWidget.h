#pragma once

#include "core/CMThreadOwner.h"
#include "device/CMLogThrottle.h"
#include "device/CMLiveSession.h"
#include "ui/CMBaseWidget.h"

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVector>

class CMDataAccessVemra;
class CMMainMenuWidget;
class CMPopupMessage;
class CMQTimer;
class CMTcpConnectionApl;
class LiveViewWidget;
class QHBoxLayout;
class QLabel;
class QMediaPlayer;
class SliderBrightnessWidget;

// The live view screen: the unit's live image, the shoot and brightness
// menu, the gain or exposure-compensation slider and the error popup. The
// live session it is given (CMLiveSession) brings the unit on line; the
// screen shows the session's state and cause and passes orders on.
class CMMainWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    using EN_CONNECT_STATUS = CMLiveSession::EN_CONNECT_STATUS;
    static constexpr EN_CONNECT_STATUS CONNECT_STATUS_NOT_CONNECT = CMLiveSession::CONNECT_STATUS_NOT_CONNECT;
    static constexpr EN_CONNECT_STATUS CONNECT_STATUS_LOGIN = CMLiveSession::CONNECT_STATUS_LOGIN;
    static constexpr EN_CONNECT_STATUS CONNECT_STATUS_CONNECTING = CMLiveSession::CONNECT_STATUS_CONNECTING;
    static constexpr EN_CONNECT_STATUS CONNECT_STATUS_UDP_CONNECTING = CMLiveSession::CONNECT_STATUS_UDP_CONNECTING;
    static constexpr EN_CONNECT_STATUS CONNECT_STATUS_AUTH_ERROR = CMLiveSession::CONNECT_STATUS_AUTH_ERROR;
    static constexpr EN_CONNECT_STATUS CONNECT_STATUS_LIVE = CMLiveSession::CONNECT_STATUS_LIVE;
    static constexpr EN_CONNECT_STATUS CONNECT_STATUS_UDP_ERROR = CMLiveSession::CONNECT_STATUS_UDP_ERROR;
    static constexpr EN_CONNECT_STATUS CONNECT_STATUS_START = CMLiveSession::CONNECT_STATUS_START;
    using EN_FAIL_CAUSE = CMLiveSession::EN_FAIL_CAUSE;

    enum EN_TIMER_ID
    {
        TIMER_CAPTURE = 0,
        TIMER_LOGIN = CMLiveSession::TIMER_LOGIN,
        TIMER_RETRY = CMLiveSession::TIMER_RETRY,
        TIMER_CAMERA_CHECK = CMLiveSession::TIMER_CAMERA_CHECK,
    };

    static constexpr int TCP_PORT = CMLiveSession::TCP_PORT;
    static constexpr int CAPTURE_TIMEOUT_MSEC = 10000;
    // How long "Image saved after the time-out" stays at most.
    static constexpr int SAVED_LATE_NOTE_MSEC = 5000;
    static constexpr int LOGIN_TIMEOUT_MSEC = CMLiveSession::LOGIN_TIMEOUT_MSEC;
    static constexpr int RETRY_INTERVAL_MSEC = CMLiveSession::RETRY_INTERVAL_MSEC;
    static constexpr int CAMERA_CHECK_MSEC = CMLiveSession::CAMERA_CHECK_MSEC;
    static constexpr int SHUTTER_PLAYERS = 5;
    static constexpr int SLIDER_NONE = 2;
    // Failed tries after which "not connected" is shown instead of "connecting".
    static constexpr int RETRY_COUNT_LIMIT = CMLiveSession::RETRY_COUNT_LIMIT;
    // Captured files larger than this are not saved.
    static constexpr int MAX_CAPTURE_BYTES = 256 * 1024 * 1024;

    // session: the caller's, and it outlives the screen; its control
    // connection also takes the captures.
    CMMainWidget(QWidget* parent, CMLiveSession* session);
    ~CMMainWidget() override;

    // Durations, for tests; the defaults are the ones above.
    void SetTimerIntervals(int captureMsec, int loginMsec, int retryMsec, int cameraCheckMsec);
    // Time without a live frame after which "Recieving..." is shown.
    void SetStaleFrameMsec(int msec) { m_pSession->SetStaleFrameMsec(msec); }

    // For tests and diagnostics.
    CMLiveSession* Session() const { return m_pSession; }
    int ConnectState() const { return m_pSession->State(); }
    int RetryCount() const { return m_pSession->RetryCount(); }
    bool LivePortTaken() const { return m_pSession->LivePortTaken(); }
    int SliderIndex() const { return m_iSliderIndex; }
    bool IsTimerActive(int id) const;
    // A capture's answer may still come: its time-out runs, or it ran out
    // on a link that stayed up. Ends with the answer or the link.
    bool IsCaptureAwaited() const { return m_bCaptureAwaited; }
    LiveViewWidget* LiveView() const { return m_pLiveView; }
    CMMainMenuWidget* MainMenu() const { return m_pMainMenu; }
    SliderBrightnessWidget* Slider(int index) const;
    CMPopupMessage* PopupMessage() const { return m_pPopupMessage; }
    // Shown on the live picture while it may come from another sender than the unit.
    QLabel* SenderWarning() const { return m_pSenderWarning; }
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
    // IsCaptureAwaited changed.
    void CaptureAwaitedEvent(bool awaited);

public slots:
    bool OnDisconnect();
    bool OnConnectStart(int timeMSec = 10);
    bool OnReconnect(int timeMSec = 10);

private slots:
    void OnBrightness(bool visible);
    void OnNewImage(int iCameraMode, int iCameraGain, int iCameraEV, bool bAELock);
    void OnShooting();
    void OnChangeBrightness(int CameraMode, int CameraGain, int GameraEV, bool bAELock);
    void OnChangeConnectStatus(CMMainWidget::EN_CONNECT_STATUS status);
    void OnRecvCaptureRes(QString strType, QByteArray baFile);
    void OnCaptureSaved(int result);
    void OnTimeout(int ID);
    void OnChangedScaleFactor(double factor);
    // What the session came to, shown.
    void OnSessionState(CMLiveSession::EN_CONNECT_STATUS status);
    void OnSessionCause(CMLiveSession::EN_FAIL_CAUSE cause);
    void OnCameraChecked();
    void OnFramesResumed();
    void OnLinkClosed();
    // The control connection went down: a capture it still owed is lost.
    void OnCaptureLinkLost();
    // A link to another unit ends what was said of a capture on the last.
    void OnCaptureLinkUp();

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
    void UpdateMenuButton(int index);
    void UpdateMenuButtonState(int index, EN_CONNECT_STATUS status, bool cameraActive, qreal scaleFactor);
    void ButtonsOff();
    void HideSliders(const QVariant& value);
    // The warning that the live picture came from two senders at the unit's
    // address, shown along the top of the picture until the next session.
    void ShowSenderWarning(bool show);
    void PlaceSenderWarning();
    // Raises the failed state's message when its cause changed.
    void ShowFailMessage();
    void SetCaptureAwaited(bool awaited);

    CMLiveSession* m_pSession = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* lblCampus = nullptr;

    // The cause whose message is raised for the failed state (0 or 2), none
    // in the other states.
    EN_FAIL_CAUSE m_eFailCause = CMLiveSession::FAIL_CAUSE_NONE;
    // The window whose exposure decides whether the picture is shown.
    QPointer<QObject> m_pWatchedWindow;
    qreal m_dScaleFactor = 1.0;
    CMQTimer* m_pCaptureTimer = nullptr;
    int m_iCaptureMsec = CAPTURE_TIMEOUT_MSEC;
    // The capture's time-out was shown since the last shot.
    bool m_bShootTimedOut = false;
    bool m_bCaptureAwaited = false;
    // The message of a capture that got no answer, raised again after each
    // state change until the next shot (0: none).
    int m_iCaptureFailMessage = 0;
    QHostAddress m_CaptureUnit;  // the unit the last shot went to
    // Counts the notes of a late save; only the newest one's end releases it.
    int m_iSavedLateNotes = 0;
    CMTcpConnectionApl* m_pTcpConnection = nullptr;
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
