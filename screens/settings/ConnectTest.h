#pragma once

#include "ui/CMMsgDialogWidgetBase.h"

#include <QString>
#include <QTimer>

class QLabel;
class QPushButton;
class CMTcpConnectionApl;

namespace Ui
{
class ConnectTest;
}

// Overlay dialog that tests one stored connection in three steps over the
// shared control connection: connect, log-in request and answer, and the
// authentication flag of the answer. The outcome shows as step pictures.
class ConnectTest : public CMMsgDialogWidgetBase
{
    Q_OBJECT
public:
    static constexpr int DEFAULT_PORT = 12103;
    static constexpr int DEFAULT_STEP_DELAY_MSEC = 100;
    static constexpr int DEFAULT_CONNECT_TIMEOUT_MSEC = 5000;
    static constexpr int DEFAULT_LOGIN_TIMEOUT_MSEC = 10000;
    static constexpr int MAX_CONNECT_RETRIES = 5;

    enum EN_TEST_STATE
    {
        TEST_STATE_FAILED = -2,
        TEST_STATE_NONE = -1,
        TEST_STATE_PASSED = 0,
        TEST_STATE_CONNECT = 1,
        TEST_STATE_COMMUNICATION = 2,
        TEST_STATE_AUTHENTICATION = 3,
    };

    // Why the test failed, shown under its steps.
    static const QString REASON_REFUSED;
    static const QString REASON_NO_ROUTE;
    static const QString REASON_NO_ANSWER;
    static const QString REASON_OTHER;  // %1: the socket error's name
    static const QString REASON_NO_LOGIN_ANSWER;
    static const QString REASON_CLOSED;
    static const QString REASON_LOGIN_REFUSED;

    // connection: the control connection the test logs in over (may be null).
    ConnectTest(QWidget* parent, CMTcpConnectionApl* connection, int spacerWidth);
    explicit ConnectTest(QWidget* parent);
    ~ConnectTest() override;

    void SetConnectInfo(int iConnectionNo, const QString& strIPAddress, const QString& strUserID,
                        const QString& strPassword);
    void ShowDialog();
    void updateLayout() override;

    // Enter and Esc both close the finished test through OK; while it runs
    // (OK disabled) they do nothing, as a tap does.
    QAbstractButton* DefaultButton() const override;
    QAbstractButton* CancelButton() const override;

    // For tests: another control connection, port and durations.
    void SetTcpConnection(CMTcpConnectionApl* connection);
    void SetPort(int port) { m_iPort = port; }
    void SetDurations(int stepDelayMsec, int connectTimeoutMsec, int loginTimeoutMsec);
    int GetTestState() const { return m_iTestState; }
    QString GetReason() const;
    int GetRetryCount() const { return m_iRetryCount; }
    int GetConnectionNo() const { return m_iConnectionNo; }
    QString GetIPAddress() const { return m_strIPAddress; }
    QString GetUserID() const { return m_strUserID; }
    bool IsTimeoutActive() const { return m_TimeoutTimer.isActive(); }
    int GetTimeoutInterval() const { return m_TimeoutTimer.interval(); }

signals:
    void OK(int iConnectionNo);
    // The unit at the address tested took the user ID and password.
    void Passed(int iConnectionNo, const QString& strIPAddress);
    void Cancel(int iConnectionNo);

public slots:
    void OnTCPConnected();
    void OnRecvLoginRes(bool bAuthentication, QString strIPAddress, int iPortNo);
    void OnTCPDisconnected();
    void on_btnOK_clicked();
    void on_btnRetry_clicked();
    void OnTryConnect();
    void OnTryCommunication();
    void OnTimeout();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void StartTest();
    void RestartTimeout(int msec);
    void EnableButtons(bool enable);
    // Shows why the test failed (empty: nothing shown) and logs it.
    void ShowReason(const QString& reason);
    // The reason for the connection step's failure, from the connection.
    QString ConnectFailureReason() const;
    static void SetIconCheckBoxOut(QPushButton* button);
    static void SetIconLoading(QPushButton* button);
    static void SetIconCheckBoxIn(QPushButton* button);
    static void SetIconCheckBoxClose(QPushButton* button);

    CMTcpConnectionApl* m_pTcpConnection = nullptr;
    int m_iSpacerWidth = 0;
    int m_iRetryCount = 0;
    int m_iTestState = TEST_STATE_NONE;
    QTimer m_TimeoutTimer;
    int m_iConnectionNo = 0;
    QString m_strIPAddress;
    QString m_strUserID;
    QString m_strPassword;
    Ui::ConnectTest* m_pUi = nullptr;
    QLabel* m_pReason = nullptr;
    int m_iPort = DEFAULT_PORT;
    int m_iStepDelayMsec = DEFAULT_STEP_DELAY_MSEC;
    int m_iConnectTimeoutMsec = DEFAULT_CONNECT_TIMEOUT_MSEC;
    int m_iLoginTimeoutMsec = DEFAULT_LOGIN_TIMEOUT_MSEC;
    QList<QMetaObject::Connection> m_Connections;
};
