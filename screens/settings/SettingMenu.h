#pragma once

#include "ui/CMBaseWidget.h"

#include <QString>

class QLabel;
class QPushButton;
class QTimer;
class CMTcpConnectionApl;

namespace Ui
{
class SettingMenu;
}

// Settings menu: navigation to the connection settings and the folder
// choice, the image format, overlay and live-speed toggles, and the versions
// of the viewer, the unit and its camera.
class SettingMenu : public CMBaseWidget
{
    Q_OBJECT
public:
    static constexpr int INFO_POLL_FIRST_MSEC = 1000;
    static constexpr int INFO_POLL_MSEC = 5000;
    // Longest text of the unit shown in the information block.
    static constexpr int MAX_INFO_LENGTH = 64;

    SettingMenu(QWidget* parent, CMTcpConnectionApl* connection);
    ~SettingMenu() override;

    // The poll step; a plain member connected to the timer.
    void OnTimeout();
    QTimer* InfoTimer() const { return m_pInfoTimer; }
    // For tests: another control connection.
    void SetTcpConnection(CMTcpConnectionApl* connection);

signals:
    void changedFormEvent(int widgetID);
    // The live speed changed: the live session logs in again with it.
    void ReConnectRequested();

public slots:
    void on_btnConnectSetting_clicked();
    void on_btnViewFolderSetting_clicked();
    void OnRecvInformation(QString strRequest, QString strInformation);
    void on_btnTiff_clicked();
    void on_btnJpeg_clicked();
    void on_btnOff_clicked();
    void on_btnOn_clicked();
    void on_btnHigh_clicked();
    void on_btnLow_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SignalSlotConnect();
    void SignalSlotDisconnect();
    void InitStyleSheet();
    void ApplyLayout();
    void SetToggle(QLabel* base, const QString& baseStyle, const QString& buttonStyle, QPushButton* checked,
                   QPushButton* unchecked);
    static void SetButtonShadow(QPushButton* button, bool selected);
    void StoreLiveSpeed(bool low);

    CMTcpConnectionApl* m_pTcpConnection = nullptr;
    QString m_strBaseStyleOn;
    QString m_strBaseStyleOff;
    QString m_strButtonStyleOn;
    QString m_strButtonStyleOff;
    bool m_bRestoring = false;
    // The poll asked for the camera, and its version may be asked once. An
    // answer nobody here asked for (or one answer repeated) asks nothing.
    bool m_bCameraVerWanted = false;
    QTimer* m_pInfoTimer = nullptr;
    Ui::SettingMenu* m_pUi = nullptr;
    QList<QMetaObject::Connection> m_Connections;
};
