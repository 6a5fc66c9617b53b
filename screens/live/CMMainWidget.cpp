#include "screens/live/CMMainWidget.h"

#include "core/CMLog.h"
#include "core/CMScramble.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "device/CMTcpConnectionApl.h"
#include "ui/CMMainFormWidget.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
enum
{
    STATUS_NOT_CONNECT = 0,
    STATUS_CONNECTING = 1,
    STATUS_LOGIN = 3,
    STATUS_LIVE = 5,
    STATUS_START = 7,
};

QString SelectedKey(const QString& pattern, int no)
{
    return pattern.arg(no);
}
}

CMMainWidget::CMMainWidget(QWidget* parent)
    : CMBaseWidget(parent)
{
    m_pTcpSocket = CMMainFormWidget::ConnectionOf(parent);
    m_pRetryTimer = new QTimer(this);
    m_pRetryTimer->setSingleShot(true);
    connect(m_pRetryTimer, &QTimer::timeout, this, &CMMainWidget::OnRetryTimeout);
    if (m_pTcpSocket != nullptr) {
        connect(m_pTcpSocket, &CMTcpConnectionApl::TCPConnectEvent, this, &CMMainWidget::OnConnected);
        connect(m_pTcpSocket, &CMTcpConnectionApl::RecvLoginRes, this, &CMMainWidget::OnRecvLoginRes);
    }
    auto* layout = new QVBoxLayout(this);
    m_pLabel = new QLabel(this);
    m_pLabel->setObjectName(QStringLiteral("labelLiveView"));
    m_pLabel->setAlignment(Qt::AlignCenter);
    m_pLabel->setStyleSheet(QStringLiteral("color: white; background-color: black;"));
    layout->addWidget(m_pLabel);
    SetBackgroundColor(this, QPalette::Window, Qt::black);
    setAutoFillBackground(true);
    SetConnectStatus(STATUS_NOT_CONNECT);
}

CMMainWidget::~CMMainWidget() = default;

bool CMMainWidget::OnConnectStart(int timeMSec)
{
    m_iRetryCount = 0;
    m_iConnectStatus = STATUS_START;
    m_bRetryEnable = true;
    m_pRetryTimer->start(timeMSec);
    return true;
}

bool CMMainWidget::OnDisconnect()
{
    m_bWaitLogin = false;
    if (m_pTcpSocket != nullptr && m_pTcpSocket->IsConnected()) {
        m_pTcpSocket->TCPClose();
    }
    SetConnectStatus(STATUS_NOT_CONNECT);
    return true;
}

bool CMMainWidget::OnReconnect(int timeMSec)
{
    m_bRetryEnable = true;
    m_iRetryInterval = timeMSec;
    OnDisconnect();
    return true;
}

void CMMainWidget::SetConnectStatus(int status)
{
    m_iConnectStatus = status;
    static const char* const texts[] = {"KX-M9 not Connect", "Connecting KX-M9...", "", "Connecting KX-M9...", "",
                                        "Live", "", ""};
    m_pLabel->setText(QString::fromLatin1(texts[status]));
    if (m_bRetryEnable && status == STATUS_NOT_CONNECT && !m_pRetryTimer->isActive()) {
        m_pRetryTimer->start(m_iRetryInterval);
        m_iRetryInterval = RETRY_INTERVAL_MSEC;
    }
}

void CMMainWidget::OnRetryTimeout()
{
    if (m_pTcpSocket == nullptr) {
        return;
    }
    CMStatusManager* status = CMStatusManager::GetInstance();
    const int no = status->GetValue(STATUS_SELECT_CONNECT_NO).toInt();
    if (no < 1 || no > 3) {
        SetConnectStatus(STATUS_NOT_CONNECT);
        return;
    }
    const QString address = status->GetValue(SelectedKey(QStringLiteral("Connection%1IPAddress"), no)).toString();
    ++m_iRetryCount;
    m_bAuthError = false;
    m_iConnectStatus = STATUS_CONNECTING;
    m_pLabel->setText(QStringLiteral("Connecting KX-M9..."));
    m_pTcpSocket->TCPConnect(address, TCP_PORT);
}

void CMMainWidget::OnConnected()
{
    // Only a connection this screen asked for is logged in here; the
    // connection test uses the same control connection.
    if (m_iConnectStatus != STATUS_CONNECTING) {
        return;
    }
    CMStatusManager* status = CMStatusManager::GetInstance();
    const int no = status->GetValue(STATUS_SELECT_CONNECT_NO).toInt();
    const QString user = status->GetValue(SelectedKey(QStringLiteral("Connection%1UserID"), no)).toString();
    const QString password = status->GetValue(SelectedKey(QStringLiteral("Connection%1Password"), no)).toString();
    m_bWaitLogin = true;
    m_iConnectStatus = STATUS_LOGIN;
    m_pTcpSocket->SendLoginReq(ScrambleString(user), ScrambleString(password),
                               status->GetValue(STATUS_LIVE_SPEED).toBool());
}

void CMMainWidget::OnRecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo)
{
    Q_UNUSED(strIPAddress);
    Q_UNUSED(iPortNo);
    if (!m_bWaitLogin) {
        return;
    }
    m_bWaitLogin = false;
    if (!bAuthentication) {
        m_bAuthError = true;
        m_pLabel->setText(QStringLiteral("KX-M9 Authentication Error"));
        OnDisconnect();
        return;
    }
    SetConnectStatus(STATUS_LIVE);
}
