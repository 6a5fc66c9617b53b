/*
 * Runs the live screen. It lays out the live picture beside the side menu, with two brightness
 * sliders, a popup and a warning label over the picture. Connection orders are passed on to
 * CMLiveSession. The session's state, cause and camera-check signals become error codes raised and
 * released through CMStatusManager. A capture starts in OnShooting, which sends the request and
 * starts a timer. OnRecvCaptureRes then checks the answer and hands it to the storage thread, and
 * OnCaptureSaved reports the result. Picture decoding is switched on only while the picture is
 * really visible on screen.
 */
#include "screens/live/CMMainWidget.h"

#include "core/CMErrorInfo.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMQTimer.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMTcpConnectionApl.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/CMImageIO.h"
#include "screens/live/CMMainMenuWidget.h"
#include "screens/live/CMShutterRule.h"
#include "screens/live/LiveViewWidget.h"
#include "screens/live/SliderBrightnessWidget.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMScale.h"

#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace
{
// Each shutter player loads this sound.
const QString SHUTTER_SOUND = QStringLiteral("qrc:/Sound/02_02_1ms_48k.wav");

// Groups of the error table this screen raises in.
constexpr int GROUP_FAILED = 1;
constexpr int GROUP_CONNECTING = 2;
constexpr int GROUP_LIVE = 3;

// Raise and Release post one error detail code to CMStatusManager; ReleaseGroup clears every code
// of a group number at once.
void Raise(EN_ERROR_INFO_DETAIL code)
{
    CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_OCCURR_EVENT, int(code));
}

void Release(EN_ERROR_INFO_DETAIL code)
{
    CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_RELEASE_EVENT, int(code));
}

void ReleaseGroup(int group)
{
    CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_ERROR_GROUP_RELEASE_EVENT, group);
}

}

// The session must not be null: its connection is fetched first because the data access object and
// both sliders are built on it.
CMMainWidget::CMMainWidget(QWidget* parent, CMLiveSession* session)
    : CMBaseWidget(parent), m_pSession(session)
{
    m_iSliderIndex = SLIDER_NONE;
    m_pTcpConnection = m_pSession->Connection();
    m_dScaleFactor = 1.0;

    // There is one player per slot; CMShutterRule::Play picks among the SHUTTER_PLAYERS of them.
    for (QMediaPlayer*& player : m_pShutterPlayer) {
        player = new QMediaPlayer();
        player->setMedia(QUrl(SHUTTER_SOUND));
    }

    // The data access object has no parent and runs in m_DataThread; the destructor stops that
    // thread before this object goes.
    m_pDataAccess = new CMDataAccessVemra(nullptr, m_pTcpConnection);
    m_DataThread.Start(m_pDataAccess);

    // The capture timer is created stopped; only OnShooting starts it, with m_iCaptureMsec.
    m_pCaptureTimer = new CMQTimer(TIMER_CAPTURE, this);
    m_pCaptureTimer->stop();

    // Form.
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("CMMainWidget"));
    }
    resize(811, 600);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    // No minimum of its own: on a small or portrait screen the picture gives
    // way and the menu keeps its buttons on the screen.
    setWindowTitle(QStringLiteral("Form"));
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    // The placeholder label is hidden again in updateLayout, where the live view takes its place.
    lblCampus = new QLabel(this);
    lblCampus->setObjectName(QStringLiteral("lblCampus"));
    lblCampus->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    lblCampus->setMinimumSize(10, 10);
    lblCampus->setStyleSheet(QStringLiteral("background-color: rgb(85, 255, 127);"));
    lblCampus->setText(QStringLiteral("画像"));
    horizontalLayout->addWidget(lblCampus);

    setMouseTracking(true);
    m_pLiveView = new LiveViewWidget(this);
    // Slider 0 shows gain and slider 1 shows EV (see OnChangeBrightness). Starting from NO_VALUE
    // makes the first frame count as a change.
    for (int i = 0; i < 2; ++i) {
        m_pSlider[i] = new SliderBrightnessWidget(i, m_pTcpConnection, this);
        m_vSliderValue[i] = QVariant(int(SliderBrightnessWidget::NO_VALUE));
    }
    m_pPopupMessage = new CMPopupMessage(0, this);
    m_pPopupMessage->SetBaseWidget(m_pLiveView);
    // The label is a child of the live view and lets mouse events through, so taps still reach the
    // view; it stays hidden until the session reports two senders.
    m_pSenderWarning = new QLabel(m_pLiveView);
    m_pSenderWarning->setObjectName(QStringLiteral("lblSenderWarning"));
    m_pSenderWarning->setText(
        QStringLiteral("Live picture from two senders at the unit's address: it may not be the unit's"));
    m_pSenderWarning->setWordWrap(true);
    m_pSenderWarning->setAlignment(Qt::AlignCenter);
    m_pSenderWarning->setStyleSheet(QStringLiteral("background-color: rgb(255, 196, 0); color: rgb(0, 0, 0);"));
    m_pSenderWarning->setAttribute(Qt::WA_TransparentForMouseEvents);
    CMScale::SetContentsMarginsDp(m_pSenderWarning, 12, 8, 12, 8);
    CMScale::SetFontSize(m_pSenderWarning, 16, true);
    m_pSenderWarning->hide();
    // The live view's resizes are watched so the warning label can be re-placed.
    m_pLiveView->installEventFilter(this);
    m_pMainMenu = new CMMainMenuWidget(this);

    // updateLayout needs the live view and menu to exist already; signals are connected last, once
    // every widget they touch exists.
    updateLayout();
    SignalSlotConnect();
}

CMMainWidget::~CMMainWidget()
{
    // Disconnecting first keeps slots from running while members are torn down.
    SignalSlotDisconnect();

    // Captures handed to the storage thread are written before it stops.
    m_DataThread.Stop();
    m_pDataAccess = nullptr;

    m_pCaptureTimer->stop();
    delete m_pCaptureTimer;
    m_pCaptureTimer = nullptr;

    for (QMediaPlayer*& player : m_pShutterPlayer) {
        delete player;
        player = nullptr;
    }

    LogTrace("Delete UI", Q_FUNC_INFO, LOG_INDENT);
    delete m_pPopupMessage;
    delete m_pLiveView;
    delete m_pMainMenu;
    delete m_pSlider[0];
    delete m_pSlider[1];
}

// Every connection goes into m_Connections so SignalSlotDisconnect can undo them all. The three
// connection signals are wired only when a connection exists.
void CMMainWidget::SignalSlotConnect()
{
    if (m_pTcpConnection != nullptr) {
        m_Connections << connect(m_pTcpConnection, &CMTcpConnectionApl::RecvCaptureRes, this,
                                 &CMMainWidget::OnRecvCaptureRes);
        m_Connections << connect(m_pTcpConnection, &CMTcpConnectionApl::TCPDisconnectEvent, this,
                                 &CMMainWidget::OnCaptureLinkLost);
        m_Connections << connect(m_pTcpConnection, &CMTcpConnectionApl::TCPConnectEvent, this,
                                 &CMMainWidget::OnCaptureLinkUp);
    }
    m_Connections << connect(m_pCaptureTimer, &CMQTimer::TimeoutExEvent, this, &CMMainWidget::OnTimeout);
    m_Connections << connect(m_pSession, &CMLiveSession::StateChanged, this, &CMMainWidget::OnSessionState);
    m_Connections << connect(m_pSession, &CMLiveSession::CauseChanged, this, &CMMainWidget::OnSessionCause);
    m_Connections << connect(m_pSession, &CMLiveSession::CameraChecked, this, &CMMainWidget::OnCameraChecked);
    m_Connections << connect(m_pSession, &CMLiveSession::FramesResumed, this, &CMMainWidget::OnFramesResumed);
    m_Connections << connect(m_pSession, &CMLiveSession::LinkClosed, this, &CMMainWidget::OnLinkClosed);
    m_Connections << connect(m_pSession, &CMLiveSession::NewImage, this, &CMMainWidget::OnNewImage);
    // The live view draws from the session's rebuild image until SignalSlotDisconnect detaches it.
    m_pLiveView->SetPictureSource(m_pSession->RebuildImage());
    m_Connections << connect(m_pSession, &CMLiveSession::TwoSenders, this, [this]() { ShowSenderWarning(true); });
    m_Connections << connect(m_pMainMenu, &CMMainMenuWidget::onBrightnessEvent, this, &CMMainWidget::OnBrightness);
    m_Connections << connect(m_pMainMenu, &CMMainMenuWidget::onShootEvent, this, &CMMainWidget::OnShooting);
    m_Connections << connect(this, &CMMainWidget::changeConnectStatusEvent, this,
                             &CMMainWidget::OnChangeConnectStatus);
    m_Connections << connect(m_pLiveView, &LiveViewWidget::ChangedScaleFactorEvent, this,
                             &CMMainWidget::OnChangedScaleFactor);
}

void CMMainWidget::SignalSlotDisconnect()
{
    m_pCaptureTimer->stop();
    for (const QMetaObject::Connection& connection : qAsConst(m_Connections)) {
        disconnect(connection);
    }
    m_Connections.clear();
    m_pLiveView->SetPictureSource(nullptr);
}

// Only the capture interval is kept here; the other three go to the session.
void CMMainWidget::SetTimerIntervals(int captureMsec, int loginMsec, int retryMsec, int cameraCheckMsec)
{
    m_iCaptureMsec = captureMsec;
    m_pSession->SetTimerIntervals(loginMsec, retryMsec, cameraCheckMsec);
}

// The capture timer is answered here; every other id is the session's.
bool CMMainWidget::IsTimerActive(int id) const
{
    if (id == TIMER_CAPTURE) {
        return m_pCaptureTimer->isActive();
    }
    return m_pSession->IsTimerActive(id);
}

// Any index other than 0 or 1 gives nullptr, as does ShutterPlayer outside 0 to SHUTTER_PLAYERS-1.
SliderBrightnessWidget* CMMainWidget::Slider(int index) const
{
    return index == 0 || index == 1 ? m_pSlider[index] : nullptr;
}

QMediaPlayer* CMMainWidget::ShutterPlayer(int index) const
{
    return index >= 0 && index < SHUTTER_PLAYERS ? m_pShutterPlayer[index] : nullptr;
}

// ---------------------------------------------------------------------------
// The session's orders and what it came to

bool CMMainWidget::OnConnectStart(int timeMSec)
{
    return m_pSession->OnConnectStart(timeMSec);
}

bool CMMainWidget::OnReconnect(int timeMSec)
{
    return m_pSession->OnReconnect(timeMSec);
}

bool CMMainWidget::OnDisconnect()
{
    return m_pSession->OnDisconnect();
}

// Connected to changeConnectStatusEvent; the status goes straight to the session.
void CMMainWidget::OnChangeConnectStatus(CMMainWidget::EN_CONNECT_STATUS status)
{
    m_pSession->OnChangeConnectStatus(status);
}

// Timer ids other than the capture timer belong to the session. On a capture time-out, the shoot
// button is re-evaluated and the time-out is flagged so that a later save reports SAVED_LATE. The
// message is kept in m_iCaptureFailMessage so a state change can raise it again.
void CMMainWidget::OnTimeout(int ID)
{
    if (ID != TIMER_CAPTURE) {
        m_pSession->OnTimeout(ID);
        return;
    }
    const char* signature = "void CMMainWidget::OnTimeout(int)";
    LogTrace(QStringLiteral("time out !! ID=%1").arg(ID), signature, LOG_INDENT);
    m_pCaptureTimer->stop();
    UpdateMenuButton(0);
    m_bShootTimedOut = true;
    // A request the connection did not send gets no answer.
    const bool late = m_pTcpConnection != nullptr && m_pTcpConnection->CapturesAwaited() > 0;
    // While the connection still counts awaited answers, the capture stays awaited and a late
    // answer is still taken and saved.
    SetCaptureAwaited(late);
    LogWarn(QStringLiteral("No answer to the capture within %1 ms%2")
                .arg(m_iCaptureMsec)
                .arg(late ? QStringLiteral(": a late answer is still saved") : QString()),
            signature, LOG_INDENT);
    m_iCaptureFailMessage = ERROR_INFO_DETAIL_SHOOT_TIMEOUT;
    Raise(ERROR_INFO_DETAIL_SHOOT_TIMEOUT);
}

void CMMainWidget::OnCaptureLinkLost()
{
    // A lost link matters only while a capture is awaited; its message replaces the time-out
    // message.
    if (!m_bCaptureAwaited) {
        return;
    }
    m_pCaptureTimer->stop();
    m_bShootTimedOut = false;
    SetCaptureAwaited(false);
    LogWarn("Link lost before the capture's answer: the picture may be among the unit's images",
            "void CMMainWidget::OnCaptureLinkLost()", LOG_INDENT);
    Release(ERROR_INFO_DETAIL_SHOOT_TIMEOUT);
    m_iCaptureFailMessage = ERROR_INFO_DETAIL_CAPTURE_LINK_LOST;
    Raise(ERROR_INFO_DETAIL_CAPTURE_LINK_LOST);
}

void CMMainWidget::OnCaptureLinkUp()
{
    // A pending capture message is dropped when the link comes up on a different unit than the one
    // the capture was sent to; on the same unit it stays.
    if (m_iCaptureFailMessage == 0 || m_pTcpConnection->GetPeerAddress() == m_CaptureUnit) {
        return;
    }
    LogInfo(QStringLiteral("Linked to %1: the capture without an answer was on %2")
                .arg(m_pTcpConnection->GetPeerAddress().toString(), m_CaptureUnit.toString()),
            "void CMMainWidget::OnCaptureLinkUp()", LOG_INDENT);
    Release(static_cast<EN_ERROR_INFO_DETAIL>(m_iCaptureFailMessage));
    m_iCaptureFailMessage = 0;
    m_bShootTimedOut = false;
}

// CaptureAwaitedEvent is emitted only on a real change.
void CMMainWidget::SetCaptureAwaited(bool awaited)
{
    if (awaited != m_bCaptureAwaited) {
        m_bCaptureAwaited = awaited;
        emit CaptureAwaitedEvent(awaited);
    }
}

void CMMainWidget::OnSessionState(CMLiveSession::EN_CONNECT_STATUS status)
{
    // A start order alone changes nothing shown: what was shown stays
    // until the first try.
    if (status == CONNECT_STATUS_START) {
        return;
    }
    // Resetting the shown cause lets ShowFailMessage raise the cause message again after the group
    // releases below.
    m_eFailCause = CMLiveSession::FAIL_CAUSE_NONE;
    ReleaseGroup(GROUP_FAILED);
    ReleaseGroup(GROUP_CONNECTING);
    ReleaseGroup(GROUP_LIVE);
    // A capture left without an answer is said until the next shot.
    if (m_iCaptureFailMessage != 0) {
        Raise(static_cast<EN_ERROR_INFO_DETAIL>(m_iCaptureFailMessage));
    }
    // A new session learns its sender again.
    ShowSenderWarning(false);
    // Each state raises its own message. The not-connected, connecting, authentication error and
    // UDP error states turn both buttons off. Live re-evaluates both buttons from the camera state
    // and zoom.
    switch (status) {
    case CONNECT_STATUS_NOT_CONNECT:
    case CONNECT_STATUS_CONNECTING:
        ButtonsOff();
        ShowFailMessage();
        break;
    case CONNECT_STATUS_LOGIN:
        Raise(ERROR_INFO_DETAIL_TCP_CONNECTING);
        // At login, a connect time-out left from the last attempt is shown alongside the
        // connecting message.
        if (m_pSession->Cause() == CMLiveSession::FAIL_CAUSE_CONNECT_TIMEOUT) {
            Raise(ERROR_INFO_DETAIL_CONNECT_TIMEOUT);
        }
        break;
    case CONNECT_STATUS_UDP_CONNECTING:
        Raise(ERROR_INFO_DETAIL_UDP_CONNECTING);
        break;
    case CONNECT_STATUS_AUTH_ERROR:
        Raise(ERROR_INFO_DETAIL_AUTHENTICATION_ERROR);
        ButtonsOff();
        break;
    case CONNECT_STATUS_LIVE:
        UpdateMenuButtonState(1, CONNECT_STATUS_LIVE, m_pSession->CameraActive(), m_dScaleFactor);
        UpdateMenuButtonState(0, CONNECT_STATUS_LIVE, m_pSession->CameraActive(), m_dScaleFactor);
        Release(ERROR_INFO_DETAIL_RECEIVING);
        break;
    case CONNECT_STATUS_UDP_ERROR:
        Raise(ERROR_INFO_DETAIL_UDP_NOT_CONNECT);
        ButtonsOff();
        break;
    default:
        break;
    }
}

void CMMainWidget::OnSessionCause(CMLiveSession::EN_FAIL_CAUSE cause)
{
    Q_UNUSED(cause)
    // The failed state's message follows its cause; so does one still
    // shown after a start order. The live picture's are the camera check's.
    const EN_CONNECT_STATUS status = m_pSession->State();
    // The cause argument is not used; state and cause are read from the session, so the message
    // matches the session as it is now.
    if (CMLiveSession::IsFailedState(status) ||
        (status == CONNECT_STATUS_START && m_eFailCause != CMLiveSession::FAIL_CAUSE_NONE)) {
        ShowFailMessage();
    }
}

void CMMainWidget::ShowFailMessage()
{
    const char* signature = "void CMMainWidget::ShowFailMessage()";
    const EN_FAIL_CAUSE cause = m_pSession->Cause();
    // Nothing is raised when there is no cause or when this cause is already shown. When one cause
    // replaces another, for example TCP_CONNECTING then TCP_NOT_CONNECT, the failed and connecting
    // groups are released first so only the new message remains.
    if (cause == m_eFailCause || cause == CMLiveSession::FAIL_CAUSE_NONE) {
        return;
    }
    if (m_eFailCause != CMLiveSession::FAIL_CAUSE_NONE) {
        ReleaseGroup(GROUP_FAILED);
        ReleaseGroup(GROUP_CONNECTING);
    }
    m_eFailCause = cause;
    Raise(CMLiveSession::Message(cause));
    if (cause == CMLiveSession::FAIL_CAUSE_TCP_CONNECTING) {
        LogDebug("ERROR_INFO_DETAIL_TCP_CONNECTING", signature, LOG_INDENT);
    } else if (cause == CMLiveSession::FAIL_CAUSE_TCP_NOT_CONNECT) {
        LogDebug("ERROR_INFO_DETAIL_TCP_NOT_CONNECT", signature, LOG_INDENT);
    }
}

// When the link closes, the picture is cleared and any open slider is hidden. The brightness
// toggle is reset so the next press opens the slider again.
void CMMainWidget::OnLinkClosed()
{
    ShowSenderWarning(false);
    m_pLiveView->UpdateImage(nullptr);
    if (m_iSliderIndex == 0 || m_iSliderIndex == 1) {
        m_pSlider[m_iSliderIndex]->ShowSlider(false, QVariant(0), nullptr);
    }
    m_pMainMenu->m_bBrightnessOn = false;
    m_pPopupMessage->UpdateVisible();
}

void CMMainWidget::OnCameraChecked()
{
    // Decoding is re-checked first, because a camera check can follow a change in visibility.
    UpdateDecoding();
    const EN_CONNECT_STATUS status = m_pSession->State();
    const EN_FAIL_CAUSE cause = m_pSession->Cause();
    // NO_IMAGE and RECEIVING are never raised together; both are cleared unless the state is live
    // and the cause names one of them.
    if (status != CONNECT_STATUS_LIVE) {
        Release(ERROR_INFO_DETAIL_RECEIVING);
        Release(ERROR_INFO_DETAIL_NO_IMAGE);
    } else if (cause == CMLiveSession::FAIL_CAUSE_NO_IMAGE) {
        Raise(ERROR_INFO_DETAIL_NO_IMAGE);
        Release(ERROR_INFO_DETAIL_RECEIVING);
    } else if (cause == CMLiveSession::FAIL_CAUSE_RECEIVING) {
        Release(ERROR_INFO_DETAIL_NO_IMAGE);
        Raise(ERROR_INFO_DETAIL_RECEIVING);
    } else {
        Release(ERROR_INFO_DETAIL_RECEIVING);
        Release(ERROR_INFO_DETAIL_NO_IMAGE);
    }
    UpdateMenuButton(0);
    UpdateMenuButton(1);
    // Outside the live state an open slider is closed.
    if (status != CONNECT_STATUS_LIVE && (m_iSliderIndex == 0 || m_iSliderIndex == 1) &&
        m_pSlider[m_iSliderIndex]->isVisible()) {
        m_pSlider[m_iSliderIndex]->ShowSlider(false, QVariant(0), nullptr);
    }
}

void CMMainWidget::OnFramesResumed()
{
    m_pPopupMessage->Clear();
    Release(ERROR_INFO_DETAIL_RECEIVING);
}

void CMMainWidget::UpdateMenuButton(int index)
{
    UpdateMenuButtonState(index, m_pSession->State(), m_pSession->CameraActive(), m_dScaleFactor);
}

// Shoot needs live state, an active camera and a scale factor of at most 1.0; for example, a
// factor of 1.5 disables it. Brightness ignores the scale. SetButtonEnable(0, true) may still be
// refused when CMStatusManager is not initialized.
void CMMainWidget::UpdateMenuButtonState(int index, EN_CONNECT_STATUS status, bool cameraActive, qreal scaleFactor)
{
    if (index == 0) {
        m_pMainMenu->SetButtonEnable(0, status == CONNECT_STATUS_LIVE && cameraActive && scaleFactor <= 1.0);
    } else if (index == 1) {
        m_pMainMenu->SetButtonEnable(1, status == CONNECT_STATUS_LIVE && cameraActive);
    }
}

void CMMainWidget::ButtonsOff()
{
    m_pMainMenu->SetButtonEnable(1, false);
    m_pMainMenu->SetButtonEnable(0, false);
}

// ---------------------------------------------------------------------------
// Live image and sliders

void CMMainWidget::OnNewImage(int iCameraMode, int iCameraGain, int iCameraEV, bool bAELock)
{
    // Decoded and scaled for the pane as it is (the pane tells the
    // reassembly its size and zoom).
    QSize frameSize;
    // The frame goes into the member m_imgLive, so the pointer handed to the live view stays valid
    // after this returns.
    m_pSession->GetImage(m_imgLive, frameSize);
    m_pLiveView->UpdateImage(&m_imgLive, frameSize);
    OnChangeBrightness(iCameraMode, iCameraGain, iCameraEV, bAELock);
}

void CMMainWidget::HideSliders(const QVariant& value)
{
    m_pSlider[0]->ShowSlider(false, value, nullptr);
    m_pSlider[1]->ShowSlider(false, value, nullptr);
}

// Mode 2 shows the gain slider (index 0) with the gain value. Mode 0, an AE lock or an unknown
// mode shows the EV slider (index 1) with the EV value. Unknown modes are logged through
// m_UnknownModeLog, which reports how many lines it held back.
void CMMainWidget::OnChangeBrightness(int CameraMode, int CameraGain, int GameraEV, bool bAELock)
{
    const char* signature = "void CMMainWidget::OnChangeBrightness(int, int, int, bool)";
    // Every frame brings these: a line only when one of them changes.
    const QVector<int> state{CameraMode, CameraGain, GameraEV, bAELock ? 1 : 0};
    if (state != m_LastCameraState) {
        m_LastCameraState = state;
        LogTrace(QStringLiteral("Live Mode=%1  Gain=%2  EV=%3 bAELock = %4")
                     .arg(CameraMode)
                     .arg(CameraGain)
                     .arg(GameraEV)
                     .arg(bAELock ? 1 : 0),
                 signature, LOG_INDENT);
    }
    int index = 1;
    QVariant value(GameraEV);
    if (bAELock || CameraMode == 0) {
        index = 1;
    } else if (CameraMode == 2) {
        index = 0;
        value = QVariant(CameraGain);
    } else {
        int held = 0;
        if (m_UnknownModeLog.Allow(&held)) {
            LogError(QStringLiteral("CameraMode is unkhown %1").arg(CameraMode) +
                         (held > 0 ? QStringLiteral(" (%1 more not logged)").arg(held) : QString()),
                     signature, LOG_INDENT);
        }
    }
    bool changed = false;
    // Switching between the sliders hides both of them and forces the new one to take its value.
    if (index != m_iSliderIndex) {
        HideSliders(QVariant(int(SliderBrightnessWidget::NO_VALUE)));
        changed = true;
    }
    m_iSliderIndex = index;
    // Values are remembered per slider, so an unchanged value on the same slider does no work.
    if (m_vSliderValue[index] != value) {
        changed = true;
        m_vSliderValue[index] = value;
    }
    SliderBrightnessWidget* slider = m_pSlider[index];
    // The controls are locked while auto-exposure is locked.
    slider->SetControlsEnabled(!bAELock);
    if (changed) {
        slider->SetValue(value);
        // When the brightness toggle is on, the slider opens anchored at the menu's position.
        if (m_pMainMenu->m_bBrightnessOn && !slider->isVisible()) {
            const QPoint anchor = m_pMainMenu->pos();
            slider->ShowSlider(true, value, &anchor);
        }
    }
}

// The argument is not used: the current slider's own visibility is toggled. Without a picture the
// slider can only be closed.
void CMMainWidget::OnBrightness(bool visible)
{
    Q_UNUSED(visible)
    if (m_iSliderIndex != 0 && m_iSliderIndex != 1) {
        return;
    }
    SliderBrightnessWidget* slider = m_pSlider[m_iSliderIndex];
    const QPoint anchor = m_pMainMenu->pos();
    if (m_pLiveView->HasImage()) {
        slider->ShowSlider(!slider->isVisible(), m_vSliderValue[m_iSliderIndex], &anchor);
    } else if (slider->isVisible()) {
        slider->ShowSlider(false, m_vSliderValue[m_iSliderIndex], &anchor);
    }
}

void CMMainWidget::OnChangedScaleFactor(double factor)
{
    // A zoom change re-evaluates only the shoot button, since only shoot depends on the scale.
    LogTrace(QStringLiteral("change facor [%1]").arg(factor, 0, 'g'), Q_FUNC_INFO, LOG_INDENT);
    m_dScaleFactor = factor;
    UpdateMenuButton(0);
}

// ---------------------------------------------------------------------------
// Capture

void CMMainWidget::OnShooting()
{
    LogTrace("OnShooting", "void CMMainWidget::OnShooting()", LOG_INDENT);
    // Without a connection nothing is sent, but the shutter sound still plays.
    if (m_pTcpConnection != nullptr && m_pTcpConnection->IsConnected()) {
        CMStatusManager* status = CMStatusManager::GetInstance();
        // The image format falls back to Jpeg when the status value is empty.
        QString type = status->GetValue(STATUS_SELECT_IMAGE_FORMAT_TYPE).toString();
        const bool overlay = status->GetValue(STATUS_SELECT_OVERLAY).toBool();
        if (type.isEmpty()) {
            type = QStringLiteral("Jpeg");
        }
        // Every capture message from the last shot is cleared, along with the time-out and pending
        // flags.
        Release(ERROR_INFO_DETAIL_SHOOT_TIMEOUT);
        Release(ERROR_INFO_DETAIL_CAPTURE_LINK_LOST);
        Release(ERROR_INFO_DETAIL_IMAGE_NOT_SAVED);
        Release(ERROR_INFO_DETAIL_FOLDER_REFUSED);
        Release(ERROR_INFO_DETAIL_DISK_FULL);
        Release(ERROR_INFO_DETAIL_SAVED_LATE);
        m_bShootTimedOut = false;
        m_iCaptureFailMessage = 0;
        // The peer is recorded so that OnCaptureLinkUp can tell whether the link came back on the
        // same unit.
        m_CaptureUnit = m_pTcpConnection->GetPeerAddress();
        // The timer starts before the request is sent, so an answer can never arrive before the
        // timer is running.
        m_pCaptureTimer->start(m_iCaptureMsec);
        m_pTcpConnection->SendCaptureReq(type, overlay);
        SetCaptureAwaited(true);
    }
    CMShutterRule::Play(m_pShutterPlayer, SHUTTER_PLAYERS);
}

void CMMainWidget::OnRecvCaptureRes(QString strType, QByteArray baFile)
{
    const char* signature = "void CMMainWidget::OnRecvCaptureRes(QString, QByteArray)";
    m_pCaptureTimer->stop();
    // The answer re-enables shoot, still subject to the status manager being initialized.
    m_pMainMenu->SetButtonEnable(0, true);
    // The answer came: what its save gives is shown instead of the time-out.
    m_iCaptureFailMessage = 0;
    Release(ERROR_INFO_DETAIL_SHOOT_TIMEOUT);
    // The capture stays awaited while the connection counts more outstanding answers.
    SetCaptureAwaited(m_pTcpConnection->CapturesAwaited() > 0);
    // A reported "Jpeg" maps to Jpg, and any other type maps to Tif.
    QString extension = strType == QLatin1String("Jpeg") ? QStringLiteral("Jpg") : QStringLiteral("Tif");
    // Empty data and data larger than MAX_CAPTURE_BYTES are dropped and reported as not saved.
    if (baFile.isEmpty() || baFile.size() > MAX_CAPTURE_BYTES) {
        LogError(QStringLiteral("Captured file dropped: %1 bytes").arg(baFile.size()), signature, LOG_INDENT);
        Raise(ERROR_INFO_DETAIL_IMAGE_NOT_SAVED);
        return;
    }
    // Only JPEG and TIFF data is written, under the extension of its kind.
    const QString content = CMImageIO::ContentExtension(baFile);
    if (content.isEmpty()) {
        LogError("Captured file dropped: neither JPEG nor TIFF data.", signature, LOG_INDENT);
        Raise(ERROR_INFO_DETAIL_IMAGE_NOT_SAVED);
        return;
    }
    // The kind found in the data wins over the reported type; for example, TIFF data reported as
    // Jpeg is saved as Tif.
    if (content != extension) {
        LogWarn(QStringLiteral("Captured file is %1 data; saved as such.").arg(content), signature, LOG_INDENT);
        extension = content;
    }
    // Written in the storage thread; the result comes back queued. The
    // destructor lets that thread finish its saves before this object goes.
    QMetaObject::invokeMethod(
        m_pDataAccess,
        [this, extension, baFile]() {
            // SaveNewFile runs in the storage thread with the lambda's own copy of the data. The
            // result is posted back so that OnCaptureSaved runs in this object's thread.
            const CMDataAccessVemra::EN_SAVE_RESULT result = CMDataAccessVemra::SaveNewFile(extension, baFile);
            QMetaObject::invokeMethod(
                this, [this, result]() { OnCaptureSaved(result); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // Clearing drops only this function's reference; the queued lambda keeps its own copy.
    baFile.clear();
}

void CMMainWidget::OnCaptureSaved(int result)
{
    // A full or missing folder must not pass for a saved picture.
    if (result == CMDataAccessVemra::SAVE_FOLDER_REFUSED) {
        Raise(ERROR_INFO_DETAIL_FOLDER_REFUSED);
    } else if (result == CMDataAccessVemra::SAVE_DISK_FULL) {
        Raise(ERROR_INFO_DETAIL_DISK_FULL);
    } else if (result != CMDataAccessVemra::SAVE_DONE) {
        Raise(ERROR_INFO_DETAIL_IMAGE_NOT_SAVED);
    } else if (m_bShootTimedOut) {
        // A capture reported as timed out was saved after all: said for a
        // while, until the next shot at the latest.
        m_bShootTimedOut = false;
        Raise(ERROR_INFO_DETAIL_SAVED_LATE);
        // Each late save bumps the counter, so only the newest note's timer releases the message.
        // For example, after two late saves within the interval, the first timer sees 1 != 2 and
        // leaves the message shown.
        const int note = ++m_iSavedLateNotes;
        QTimer::singleShot(SAVED_LATE_NOTE_MSEC, this, [this, note]() {
            if (note == m_iSavedLateNotes) {
                Release(ERROR_INFO_DETAIL_SAVED_LATE);
            }
        });
    }
    // The signal reports true only for SAVE_DONE.
    emit CaptureSavedEvent(result == CMDataAccessVemra::SAVE_DONE);
}

// ---------------------------------------------------------------------------
// Widget

void CMMainWidget::updateLayout()
{
    m_pLiveView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lblCampus->hide();
    // The live view takes all the stretch while the menu gets none, so the menu keeps its fixed
    // width.
    horizontalLayout->addWidget(m_pLiveView, 132);
    horizontalLayout->addWidget(m_pMainMenu, 0);
}

void CMMainWidget::retranslateUi() {}

void CMMainWidget::ReservedHook() {}

void CMMainWidget::OnStatusChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(value)
    // A tap on the live view asks again after the live port was taken.
    if (key == STATUS_EVENT_DISPLAY_BOTTON_MAIN_WIDGET && m_pSession->LivePortTaken() && isVisible()) {
        LogInfo("Live view tapped: connecting again.", "void CMMainWidget::OnStatusChanged(const QString&, const QVariant&)",
                LOG_INDENT);
        OnConnectStart();
    }
}

void CMMainWidget::paintEvent(QPaintEvent* event)
{
    // This widget paints nothing itself; each paint only refreshes the popup's visibility.
    Q_UNUSED(event)
    m_pPopupMessage->UpdateVisible();
}

void CMMainWidget::showEvent(QShowEvent* event)
{
    Q_UNUSED(event)
    // Exposure of the window (unmapped, mapped again) reaches only its handle.
    QWindow* handle = window()->windowHandle();
    // When the top-level window's handle changes, the filter moves from the old handle to the new
    // one, so Expose events keep arriving.
    if (handle != nullptr && handle != m_pWatchedWindow) {
        if (m_pWatchedWindow != nullptr) {
            m_pWatchedWindow->removeEventFilter(this);
        }
        handle->installEventFilter(this);
        m_pWatchedWindow = handle;
    }
    UpdateDecoding();
}

void CMMainWidget::hideEvent(QHideEvent* event)
{
    Q_UNUSED(event)
    UpdateDecoding();
}

void CMMainWidget::ShowSenderWarning(bool show)
{
    // The call does nothing when the label is already in the requested state; before being shown,
    // it is placed and raised above the picture.
    if (m_pSenderWarning == nullptr || m_pSenderWarning->isVisibleTo(m_pLiveView) == show) {
        return;
    }
    if (show) {
        PlaceSenderWarning();
        m_pSenderWarning->raise();
    }
    m_pSenderWarning->setVisible(show);
}

void CMMainWidget::PlaceSenderWarning()
{
    // The label is inset by an 8 dp margin on each side, is at least 1 px wide, and takes its
    // height from the word-wrapped text. For example, a 400 px view with an 8 px margin gives a
    // width of 384.
    const int margin = CMScale::DpToPxX(8);
    const int width = qMax(1, m_pLiveView->width() - 2 * margin);
    m_pSenderWarning->setGeometry(margin, margin, width, m_pSenderWarning->heightForWidth(width));
}

bool CMMainWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pLiveView && event->type() == QEvent::Resize && m_pSenderWarning != nullptr) {
        PlaceSenderWarning();
    }
    if (watched == m_pWatchedWindow && event->type() == QEvent::Expose) {
        // After the window has handled it.
        QMetaObject::invokeMethod(this, &CMMainWidget::UpdateDecoding, Qt::QueuedConnection);
    }
    // Events always pass on to the base class; nothing is consumed here.
    return CMBaseWidget::eventFilter(watched, event);
}

bool CMMainWidget::IsPictureShown() const
{
    const QWidget* top = window();
    const QWindow* handle = top->windowHandle();
    // The picture counts as shown only when this widget and the live view are visible and the
    // window is neither minimized nor unexposed.
    return isVisible() && m_pLiveView->isVisible() && !top->isMinimized() && handle != nullptr &&
           handle->isExposed();
}

void CMMainWidget::UpdateDecoding()
{
    m_pSession->SetDecoding(IsPictureShown());
}

void CMMainWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A left press posts the tap status key with the value 0; OnStatusChanged reacts to it.
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_DISPLAY_BOTTON_MAIN_WIDGET, 0);
    }
}
