#include "screens/settings/ConnectSetting.h"

#include "screens/StandInPage.h"
#include "ui/CMMainFormWidget.h"

ConnectSetting::ConnectSetting(QWidget* parent)
    : CMBaseWidget(parent)
{
    m_pTcpSocket = CMMainFormWidget::ConnectionOf(parent);
    AddStandInBackButton(this, [this] { emit changedFormEvent(WIDGET_SETTING); });
}

ConnectSetting::~ConnectSetting() = default;
