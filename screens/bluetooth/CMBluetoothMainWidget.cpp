#include "screens/bluetooth/CMBluetoothMainWidget.h"

#include "screens/StandInBackButton.h"

CMBluetoothMainWidget::CMBluetoothMainWidget(QWidget* parent)
    : CMBaseWidget(parent)
{
    AddStandInBackButton(this, [this] { emit changedFormEvent(WIDGET_THUMBNAIL_APL); });
}

CMBluetoothMainWidget::~CMBluetoothMainWidget() = default;
