/*
 * Runs a three-step check of one stored connection and shows each step's result as a picture. The
 * steps are TCP connect, log-in request and answer, and the authentication flag in the answer.
 * Showing the dialog calls StartTest, which queues OnTryConnect. Each step that succeeds queues
 * the next step after m_iStepDelayMsec. Each step also restarts the shared m_TimeoutTimer, and
 * OnTimeout or OnTCPDisconnected ends whichever step m_iTestState names. Every delayed or
 * signalled entry first checks visibility and m_iTestState, so late callbacks from a closed dialog
 * or an abandoned step change nothing.
 */
#include "screens/settings/ConnectTest.h"

#include "ui_ConnectTest.h"

#include "core/CMLog.h"
#include "core/CMResourceDef.h"
#include "core/CMScramble.h"
#include "core/CMSecretMemory.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMLogText.h"
#include "device/CMTcpConnectionApl.h"
#include "ui/CMScale.h"

#include <QDebug>

namespace
{
// The [2dp] placeholder is replaced in updateLayout with the pixel width of 2 dp, so the corner
// radius follows the screen scale.
const QString FRAME_STYLE = QStringLiteral(
    "QFrame#frameConnectTest {  background-color: rgba(244,244,244,255);  border-width: 0px;  border-style: solid;  "
    "border-radius: [2dp]px;}");
}

// The refused, no-route and no-answer texts come from the connection's failure kind; the log-in
// texts below them come from later steps.
const QString ConnectTest::REASON_REFUSED = QStringLiteral("Refused: no unit listens at this address");
const QString ConnectTest::REASON_NO_ROUTE = QStringLiteral("No route to this address: check the network");
const QString ConnectTest::REASON_NO_ANSWER = QStringLiteral("No answer from this address");
const QString ConnectTest::REASON_OTHER = QStringLiteral("Connection failed: %1");
const QString ConnectTest::REASON_NO_LOGIN_ANSWER = QStringLiteral("Connected, but the log-in got no answer");
const QString ConnectTest::REASON_CLOSED = QStringLiteral("The unit closed the connection during the log-in");
const QString ConnectTest::REASON_LOGIN_REFUSED = QStringLiteral("The unit refused the user ID or password");

// The connection may be null; every use below checks it, and a null connection makes each connect
// attempt fail at once.
ConnectTest::ConnectTest(QWidget* parent, CMTcpConnectionApl* connection, int spacerWidth)
    : CMMsgDialogWidgetBase(parent)
    , m_iSpacerWidth(spacerWidth)
{
    m_pUi = new Ui::ConnectTest;
    m_pUi->setupUi(this);
    m_pTcpConnection = connection;
    CMScale::MarginZero(this);
    SignalSlotConnect();
    m_ShadowWidget = m_pUi->frameConnectTest;
    // The reason label is made here in code and goes into the layout just before the button row,
    // so it sits between the steps and the buttons.
    m_pReason = new QLabel(m_pUi->frameConnectTest);
    m_pReason->setObjectName(QStringLiteral("lblReason"));
    m_pUi->widgetConnectTestLayout->insertWidget(m_pUi->widgetConnectTestLayout->indexOf(m_pUi->frameButtons),
                                                 m_pReason);
    // The step pictures are no controls: Tab passes them by.
    for (QPushButton* step : {m_pUi->btnConnect, m_pUi->btnCommunication, m_pUi->btnAuthentication}) {
        step->setFocusPolicy(Qt::NoFocus);
    }
    // The dialog starts hidden, and showing it is what starts a test (see showEvent).
    hide();
}

// Delegates with no connection and a zero spacer; SetTcpConnection can supply the connection
// later.
ConnectTest::ConnectTest(QWidget* parent)
    : ConnectTest(parent, nullptr, 0)
{
}

ConnectTest::~ConnectTest()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // The timer stops and the signals are cut before the UI is deleted, so no time-out or
    // connection event can reach a slot that uses m_pUi afterwards.
    m_TimeoutTimer.stop();
    CMSecretMemory::Wipe(&m_strPassword);
    SignalSlotDisconnect();
    close();
    delete m_pUi;
    m_pUi = nullptr;
}

void ConnectTest::SignalSlotConnect()
{
    // Old connections are cut first, so calling this again from SetTcpConnection does not deliver
    // each event twice.
    SignalSlotDisconnect();
    if (m_pTcpConnection != nullptr) {
        m_Connections << connect(m_pTcpConnection, &CMTcpConnectionApl::TCPConnectEvent, this,
                                 &ConnectTest::OnTCPConnected)
                      << connect(m_pTcpConnection, &CMTcpConnectionApl::TCPDisconnectEvent, this,
                                 &ConnectTest::OnTCPDisconnected)
                      << connect(m_pTcpConnection, &CMTcpConnectionApl::RecvLoginRes, this,
                                 &ConnectTest::OnRecvLoginRes);
    }
    // The time-out connection is rebuilt on every call because SignalSlotDisconnect removes it
    // along with the others.
    m_Connections << connect(&m_TimeoutTimer, &QTimer::timeout, this, &ConnectTest::OnTimeout);
}

void ConnectTest::SignalSlotDisconnect()
{
    for (const QMetaObject::Connection& connection : qAsConst(m_Connections)) {
        disconnect(connection);
    }
    m_Connections.clear();
}

void ConnectTest::SetTcpConnection(CMTcpConnectionApl* connection)
{
    m_pTcpConnection = connection;
    SignalSlotConnect();
}

// No range checks are made; the new values apply from the next scheduled step or time-out restart.
void ConnectTest::SetDurations(int stepDelayMsec, int connectTimeoutMsec, int loginTimeoutMsec)
{
    m_iStepDelayMsec = stepDelayMsec;
    m_iConnectTimeoutMsec = connectTimeoutMsec;
    m_iLoginTimeoutMsec = loginTimeoutMsec;
}

void ConnectTest::SetConnectInfo(int iConnectionNo, const QString& strIPAddress, const QString& strUserID,
                                 const QString& strPassword)
{
    m_iConnectionNo = iConnectionNo;
    m_strIPAddress = strIPAddress;
    m_strUserID = strUserID;
    // The previous password is wiped before the new one replaces it, so no old copy is left in
    // this object.
    CMSecretMemory::Wipe(&m_strPassword);
    m_strPassword = strPassword;
    m_pUi->lblConnection->setText(QStringLiteral("Connection %1").arg(iConnectionNo));
}

void ConnectTest::ShowDialog()
{
    // Layout comes before visibility because SetDialogVisible(true) leads to showEvent, which
    // starts the test at once.
    updateLayout();
    SetDialogVisible(true);
}

QAbstractButton* ConnectTest::DefaultButton() const
{
    return m_pUi->btnOK;
}

QAbstractButton* ConnectTest::CancelButton() const
{
    return m_pUi->btnOK;
}

void ConnectTest::updateLayout()
{
    Ui::ConnectTest* ui = m_pUi;
    CMScale::MarginZero(this);
    CMScale::ChangeSpacerSizeDp(ui->hsSpacerLeft, m_iSpacerWidth);

    CMScale::SetFixedSizeDp(ui->frameConnectTest, 424, 276);
    ui->frameConnectTest->setAutoFillBackground(true);
    // Copying FRAME_STYLE keeps the template intact for later layout passes.
    ui->frameConnectTest->setStyleSheet(
        QString(FRAME_STYLE).replace(QStringLiteral("[2dp]"), QString::number(CMScale::DpToPxX(2))));

    CMScale::SetFixedHeightDp(ui->frameTitleUpper, 12);
    CMScale::SetFixedHeightDp(ui->frameTitle, 24);
    CMScale::SetFixedHeightDp(ui->lblTitle, 24);
    CMScale::SetFontSize(ui->lblTitle, 20, false);
    CMScale::SetTextColor(ui->lblTitle, 0, 0, 0, 255);
    ui->lblTitle->setAlignment(Qt::AlignCenter);
    CMScale::SetFixedHeightDp(ui->frameTitleLower, 11);
    CMScale::SetFixedHeightDp(ui->frameLine, 1);
    CMScale::SetBackgroundColor(ui->frameLine, 100, 100, 100, 255);

    CMScale::SetFixedHeightDp(ui->frameConnectionXUpper, 12);
    CMScale::SetFixedHeightDp(ui->frameConnectionX, 24);
    CMScale::SetContentsMarginsDp(ui->frameConnectionX, 24, 0, 0, 0);
    CMScale::CopyFont(ui->lblConnection, ui->lblTitle);
    CMScale::CopyTextColor(ui->lblConnection, ui->lblTitle);
    CMScale::CopyFixedHeight(ui->lblConnection, ui->lblTitle);
    CMScale::SetFixedHeightDp(ui->frameConnectionXLower, 11);

    CMScale::SetFixedHeightDp(ui->frameConnect, 28);
    CMScale::SetContentsMarginsDp(ui->frameConnect, 24, 0, 0, 0);
    ui->btnConnect->setFlat(true);
    CMScale::SetFixedSizeDp(ui->btnConnect, 28, 28);
    CMScale::SetIconSizeDp(ui->btnConnect, 28, 28);
    CMScale::SetFixedHeightDp(ui->frameConnectLower, 11);

    CMScale::SetFixedHeightDp(ui->frameCommunication, 28);
    CMScale::SetContentsMarginsDp(ui->frameCommunication, 24, 0, 0, 0);
    CMScale::SetFixedHeightDp(ui->frameCommunicationLower, 8);
    CMScale::SetFixedHeightDp(ui->frameAuthentication, 28);
    CMScale::SetContentsMarginsDp(ui->frameAuthentication, 24, 0, 0, 0);
    CMScale::SetFixedHeightDp(ui->frameAuthenticationLower, 1);
    for (QPushButton* button : {ui->btnCommunication, ui->btnAuthentication}) {
        button->setFlat(true);
        // The other two step pictures copy the connect picture's 28×28 dp size and icon size, so
        // all three line up.
        CMScale::CopyFixedSize(button, ui->btnConnect);
        CMScale::CopyIconSize(button, ui->btnConnect);
    }
    const struct
    {
        QLabel* label;
        QPushButton* button;
    } steps[] = {{ui->lblConnect, ui->btnConnect},
                 {ui->lblCommunication, ui->btnCommunication},
                 {ui->lblAuthentication, ui->btnAuthentication}};
    for (const auto& step : steps) {
        CMScale::SetContentsMarginsDp(step.label, 20, 0, 0, 0);
        CMScale::CopyFont(step.label, ui->lblTitle);
        CMScale::CopyTextColor(step.label, ui->lblTitle);
        // Each step label takes its picture's fixed height (28 dp), which keeps text and picture
        // centred on one row.
        CMScale::CopyFixedHeight(step.label, step.button);
        step.label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

    CMScale::SetFixedHeightDp(m_pReason, 24);
    CMScale::SetContentsMarginsDp(m_pReason, 24, 0, 24, 0);
    CMScale::SetFontSize(m_pReason, 14, false);
    CMScale::SetTextColor(m_pReason, 198, 40, 40, 255);
    m_pReason->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    CMScale::SetFixedHeightDp(ui->frameButtons, 56);
    CMScale::SetContentsMarginsDp(ui->frameButtons, 24, 0, 0, 0);
    CMScale::SetFixedWidthDp(ui->widgetButtonsC, 24);
    CMScale::SetButtonStyleMarginWH(ui->btnRetry, 68, 56, 68, 36, false);
    CMScale::SetButtonIconNormal(ui->btnRetry, IMG_POPUP_RETRY, IMG_POPUP_RETRY, true);
    CMScale::SetButtonIconDisabled(ui->btnRetry, IMG_POPUP_RETRY_BLACK, IMG_POPUP_RETRY_BLACK, true);
    CMScale::SetButtonStyleMarginWH(ui->btnOK, 68, 56, 68, 36, false);
    CMScale::SetButtonIconNormal(ui->btnOK, IMG_POPUP_OK, IMG_POPUP_OK, true);
    CMScale::SetButtonIconDisabled(ui->btnOK, IMG_POPUP_OK_BLACK, IMG_POPUP_OK_BLACK, true);

    // Every layout pass returns all three pictures to the empty box.
    SetIconCheckBoxOut(ui->btnConnect);
    SetIconCheckBoxOut(ui->btnCommunication);
    SetIconCheckBoxOut(ui->btnAuthentication);
    SetShadowEffect();
    // Keeps the overlay above its sibling widgets.
    raise();
}

// ---- step pictures

void ConnectTest::SetIconCheckBoxOut(QPushButton* button)
{
    if (button != nullptr) {
        CMScale::SetButtonIcon(button, IMG_SETTING_CHECK_BOX_OUT, true);
    }
}

void ConnectTest::SetIconLoading(QPushButton* button)
{
    if (button != nullptr) {
        CMScale::SetButtonIcon(button, IMG_SETTING_LOADING, true);
    }
}

void ConnectTest::SetIconCheckBoxIn(QPushButton* button)
{
    if (button != nullptr) {
        CMScale::SetButtonIcon(button, IMG_SETTING_CHECK_BOX_IN, true);
    }
}

void ConnectTest::SetIconCheckBoxClose(QPushButton* button)
{
    if (button != nullptr) {
        CMScale::SetButtonIcon(button, IMG_SETTING_CHECK_BOX_CLOSE, true);
    }
}

void ConnectTest::EnableButtons(bool enable)
{
    m_pUi->btnOK->setEnabled(enable);
    m_pUi->btnRetry->setEnabled(enable);
}

QString ConnectTest::GetReason() const
{
    // OnTimeout reads this to tell whether a disconnect has already explained a failure.
    return m_pReason->text();
}

void ConnectTest::ShowReason(const QString& reason)
{
    m_pReason->setText(reason);
    // An empty reason clears the label without logging, which is how StartTest resets it.
    if (!reason.isEmpty()) {
        LogInfo(QStringLiteral("Connect Test of connection %1 failed: %2").arg(m_iConnectionNo).arg(reason), Q_FUNC_INFO,
                LOG_INDENT);
    }
}

QString ConnectTest::ConnectFailureReason() const
{
    // Without a connection, no failure kind exists to report, so a fixed text is used.
    if (m_pTcpConnection == nullptr) {
        return REASON_OTHER.arg(QStringLiteral("no control connection"));
    }
    switch (m_pTcpConnection->LastConnectFailure()) {
    case CMTcpConnectionApl::CONNECT_FAILURE_REFUSED: return REASON_REFUSED;
    case CMTcpConnectionApl::CONNECT_FAILURE_NO_ROUTE: return REASON_NO_ROUTE;
    case CMTcpConnectionApl::CONNECT_FAILURE_NO_ANSWER: return REASON_NO_ANSWER;
    case CMTcpConnectionApl::CONNECT_FAILURE_NONE:
    case CMTcpConnectionApl::CONNECT_FAILURE_OTHER: break;
    }
    // For the none and other kinds, the socket error code chooses the text; 0 gives "no
    // connection".
    const int error = m_pTcpConnection->LastConnectError();
    // Only the part of the error's name before its first colon is kept.
    return REASON_OTHER.arg(error != 0 ? CMTcpConnectionApl::SocketErrorName(error).section(QLatin1Char(':'), 0, 0)
                                       : QStringLiteral("no connection"));
}

void ConnectTest::RestartTimeout(int msec)
{
    // Stopping first makes the full interval count from now, even if the timer was already
    // running.
    m_TimeoutTimer.stop();
    m_TimeoutTimer.setInterval(msec);
    m_TimeoutTimer.start();
}

// ---- the test

void ConnectTest::closeEvent(QCloseEvent* event)
{
    // Close events are taken here without passing them to the base class.
    Q_UNUSED(event);
}

void ConnectTest::hideEvent(QHideEvent* event)
{
    Q_UNUSED(event);
}

void ConnectTest::showEvent(QShowEvent* event)
{
    Q_UNUSED(event);
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // Each time the dialog is shown, a fresh test begins from the first step.
    StartTest();
}

void ConnectTest::on_btnRetry_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    m_iRetryCount = 0;
    StartTest();
}

void ConnectTest::StartTest()
{
    // The close comes before the state reset, so its disconnect report still sees the old state.
    // In the passed or failed states, that report only re-enables the buttons, and the line after
    // this block disables them again.
    if (m_pTcpConnection != nullptr && (m_pTcpConnection->IsConnected() || m_pTcpConnection->IsConnecting())) {
        // Reports the end of a connection to OnTCPDisconnected with the
        // previous state; an attempt still under way ends unreported.
        m_pTcpConnection->TCPClose();
    }
    EnableButtons(false);
    ShowReason(QString());
    SetIconCheckBoxOut(m_pUi->btnConnect);
    SetIconCheckBoxOut(m_pUi->btnCommunication);
    SetIconCheckBoxOut(m_pUi->btnAuthentication);
    // The state is set before the step is queued, because OnTryConnect drops itself in any other
    // state.
    m_iTestState = TEST_STATE_CONNECT;
    m_iRetryCount = 0;
    QTimer::singleShot(m_iStepDelayMsec, this, &ConnectTest::OnTryConnect);
}

void ConnectTest::OnTryConnect()
{
    // A step that was due after the dialog closed or the test moved on is dropped.
    if (!isVisible() || m_iTestState != TEST_STATE_CONNECT) {
        return;
    }
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    SetIconLoading(m_pUi->btnConnect);
    if (m_pTcpConnection != nullptr) {
        // The port is m_iPort, which is DEFAULT_PORT unless SetPort changed it.
        m_pTcpConnection->TCPConnect(m_strIPAddress, m_iPort);
    }
    // Every attempt, including each retry, gets a full connect time-out.
    RestartTimeout(m_iConnectTimeoutMsec);
    if (m_pTcpConnection == nullptr) {
        // Without a control connection every attempt fails at once.
        OnTCPDisconnected();
    }
}

void ConnectTest::OnTCPConnected()
{
    // A connect report after the dialog is hidden changes nothing.
    if (!isVisible()) {
        qDebug() << "OnTCPConnected is Hide";
        return;
    }
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // The connect time-out ends here; OnTryCommunication starts the log-in time-out.
    m_TimeoutTimer.stop();
    SetIconCheckBoxIn(m_pUi->btnConnect);
    m_iTestState = TEST_STATE_COMMUNICATION;
    QTimer::singleShot(m_iStepDelayMsec, this, &ConnectTest::OnTryCommunication);
}

void ConnectTest::OnTryCommunication()
{
    if (!isVisible() || m_iTestState != TEST_STATE_COMMUNICATION) {
        return;
    }
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // The live-speed setting is read at send time, so the log-in request carries the current
    // choice.
    const bool liveSpeed = CMStatusManager::GetInstance()->GetValue(STATUS_LIVE_SPEED).toBool();
    const QString userID = ScrambleString(m_strUserID);
    SetIconLoading(m_pUi->btnCommunication);
    if (m_pTcpConnection != nullptr) {
        // Made where it is handed on: the connection overwrites the only copy.
        m_pTcpConnection->SendLoginReq(userID, ScrambleString(m_strPassword), liveSpeed);
    }
    RestartTimeout(m_iLoginTimeoutMsec);
}

void ConnectTest::OnRecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo)
{
    // An answer is taken in the connect, communication and authentication states, and ignored once
    // the test has finished or never started.
    if (!isVisible() || m_iTestState == TEST_STATE_FAILED || m_iTestState == TEST_STATE_NONE ||
        m_iTestState == TEST_STATE_PASSED) {
        return;
    }
    m_TimeoutTimer.stop();
    LogTrace(QStringLiteral("Authentication=%1  IPAddress=%2  PortNo=%3")
                 .arg(QString::number(bAuthentication ? 1 : 0), CMLogText::Escape(strIPAddress, 64),
                      QString::number(iPortNo)),
             Q_FUNC_INFO, LOG_INDENT);
    SetIconCheckBoxIn(m_pUi->btnCommunication);
    SetIconLoading(m_pUi->btnAuthentication);
    // The authentication state lasts only until the flag below is checked.
    m_iTestState = TEST_STATE_AUTHENTICATION;
    if (bAuthentication) {
        SetIconCheckBoxIn(m_pUi->btnAuthentication);
        m_iTestState = TEST_STATE_PASSED;
    } else {
        SetIconCheckBoxClose(m_pUi->btnAuthentication);
        m_iTestState = TEST_STATE_FAILED;
        ShowReason(REASON_LOGIN_REFUSED);
    }
    // Buttons are enabled before the close, so the finished state allows both retry and OK.
    EnableButtons(true);
    if (m_pTcpConnection != nullptr) {
        // The final state is already set, so the disconnect that the close may report reaches the
        // finished branch of OnTCPDisconnected instead of reporting REASON_CLOSED.
        m_pTcpConnection->TCPClose();
    }
    if (m_iTestState == TEST_STATE_PASSED) {
        // Passed is emitted only after the connection is closed and the dialog shows the outcome.
        emit Passed(m_iConnectionNo, m_strIPAddress);
    }
}

void ConnectTest::OnTimeout()
{
    LogTrace("", Q_FUNC_INFO, LOG_INDENT);
    // A connect time-out fails the test at once, with no retry; retries come only from disconnect
    // reports.
    if (m_iTestState == TEST_STATE_CONNECT) {
        SetIconCheckBoxClose(m_pUi->btnConnect);
        ShowReason(REASON_NO_ANSWER);
    } else if (m_iTestState == TEST_STATE_COMMUNICATION) {
        // A disconnect in this state leaves the state and the timer unchanged, so this branch is
        // what ends the test.
        SetIconCheckBoxClose(m_pUi->btnCommunication);
        // A connection the unit closed already said why.
        if (GetReason().isEmpty()) {
            ShowReason(REASON_NO_LOGIN_ANSWER);
        }
    } else {
        // Ticks in any other state change nothing.
        return;
    }
    m_iTestState = TEST_STATE_FAILED;
    EnableButtons(true);
}

void ConnectTest::OnTCPDisconnected()
{
    if (!isVisible()) {
        return;
    }
    switch (m_iTestState) {
    case TEST_STATE_CONNECT:
        LogTrace("Connect Test.", Q_FUNC_INFO, LOG_INDENT);
        m_TimeoutTimer.stop();
        // The count starts at 0 and rises once per failed attempt, so the test fails on the
        // disconnect that arrives with the count at 5. That makes six attempts in all, spaced
        // m_iStepDelayMsec apart.
        if (m_iRetryCount >= MAX_CONNECT_RETRIES) {
            m_iTestState = TEST_STATE_FAILED;
            SetIconCheckBoxClose(m_pUi->btnConnect);
            ShowReason(ConnectFailureReason());
            EnableButtons(true);
        } else {
            ++m_iRetryCount;
            qDebug() << QStringLiteral("Connecy Retry %1").arg(m_iRetryCount);
            QTimer::singleShot(m_iStepDelayMsec, this, &ConnectTest::OnTryConnect);
        }
        break;
    case TEST_STATE_COMMUNICATION:
        LogTrace("Communication Test.", Q_FUNC_INFO, LOG_INDENT);
        // The timer keeps running, and OnTimeout later marks the test failed while keeping this
        // reason.
        SetIconCheckBoxClose(m_pUi->btnCommunication);
        ShowReason(REASON_CLOSED);
        EnableButtons(true);
        break;
    case TEST_STATE_AUTHENTICATION:
        LogTrace("Authentication Test.", Q_FUNC_INFO, LOG_INDENT);
        SetIconCheckBoxClose(m_pUi->btnAuthentication);
        ShowReason(REASON_CLOSED);
        EnableButtons(true);
        break;
    // A disconnect before any test has started needs no change.
    case TEST_STATE_NONE:
        LogTrace("None.", Q_FUNC_INFO, LOG_INDENT);
        break;
    case TEST_STATE_PASSED:
    case TEST_STATE_FAILED:
        LogTrace("Finish.", Q_FUNC_INFO, LOG_INDENT);
        EnableButtons(true);
        break;
    default:
        LogTrace("Unkown.", Q_FUNC_INFO, LOG_INDENT);
        EnableButtons(true);
        break;
    }
}

void ConnectTest::on_btnOK_clicked()
{
    LogInfo("[OP]", Q_FUNC_INFO, LOG_INDENT);
    // An attempt still under way must not leave a connection behind.
    if (m_pTcpConnection != nullptr && (m_pTcpConnection->IsConnected() || m_pTcpConnection->IsConnecting())) {
        // The connection is closed while the state is unchanged, so a report from this close goes
        // through the usual OnTCPDisconnected branches.
        m_pTcpConnection->TCPClose();
    }
    // A closed dialog keeps no time-out running, nor the password.
    m_TimeoutTimer.stop();
    CMSecretMemory::Wipe(&m_strPassword);
    SetDialogVisible(false);
    // OK carries the connection number so the receiver knows which test closed.
    emit OK(m_iConnectionNo);
}
