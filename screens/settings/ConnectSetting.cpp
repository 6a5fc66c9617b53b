#include "screens/settings/ConnectSetting.h"

#include "screens/StandInBackButton.h"
#include "ui/CMMainFormWidget.h"

ConnectSetting::ConnectSetting(QWidget* parent)
    : CMBaseWidget(parent)
{
    if (auto* mainForm = qobject_cast<CMMainFormWidget*>(parent)) {
        m_pTcpSocket = mainForm->GetTcpConnection();
    }
    AddStandInBackButton(this, [this] { emit changedFormEvent(WIDGET_SETTING); });
}

ConnectSetting::~ConnectSetting() = default;
