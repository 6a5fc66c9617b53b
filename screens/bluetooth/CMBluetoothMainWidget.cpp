#include "screens/bluetooth/CMBluetoothMainWidget.h"

#include "screens/StandInPage.h"

CMBluetoothMainWidget::CMBluetoothMainWidget(QWidget* parent)
    : CMBaseWidget(parent)
{
    AddStandInBackButton(this, [this] { emit changedFormEvent(WIDGET_THUMBNAIL_APL); });
}

CMBluetoothMainWidget::~CMBluetoothMainWidget() = default;
