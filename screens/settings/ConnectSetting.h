#pragma once

#include "ui/CMBaseWidget.h"

class CMTcpConnectionApl;

// Connection settings screen (stand-in): its back button returns to the
// settings menu.
class ConnectSetting : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit ConnectSetting(QWidget* parent);
    ~ConnectSetting() override;

signals:
    void changedFormEvent(int widgetID);

private:
    CMTcpConnectionApl* m_pTcpSocket = nullptr;
};
