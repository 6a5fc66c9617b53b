#pragma once

#include "ui/CMBaseWidget.h"

class CMTcpConnectionApl;
class QLabel;
class QTimer;

// Live view screen (stand-in): holds the connection with retries and logs in
// to the selected connection. The live image, capture and the camera
// controls come with the full screen.
class CMMainWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    static constexpr int TCP_PORT = 12103;
    static constexpr int RETRY_INTERVAL_MSEC = 5000;

    explicit CMMainWidget(QWidget* parent);
    ~CMMainWidget() override;

    bool m_bRetryEnable = true;
    bool m_bAuthError = false;

    int ConnectState() const { return m_iConnectStatus; }

signals:
    void changedFormEvent(int widgetID);

public slots:
    bool OnConnectStart(int timeMSec);
    bool OnDisconnect();
    bool OnReconnect(int timeMSec);

private slots:
    void OnRetryTimeout();
    void OnConnected();
    void OnRecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo);

private:
    void SetConnectStatus(int status);

    CMTcpConnectionApl* m_pTcpSocket = nullptr;
    QTimer* m_pRetryTimer = nullptr;
    QLabel* m_pLabel = nullptr;
    int m_iRetryCount = 0;
    int m_iRetryInterval = RETRY_INTERVAL_MSEC;
    int m_iConnectStatus = 0;
    bool m_bWaitLogin = false;
};
