#pragma once

#include "ui/CMBaseWidget.h"

class CMTcpConnectionApl;
class QPushButton;

// Settings menu (stand-in): folder choice, connection settings and the
// live-speed choice.
class SettingMenu : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit SettingMenu(QWidget* parent);
    ~SettingMenu() override;

signals:
    void changedFormEvent(int widgetID);

public slots:
    void on_btnHigh_clicked();
    void on_btnLow_clicked();

private:
    void StoreLiveSpeed(bool low);

    CMTcpConnectionApl* m_pTcpSocket = nullptr;
    bool m_bReplaying = false;
};
