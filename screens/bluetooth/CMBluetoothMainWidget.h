#pragma once

#include "ui/CMBaseWidget.h"

// Bluetooth sending screen (stand-in): its back button returns to the local
// folder.
class CMBluetoothMainWidget : public CMBaseWidget
{
    Q_OBJECT
public:
    explicit CMBluetoothMainWidget(QWidget* parent);
    ~CMBluetoothMainWidget() override;

signals:
    void changedFormEvent(int widgetID);
};
