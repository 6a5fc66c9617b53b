#include "screens/settings/ViewFolderSetting.h"

#include "screens/StandInBackButton.h"
#include "ui/CMMainFormWidget.h"

ViewFolderSetting::ViewFolderSetting(QWidget* parent)
    : CMBaseWidget(parent)
{
    if (auto* mainForm = qobject_cast<CMMainFormWidget*>(parent)) {
        m_pTcpSocket = mainForm->GetTcpConnection();
    }
    AddStandInBackButton(this, [this] { emit changedFormEvent(WIDGET_SETTING); });
}

ViewFolderSetting::~ViewFolderSetting() = default;
