#include "screens/settings/ViewFolderSetting.h"

#include "screens/StandInPage.h"
#include "ui/CMMainFormWidget.h"

ViewFolderSetting::ViewFolderSetting(QWidget* parent)
    : CMBaseWidget(parent)
{
    m_pTcpSocket = CMMainFormWidget::ConnectionOf(parent);
    AddStandInBackButton(this, [this] { emit changedFormEvent(WIDGET_SETTING); });
}

ViewFolderSetting::~ViewFolderSetting() = default;
