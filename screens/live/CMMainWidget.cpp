#include "screens/live/CMMainWidget.h"

#include "core/CMErrorInfo.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMQTimer.h"
#include "core/CMScramble.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "device/CMRebuildImage.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/CMImageIO.h"
#include "screens/live/CMMainMenuWidget.h"
#include "screens/live/CMShutterRule.h"
#include "screens/live/LiveViewWidget.h"
#include "screens/live/SliderBrightnessWidget.h"
#include "ui/CMConnectionOwner.h"
#include "ui/CMPopupMessage.h"
#include "ui/CMScale.h"

#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QThread>
#include <QUrl>
#include <QWindow>

namespace
{
const QString SHUTTER_SOUND = QStringLiteral("qrc:/Sound/02_02_1ms_48k.wav");

// Groups of the error table this screen raises in.
constexpr int GROUP_FAILED = 1;
constexpr int GROUP_CONNECTING = 2;
constexpr int GROUP_LIVE = 3;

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

// The password keys of the three connections.
const QString PASSWORD_KEYS[] = {STATUS_CONNECTION1_PASSWORD, STATUS_CONNECTION2_PASSWORD,
                                  STATUS_CONNECTION3_PASSWORD};

// The connection setting key of the selected connection, empty when none.
QString SelectedValue(int no, const QString& key1, const QString& key2, const QString& key3)
{
    const QString* keys[] = {&key1, &key2, &key3};
    if (no < 1 || no > 3) {
        return QString();
    }
    return CMStatusManager::GetInstance()->GetValue(*keys[no - 1]).toString();
}
}

CMMainWidget::CMMainWidget(QWidget* parent)
    : CMBaseWidget(parent)
{
    m_bRetryEnable = true;
    m_iRetryInterval = RETRY_INTERVAL_MSEC;
    m_iSliderIndex = SLIDER_NONE;
    m_eConnectStatus = CONNECT_STATUS_START;
    m_mapInterval = {{TIMER_CAPTURE, CAPTURE_TIMEOUT_MSEC},
                     {TIMER_LOGIN, LOGIN_TIMEOUT_MSEC},
                     {TIMER_RETRY, RETRY_INTERVAL_MSEC},
                     {TIMER_CAMERA_CHECK, CAMERA_CHECK_MSEC}};

    m_pTcpConnection = CMConnectionOwner::ConnectionOf(parent);

    m_pRebuildImage = new CMRebuildImage(this);
    // Nothing shows the picture before the screen is shown.
    m_pRebuildImage->SetDecoding(false);
    m_pUdpSocket = new CMUdpReceiver(this, m_pRebuildImage);
    if (m_pTcpConnection != nullptr) {
        m_pTcpConnection->SetRebuildImageInstance(m_pRebuildImage);
    }

    m_bAuthError = false;
    m_bCameraActive = false;
    m_dScaleFactor = 1.0;
    m_iRetryCount = 0;
    m_Clock.start();

    for (QMediaPlayer*& player : m_pShutterPlayer) {
        player = new QMediaPlayer();
        player->setMedia(QUrl(SHUTTER_SOUND));
    }

    m_pDataAccess = new CMDataAccessVemra(nullptr, m_pTcpConnection);
    m_DataThread.Start(m_pDataAccess);

    for (int id = TIMER_CAPTURE; id <= TIMER_CAMERA_CHECK; ++id) {
        auto* timer = new CMQTimer(id, this);
        timer->stop();
        m_mapTimer.insert(id, timer);
    }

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
    lblCampus = new QLabel(this);
    lblCampus->setObjectName(QStringLiteral("lblCampus"));
    lblCampus->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    lblCampus->setMinimumSize(10, 10);
    lblCampus->setStyleSheet(QStringLiteral("background-color: rgb(85, 255, 127);"));
    lblCampus->setText(QStringLiteral("画像"));
    horizontalLayout->addWidget(lblCampus);

    setMouseTracking(true);
    m_pLiveView = new LiveViewWidget(this);
    // The sliders find the main window's connection among their ancestors.
    for (int i = 0; i < 2; ++i) {
        m_pSlider[i] = new SliderBrightnessWidget(i, nullptr, this);
        m_vSliderValue[i] = QVariant(int(SliderBrightnessWidget::NO_VALUE));
    }
    m_pPopupMessage = new CMPopupMessage(0, this);
    m_pPopupMessage->SetBaseWidget(m_pLiveView);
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
    m_pLiveView->installEventFilter(this);
    m_pMainMenu = new CMMainMenuWidget(this);

    updateLayout();
    SignalSlotConnect();
    StartTimer(TIMER_CAMERA_CHECK, TimerInterval(TIMER_CAMERA_CHECK));
}

CMMainWidget::~CMMainWidget()
{
    // The control connection keeps only a link to the reassembly, which
    // detaches itself when it is deleted below.
    SignalSlotDisconnect();
    LogTrace("Delete m_pUdpSocket", Q_FUNC_INFO, LOG_INDENT);
    delete m_pUdpSocket;
    m_pUdpSocket = nullptr;
    LogTrace("Delete m_pRebuildImage", Q_FUNC_INFO, LOG_INDENT);
    delete m_pRebuildImage;
    m_pRebuildImage = nullptr;

    // Captures handed to the storage thread are written before it stops.
    m_DataThread.Stop();
    m_pDataAccess = nullptr;

    for (CMQTimer* timer : qAsConst(m_mapTimer)) {
        timer->stop();
        delete timer;
    }
    m_mapTimer.clear();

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

void CMMainWidget::SignalSlotConnect()
{
    if (m_pTcpConnection != nullptr) {
        m_Connections << connect(m_pTcpConnection, &CMTcpConnectionApl::RecvLoginRes, this,
                                 &CMMainWidget::OnRecvLoginRes);
        m_Connections << connect(m_pTcpConnection, &CMTcpConnectionApl::RecvCaptureRes, this,
                                 &CMMainWidget::OnRecvCaptureRes);
    }
    for (CMQTimer* timer : qAsConst(m_mapTimer)) {
        m_Connections << connect(timer, &CMQTimer::TimeoutExEvent, this, &CMMainWidget::OnTimeout);
    }
    m_Connections << connect(CMStatusManager::GetInstance(), &CMStatusManager::SecretReadFinished, this,
                             &CMMainWidget::OnSecretReadFinished);
    m_Connections << connect(m_pRebuildImage, &CMRebuildImage::NewImage, this, &CMMainWidget::OnNewImage);
    m_Connections << connect(m_pRebuildImage, &CMRebuildImage::FrameHeld, this, &CMMainWidget::OnFrameHeld);
    m_Connections << connect(m_pUdpSocket, &CMUdpReceiver::TwoSenders, this, [this]() { ShowSenderWarning(true); });
    m_Connections << connect(m_pMainMenu, &CMMainMenuWidget::onBrightnessEvent, this, &CMMainWidget::OnBrightness);
    m_Connections << connect(m_pMainMenu, &CMMainMenuWidget::onShootEvent, this, &CMMainWidget::OnShooting);
    m_Connections << connect(this, &CMMainWidget::changeConnectStatusEvent, this,
                             &CMMainWidget::OnChangeConnectStatus);
    m_Connections << connect(m_pLiveView, &LiveViewWidget::ChangedScaleFactorEvent, this,
                             &CMMainWidget::OnChangedScaleFactor);
}

void CMMainWidget::SignalSlotDisconnect()
{
    for (CMQTimer* timer : qAsConst(m_mapTimer)) {
        timer->stop();
    }
    for (const QMetaObject::Connection& connection : qAsConst(m_Connections)) {
        disconnect(connection);
    }
    m_Connections.clear();
}

void CMMainWidget::SetTimerIntervals(int captureMsec, int loginMsec, int retryMsec, int cameraCheckMsec)
{
    m_mapInterval[TIMER_CAPTURE] = captureMsec;
    m_mapInterval[TIMER_LOGIN] = loginMsec;
    m_mapInterval[TIMER_RETRY] = retryMsec;
    m_mapInterval[TIMER_CAMERA_CHECK] = cameraCheckMsec;
    m_iRetryInterval = retryMsec;
    if (IsTimerActive(TIMER_CAMERA_CHECK)) {
        StartTimer(TIMER_CAMERA_CHECK, cameraCheckMsec);
    }
}

int CMMainWidget::TimerInterval(int id) const
{
    return m_mapInterval.value(id, 0);
}

void CMMainWidget::StartTimer(int id, int msec)
{
    if (CMQTimer* timer = m_mapTimer.value(id, nullptr)) {
        timer->start(msec);
    }
}

void CMMainWidget::StopTimer(int id)
{
    if (CMQTimer* timer = m_mapTimer.value(id, nullptr)) {
        timer->stop();
    }
}

bool CMMainWidget::IsTimerActive(int id) const
{
    CMQTimer* timer = m_mapTimer.value(id, nullptr);
    return timer != nullptr && timer->isActive();
}

SliderBrightnessWidget* CMMainWidget::Slider(int index) const
{
    return index == 0 || index == 1 ? m_pSlider[index] : nullptr;
}

QMediaPlayer* CMMainWidget::ShutterPlayer(int index) const
{
    return index >= 0 && index < SHUTTER_PLAYERS ? m_pShutterPlayer[index] : nullptr;
}

// ---------------------------------------------------------------------------
// Connection state machine

bool CMMainWidget::OnConnectStart(int timeMSec)
{
    LogDebug("", "bool CMMainWidget::OnConnectStart(int)", LOG_INDENT);
    m_bLivePortTaken = false;
    m_iRetryCount = 0;
    m_bLoginTimedOut = false;
    m_eConnectStatus = CONNECT_STATUS_START;
    // A failure shown from before (the connection settings were open) gives
    // way to what is true for the connection chosen now.
    if (m_eFailCause != FAIL_CAUSE_NONE) {
        ShowFailMessage();
    }
    StartRetryTimer(timeMSec);
    return true;
}

bool CMMainWidget::StartRetryTimer(int timeMSec)
{
    m_bRetryEnable = true;
    StopTimer(TIMER_RETRY);
    StartTimer(TIMER_RETRY, timeMSec);
    return true;
}

bool CMMainWidget::OnReconnect(int timeMSec)
{
    m_bLivePortTaken = false;
    m_bRetryEnable = true;
    m_iRetryInterval = timeMSec;
    OnDisconnect();
    return true;
}

void CMMainWidget::OnTimeout(int ID)
{
    const char* signature = "void CMMainWidget::OnTimeout(int)";
    LogTrace(QStringLiteral("time out !! ID=%1").arg(ID), signature, LOG_INDENT);
    if (ID == TIMER_CAMERA_CHECK) {
        UpdateCameraActive();
        return;
    }
    CMQTimer* timer = m_mapTimer.value(ID, nullptr);
    if (timer == nullptr) {
        LogError(QStringLiteral("TimerID Error ID=%1").arg(ID), signature, LOG_INDENT);
        return;
    }
    timer->stop();
    switch (ID) {
    case TIMER_LOGIN:
        if (!m_bWaitLogin || m_eConnectStatus != CONNECT_STATUS_LOGIN) {
            LogTrace("No log-in awaited.", signature, LOG_INDENT);
            break;
        }
        // No answer: closed and tried again; "KX-M9 Connect Timeout" stays
        // until a log-in succeeds.
        LogWarn("No answer to the log-in: connection closed.", signature, LOG_INDENT);
        m_bLoginTimedOut = true;
        OnDisconnect();
        break;
    case TIMER_RETRY:
        // Retries off: another screen (the connection settings and their
        // test) has the control connection.
        if (!m_bRetryEnable) {
            break;
        }
        LogTrace("Connect Retry", signature, LOG_INDENT);
        OnConnect();
        break;
    case TIMER_CAPTURE:
        UpdateMenuButton(0);
        Raise(ERROR_INFO_DETAIL_SHOOT_TIMEOUT);
        break;
    default:
        break;
    }
}

bool CMMainWidget::OnConnect()
{
    const char* signature = "bool CMMainWidget::OnConnect()";
    CMStatusManager* status = CMStatusManager::GetInstance();
    const int no = status->GetValue(STATUS_SELECT_CONNECT_NO).toInt();
    const QString address = SelectedValue(no, STATUS_CONNECTION1_IP_ADDRESS, STATUS_CONNECTION2_IP_ADDRESS,
                                          STATUS_CONNECTION3_IP_ADDRESS);
    m_bAuthError = false;
    if (NoConnectionChosen()) {
        // Said as it is, and not tried again: a connection is chosen only in
        // the connection settings, whose leaving starts a new try.
        m_bLoginTimedOut = false;
        OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
        StopTimer(TIMER_RETRY);
        LogInfo("No connection chosen: nothing to connect to", signature, LOG_INDENT);
        return false;
    }
    const bool unitAddress = CMTcpConnectionApl::IsUnitAddress(address);
    if (!unitAddress && !address.isEmpty() && address != m_strWarnedAddress) {
        // Once per address, not on every try.
        LogWarn(QStringLiteral("No unit address: %1").arg(CMLogText::Escape(address, 64)), signature, LOG_INDENT);
        m_strWarnedAddress = address;
    }
    if (!unitAddress || m_pTcpConnection == nullptr) {
        m_bLoginTimedOut = false;
        m_iRetryCount += 1;
        OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
        LogTrace("ip error.", signature, LOG_INDENT);
        return false;
    }
    if (!AddressConfirmed(no)) {
        return false;
    }
    const QString passwordKey = no >= 1 && no <= 3 ? PASSWORD_KEYS[no - 1] : QString();
    if (!passwordKey.isEmpty() && !PasswordReady(passwordKey)) {
        return false;
    }
    if (!PasswordForAddress(no, address)) {
        return false;
    }

    if (!m_pTcpConnection->IsConnected()) {
        // A handshake slower than the connect wait goes on; the connection
        // it makes is taken at the next try.
        m_pTcpConnection->TCPConnect(address, TCP_PORT);
        m_bOwnConnection = m_pTcpConnection->IsConnected() || m_pTcpConnection->IsConnecting();
    } else if (!m_bOwnConnection) {
        // Another screen (the connection test) holds the control connection:
        // it is not logged in from here; count the try as failed.
        LogTrace("Control connection in use by another screen.", signature, LOG_INDENT);
        m_iRetryCount = qMin(m_iRetryCount + 1, RETRY_COUNT_LIMIT + 1);
        OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
        return false;
    }
    if (!m_pTcpConnection->IsConnected()) {
        // No connection: the unit is not reached, whatever an earlier
        // log-in did.
        m_bLoginTimedOut = false;
        m_iRetryCount = qMin(m_iRetryCount + 1, RETRY_COUNT_LIMIT + 1);
        qDebug().noquote() << "time" << QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))
                           << "Count=" << m_iRetryCount;
        OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
        return false;
    }
    OnChangeConnectStatus(CONNECT_STATUS_LOGIN);
    m_bWaitLogin = true;
    StartTimer(TIMER_LOGIN, TimerInterval(TIMER_LOGIN));
    SendLogin(no);
    return true;
}

bool CMMainWidget::PasswordReady(const QString& passwordKey)
{
    CMStatusManager* status = CMStatusManager::GetInstance();
    // A read that failed or timed out is not final: every try asks again.
    status->ReadSecretAgain(passwordKey);
    if (!status->IsSecretPending(passwordKey)) {
        m_strAwaitedPasswordKey.clear();
        m_bPasswordUnread = false;
        return true;
    }
    // Nothing is connected until the password is there; the try is made
    // again when the read ends.
    if (m_strAwaitedPasswordKey != passwordKey) {
        LogTrace("Log-in waits for the password.", "bool CMMainWidget::PasswordReady(const QString&)", LOG_INDENT);
        m_strAwaitedPasswordKey = passwordKey;
    }
    OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
    return false;
}

bool CMMainWidget::AddressConfirmed(int no)
{
    CMVemraAplSetting* settings = CMStatusManager::GetInstance()->AplSetting();
    if (settings == nullptr || settings->IsAddressConfirmed(no)) {
        m_bAddressUnconfirmed = false;
        return true;
    }
    if (!m_bAddressUnconfirmed) {
        LogWarn(QStringLiteral("Log-in not sent: connection %1 comes from a settings file that was not trusted (%2)")
                    .arg(no)
                    .arg(CMLogText::Escape(settings->TrustProblem(), 600)),
                "bool CMMainWidget::AddressConfirmed(int)", LOG_INDENT);
        m_bAddressUnconfirmed = true;
    }
    // Shows the failed state's message, which is this one.
    OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
    return false;
}

bool CMMainWidget::PasswordForAddress(int no, const QString& address)
{
    CMVemraAplSetting* settings = CMStatusManager::GetInstance()->AplSetting();
    QString savedFor;
    if (settings == nullptr || settings->PasswordMayGoTo(no, address, &savedFor)) {
        m_strPasswordSavedFor.clear();
        return true;
    }
    if (savedFor != m_strPasswordSavedFor) {
        LogWarn(QStringLiteral("Log-in not sent: the password of connection %1 was saved for [%2], not for [%3]. "
                               "It goes there only once the connection is confirmed in the connection settings")
                    .arg(no)
                    .arg(CMLogText::Escape(savedFor, 64), CMLogText::Escape(address, 64)),
                "bool CMMainWidget::PasswordForAddress(int, const QString&)", LOG_INDENT);
        m_strPasswordSavedFor = savedFor;
    }
    OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
    return false;
}

void CMMainWidget::SendLogin(int no)
{
    m_strAwaitedPasswordKey.clear();
    const QString user =
        SelectedValue(no, STATUS_CONNECTION1_USER_ID, STATUS_CONNECTION2_USER_ID, STATUS_CONNECTION3_USER_ID);
    const QString password =
        SelectedValue(no, STATUS_CONNECTION1_PASSWORD, STATUS_CONNECTION2_PASSWORD, STATUS_CONNECTION3_PASSWORD);
    const bool lowSpeed = CMStatusManager::GetInstance()->GetValue(STATUS_LIVE_SPEED).toBool();
    m_pTcpConnection->SendLoginReq(ScrambleString(user), ScrambleString(password), lowSpeed);
}

void CMMainWidget::ReportPasswordUnread(const QString& passwordKey)
{
    // Once until the password is read again, not at every try.
    if (!m_bPasswordUnread) {
        LogWarn(QStringLiteral("Log-in not sent: the password %1 could not be read from the secret store.")
                    .arg(CMLogText::Escape(passwordKey, 64)),
                "void CMMainWidget::ReportPasswordUnread(const QString&)", LOG_INDENT);
        m_bPasswordUnread = true;
    }
    if (m_eConnectStatus == CONNECT_STATUS_NOT_CONNECT || m_eConnectStatus == CONNECT_STATUS_CONNECTING) {
        ReleaseGroup(GROUP_FAILED);
        ReleaseGroup(GROUP_CONNECTING);
        Raise(ERROR_INFO_DETAIL_PASSWORD_UNREAD);
        m_eFailCause = FAIL_CAUSE_PASSWORD_UNREAD;
    }
}

void CMMainWidget::RefuseLogin()
{
    OnChangeConnectStatus(CONNECT_STATUS_AUTH_ERROR);
    m_bAuthError = true;
    OnDisconnect();
}

void CMMainWidget::OnSecretReadFinished(const QString& key)
{
    if (m_strAwaitedPasswordKey.isEmpty() || key != m_strAwaitedPasswordKey) {
        return;
    }
    m_strAwaitedPasswordKey.clear();
    if (CMStatusManager::GetInstance()->IsSecretReadFailed(key)) {
        // The retry timer asks again.
        ReportPasswordUnread(key);
        return;
    }
    if (!m_bRetryEnable) {
        return;
    }
    StopTimer(TIMER_RETRY);
    OnConnect();
}

void CMMainWidget::OnRecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo)
{
    const char* signature = "void CMMainWidget::OnRecvLoginRes(bool, QString, int)";
    LogTrace(QStringLiteral("Authentication=%1  IPAddress=%2  PortNo=%3")
                 .arg(QString::number(bAuthentication ? 1 : 0), CMLogText::Escape(strIPAddress, 64),
                      QString::number(iPortNo)),
             signature, LOG_INDENT);
    if (m_eConnectStatus != CONNECT_STATUS_LOGIN || !m_bWaitLogin) {
        // Not the answer to this screen's log-in (the connection test logs
        // in over the same control connection): its timer is left alone.
        LogTrace(QStringLiteral("CMMainWidget OnRecvLoginRes Stop  CommStatus=%1").arg(m_eConnectStatus), signature,
                 LOG_INDENT);
        return;
    }
    StopTimer(TIMER_LOGIN);
    m_bWaitLogin = false;
    m_bLoginTimedOut = false;
    // A new session learns its sender again.
    ShowSenderWarning(false);
    if (bAuthentication) {
        if (iPortNo == 0) {
            OnChangeConnectStatus(CONNECT_STATUS_LIVE);
        } else if (iPortNo < 1 || iPortNo > 65535) {
            LogError(QStringLiteral("Live port out of range: %1").arg(iPortNo), signature, LOG_INDENT);
            OnChangeConnectStatus(CONNECT_STATUS_UDP_ERROR);
        } else if (m_pUdpSocket->UdpConnect(strIPAddress, iPortNo, m_pTcpConnection->LocalAddress())) {
            OnChangeConnectStatus(CONNECT_STATUS_LIVE);
        } else {
            EndSessionPortTaken(iPortNo);
        }
    } else {
        RefuseLogin();
    }
    LogTrace("END", signature, LOG_INDENT);
}

void CMMainWidget::EndSessionPortTaken(int port)
{
    // The unit streams to whoever holds the port for as long as this log-in
    // lasts: the link is closed at once and not opened again by itself.
    LogWarn(QStringLiteral("Live port %1 could not be bound (another program holds it): session ended, no new log-in "
                           "until asked.")
                .arg(port),
            "void CMMainWidget::EndSessionPortTaken(int)", LOG_INDENT);
    m_bLivePortTaken = true;
    m_bRetryEnable = false;
    OnDisconnect();
}

void CMMainWidget::OnChangeConnectStatus(CMMainWidget::EN_CONNECT_STATUS status)
{
    const char* signature = "void CMMainWidget::OnChangeConnectStatus(CMMainWidget::EN_CONNECT_STATUS)";
    LogTrace(QStringLiteral("old Status = %1 new Status  %2").arg(m_eConnectStatus).arg(status), signature,
             LOG_INDENT);
    ConnectRetry(status);
    if (status == CONNECT_STATUS_NOT_CONNECT) {
        if (m_iRetryCount > RETRY_COUNT_LIMIT) {
            m_iRetryCount = RETRY_COUNT_LIMIT + 1;
        } else {
            status = CONNECT_STATUS_CONNECTING;
        }
    }
    if (status == m_eConnectStatus) {
        // Same state, maybe another cause: its own message, not the last one's.
        if (status == CONNECT_STATUS_NOT_CONNECT || status == CONNECT_STATUS_CONNECTING) {
            ShowFailMessage();
        }
        return;
    }
    m_eConnectStatus = status;
    m_eFailCause = FAIL_CAUSE_NONE;
    LogTrace(QStringLiteral("Change Status [%1]").arg(status), signature, LOG_INDENT);
    ReleaseGroup(GROUP_FAILED);
    ReleaseGroup(GROUP_CONNECTING);
    ReleaseGroup(GROUP_LIVE);
    switch (status) {
    case CONNECT_STATUS_NOT_CONNECT:
    case CONNECT_STATUS_CONNECTING:
        ButtonsOff();
        ShowFailMessage();
        break;
    case CONNECT_STATUS_LOGIN:
        m_iRetryCount = 0;
        Raise(ERROR_INFO_DETAIL_TCP_CONNECTING);
        if (m_bLoginTimedOut) {
            Raise(ERROR_INFO_DETAIL_CONNECT_TIMEOUT);
        }
        break;
    case CONNECT_STATUS_UDP_CONNECTING:
        m_iRetryCount = 0;
        Raise(ERROR_INFO_DETAIL_UDP_CONNECTING);
        break;
    case CONNECT_STATUS_AUTH_ERROR:
        Raise(ERROR_INFO_DETAIL_AUTHENTICATION_ERROR);
        ButtonsOff();
        break;
    case CONNECT_STATUS_LIVE:
        m_iRetryCount = 0;
        UpdateMenuButtonState(1, CONNECT_STATUS_LIVE, m_bCameraActive, m_dScaleFactor);
        UpdateMenuButtonState(0, CONNECT_STATUS_LIVE, m_bCameraActive, m_dScaleFactor);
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

bool CMMainWidget::NoConnectionChosen()
{
    const int no = CMStatusManager::GetInstance()->GetValue(STATUS_SELECT_CONNECT_NO).toInt();
    return no < 1 || no > 3;
}

CMMainWidget::EN_FAIL_CAUSE CMMainWidget::FailCause() const
{
    if (m_bLivePortTaken) {
        return FAIL_CAUSE_LIVE_PORT_TAKEN;
    }
    if (NoConnectionChosen()) {
        return FAIL_CAUSE_NO_CONNECTION_CHOSEN;
    }
    if (m_bAuthError) {
        return FAIL_CAUSE_AUTHENTICATION_ERROR;
    }
    if (m_bAddressUnconfirmed) {
        return FAIL_CAUSE_SETTINGS_UNTRUSTED;
    }
    if (!m_strPasswordSavedFor.isEmpty()) {
        return FAIL_CAUSE_PASSWORD_ELSEWHERE;
    }
    if (m_bPasswordUnread) {
        return FAIL_CAUSE_PASSWORD_UNREAD;
    }
    if (m_bLoginTimedOut) {
        return FAIL_CAUSE_CONNECT_TIMEOUT;
    }
    return m_iRetryCount <= RETRY_COUNT_LIMIT ? FAIL_CAUSE_TCP_CONNECTING : FAIL_CAUSE_TCP_NOT_CONNECT;
}

void CMMainWidget::ShowFailMessage()
{
    const char* signature = "void CMMainWidget::OnChangeConnectStatus(CMMainWidget::EN_CONNECT_STATUS)";
    const EN_FAIL_CAUSE cause = FailCause();
    if (cause == m_eFailCause) {
        return;
    }
    if (m_eFailCause != FAIL_CAUSE_NONE) {
        ReleaseGroup(GROUP_FAILED);
        ReleaseGroup(GROUP_CONNECTING);
    }
    m_eFailCause = cause;
    Raise(Message(cause));
    if (cause == FAIL_CAUSE_TCP_CONNECTING) {
        LogDebug("ERROR_INFO_DETAIL_TCP_CONNECTING", signature, LOG_INDENT);
    } else if (cause == FAIL_CAUSE_TCP_NOT_CONNECT) {
        LogDebug("ERROR_INFO_DETAIL_TCP_NOT_CONNECT", signature, LOG_INDENT);
    }
}

void CMMainWidget::ConnectRetry(EN_CONNECT_STATUS status)
{
    const char* signature = "void CMMainWidget::ConnectRetry(CMMainWidget::EN_CONNECT_STATUS)";
    if (status != CONNECT_STATUS_NOT_CONNECT && status != CONNECT_STATUS_AUTH_ERROR &&
        status != CONNECT_STATUS_UDP_ERROR) {
        return;
    }
    if (!m_bRetryEnable) {
        // A try already scheduled is dropped as well.
        StopTimer(TIMER_RETRY);
        return;
    }
    if (IsTimerActive(TIMER_RETRY)) {
        LogTrace(QStringLiteral("Connect Status  = %1. Already timer has started. ").arg(status), signature,
                 LOG_INDENT);
        return;
    }
    StartRetryTimer(m_iRetryInterval);
    m_iRetryInterval = TimerInterval(TIMER_RETRY);
    LogTrace(QStringLiteral("Connect Status = %1. Connect Retry Start!!").arg(status), signature, LOG_INDENT);
}

bool CMMainWidget::OnDisconnect()
{
    LogTrace("", "bool CMMainWidget::OnDisconnect()", LOG_INDENT);
    m_bFramesStale = false;
    m_FrameWatch.Reset();
    m_bWaitLogin = false;
    StopTimer(TIMER_LOGIN);
    m_strAwaitedPasswordKey.clear();
    if (m_pTcpConnection != nullptr && m_bOwnConnection &&
        (m_pTcpConnection->IsConnected() || m_pTcpConnection->IsConnecting())) {
        m_bOwnConnection = false;
        m_pTcpConnection->TCPClose();
    }
    m_bOwnConnection = false;
    LogTrace("UdpDisconnect", "bool CMMainWidget::OnDisconnect()", LOG_INDENT);
    const bool result = m_pUdpSocket->UdpDisconnect();
    ShowSenderWarning(false);
    m_pLiveView->UpdateImage(nullptr);
    if (m_iSliderIndex == 0 || m_iSliderIndex == 1) {
        m_pSlider[m_iSliderIndex]->ShowSlider(false, QVariant(0), nullptr);
    }
    m_pMainMenu->m_bBrightnessOn = false;
    OnChangeConnectStatus(CONNECT_STATUS_NOT_CONNECT);
    m_pPopupMessage->UpdateVisible();
    return result;
}

void CMMainWidget::UpdateCameraActive()
{
    UpdateDecoding();
    m_bCameraActive = CMStatusManager::GetInstance()->GetValue(STATUS_CAMERA_ACTIVE).toBool();
    if (m_eConnectStatus != CONNECT_STATUS_LIVE) {
        Release(ERROR_INFO_DETAIL_RECEIVING);
        Release(ERROR_INFO_DETAIL_NO_IMAGE);
    } else if (!m_bCameraActive) {
        Raise(ERROR_INFO_DETAIL_NO_IMAGE);
        Release(ERROR_INFO_DETAIL_RECEIVING);
    } else if (!m_FrameWatch.HasFrame()) {
        Release(ERROR_INFO_DETAIL_NO_IMAGE);
        Raise(ERROR_INFO_DETAIL_RECEIVING);
    } else if (m_FrameWatch.IsStale(m_Clock.elapsed())) {
        // The picture on screen is frozen: it must not pass for live.
        if (!m_bFramesStale) {
            LogWarn(QStringLiteral("No live frame for %1 ms.").arg(m_FrameWatch.Limit()),
                    "void CMMainWidget::UpdateCameraActive()", LOG_INDENT);
        }
        m_bFramesStale = true;
        Release(ERROR_INFO_DETAIL_NO_IMAGE);
        Raise(ERROR_INFO_DETAIL_RECEIVING);
    } else {
        Release(ERROR_INFO_DETAIL_RECEIVING);
        Release(ERROR_INFO_DETAIL_NO_IMAGE);
    }
    UpdateMenuButton(0);
    UpdateMenuButton(1);
    if (m_eConnectStatus != CONNECT_STATUS_LIVE && (m_iSliderIndex == 0 || m_iSliderIndex == 1) &&
        m_pSlider[m_iSliderIndex]->isVisible()) {
        m_pSlider[m_iSliderIndex]->ShowSlider(false, QVariant(0), nullptr);
    }
}

void CMMainWidget::UpdateMenuButton(int index)
{
    UpdateMenuButtonState(index, m_eConnectStatus, m_bCameraActive, m_dScaleFactor);
}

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
    // Decoded for the pane's present box; a larger box asks for the next.
    QSize frameSize;
    m_pRebuildImage->GetImage(m_imgLive, frameSize);
    m_pLiveView->UpdateImage(&m_imgLive, frameSize);
    m_pRebuildImage->SetDrawBox(m_pLiveView->DrawBox());
    OnChangeBrightness(iCameraMode, iCameraGain, iCameraEV, bAELock);
    if (!m_FrameWatch.HasFrame() || m_bFramesStale) {
        m_pPopupMessage->Clear();
        Release(ERROR_INFO_DETAIL_RECEIVING);
    }
    m_FrameWatch.Frame(m_Clock.elapsed());
    m_bFramesStale = false;
}

void CMMainWidget::HideSliders(const QVariant& value)
{
    m_pSlider[0]->ShowSlider(false, value, nullptr);
    m_pSlider[1]->ShowSlider(false, value, nullptr);
}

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
    if (index != m_iSliderIndex) {
        HideSliders(QVariant(int(SliderBrightnessWidget::NO_VALUE)));
        changed = true;
    }
    m_iSliderIndex = index;
    if (m_vSliderValue[index] != value) {
        changed = true;
        m_vSliderValue[index] = value;
    }
    SliderBrightnessWidget* slider = m_pSlider[index];
    slider->SetControlsEnabled(!bAELock);
    if (changed) {
        slider->SetValue(value);
        if (m_pMainMenu->m_bBrightnessOn && !slider->isVisible()) {
            const QPoint anchor = m_pMainMenu->pos();
            slider->ShowSlider(true, value, &anchor);
        }
    }
}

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
    LogTrace(QStringLiteral("change facor [%1]").arg(factor, 0, 'g'), Q_FUNC_INFO, LOG_INDENT);
    m_dScaleFactor = factor;
    // Zoomed in, the frame shown is decoded again at full size.
    m_pRebuildImage->SetDrawBox(m_pLiveView->DrawBox());
    UpdateMenuButton(0);
}

// ---------------------------------------------------------------------------
// Capture

void CMMainWidget::OnShooting()
{
    LogTrace("OnShooting", "void CMMainWidget::OnShooting()", LOG_INDENT);
    if (m_pTcpConnection != nullptr && m_pTcpConnection->IsConnected()) {
        CMStatusManager* status = CMStatusManager::GetInstance();
        QString type = status->GetValue(STATUS_SELECT_IMAGE_FORMAT_TYPE).toString();
        const bool overlay = status->GetValue(STATUS_SELECT_OVERLAY).toBool();
        if (type.isEmpty()) {
            type = QStringLiteral("Jpeg");
        }
        Release(ERROR_INFO_DETAIL_SHOOT_TIMEOUT);
        Release(ERROR_INFO_DETAIL_IMAGE_NOT_SAVED);
        Release(ERROR_INFO_DETAIL_FOLDER_REFUSED);
        StartTimer(TIMER_CAPTURE, TimerInterval(TIMER_CAPTURE));
        m_pTcpConnection->SendCaptureReq(type, overlay);
    }
    CMShutterRule::Play(m_pShutterPlayer, SHUTTER_PLAYERS);
}

void CMMainWidget::OnRecvCaptureRes(QString strType, QByteArray baFile)
{
    const char* signature = "void CMMainWidget::OnRecvCaptureRes(QString, QByteArray)";
    StopTimer(TIMER_CAPTURE);
    m_pMainMenu->SetButtonEnable(0, true);
    QString extension = strType == QLatin1String("Jpeg") ? QStringLiteral("Jpg") : QStringLiteral("Tif");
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
    if (content != extension) {
        LogWarn(QStringLiteral("Captured file is %1 data; saved as such.").arg(content), signature, LOG_INDENT);
        extension = content;
    }
    // Written in the storage thread; the result comes back queued. The
    // destructor lets that thread finish its saves before this object goes.
    QMetaObject::invokeMethod(
        m_pDataAccess,
        [this, extension, baFile]() {
            const CMDataAccessVemra::EN_SAVE_RESULT result = CMDataAccessVemra::SaveNewFile(extension, baFile);
            QMetaObject::invokeMethod(
                this, [this, result]() { OnCaptureSaved(result); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    baFile.clear();
}

void CMMainWidget::OnCaptureSaved(int result)
{
    // A full or missing folder must not pass for a saved picture.
    if (result == CMDataAccessVemra::SAVE_FOLDER_REFUSED) {
        Raise(ERROR_INFO_DETAIL_FOLDER_REFUSED);
    } else if (result != CMDataAccessVemra::SAVE_DONE) {
        Raise(ERROR_INFO_DETAIL_IMAGE_NOT_SAVED);
    }
    emit CaptureSavedEvent(result == CMDataAccessVemra::SAVE_DONE);
}

// ---------------------------------------------------------------------------
// Widget

void CMMainWidget::updateLayout()
{
    m_pLiveView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lblCampus->hide();
    horizontalLayout->addWidget(m_pLiveView, 132);
    horizontalLayout->addWidget(m_pMainMenu, 0);
}

void CMMainWidget::retranslateUi() {}

void CMMainWidget::ReservedHook() {}

void CMMainWidget::OnStatusChanged(const QString& key, const QVariant& value)
{
    Q_UNUSED(value)
    // A tap on the live view asks again after the live port was taken.
    if (key == STATUS_EVENT_DISPLAY_BOTTON_MAIN_WIDGET && m_bLivePortTaken && isVisible()) {
        LogInfo("Live view tapped: connecting again.", "void CMMainWidget::OnStatusChanged(const QString&, const QVariant&)",
                LOG_INDENT);
        OnConnectStart();
    }
}

void CMMainWidget::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    m_pPopupMessage->UpdateVisible();
}

void CMMainWidget::showEvent(QShowEvent* event)
{
    Q_UNUSED(event)
    // Exposure of the window (unmapped, mapped again) reaches only its handle.
    QWindow* handle = window()->windowHandle();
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
    return CMBaseWidget::eventFilter(watched, event);
}

bool CMMainWidget::IsPictureShown() const
{
    const QWidget* top = window();
    const QWindow* handle = top->windowHandle();
    return isVisible() && m_pLiveView->isVisible() && !top->isMinimized() && handle != nullptr &&
           handle->isExposed();
}

void CMMainWidget::UpdateDecoding()
{
    m_pRebuildImage->SetDecoding(IsPictureShown());
}

void CMMainWidget::OnFrameHeld()
{
    if (m_bFramesStale) {
        m_pPopupMessage->Clear();
        Release(ERROR_INFO_DETAIL_RECEIVING);
    }
    m_FrameWatch.Frame(m_Clock.elapsed());
    m_bFramesStale = false;
}

void CMMainWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        CMStatusManager::GetInstance()->SetValueNotify(STATUS_EVENT_DISPLAY_BOTTON_MAIN_WIDGET, 0);
    }
}
