#pragma once

#include <QScrollArea>

// Scroll area of the Bluetooth device list: dark, borderless, with a 14 dp
// dark scroll bar.
class CMBluetoothQScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit CMBluetoothQScrollArea(QWidget* parent = nullptr);
    ~CMBluetoothQScrollArea() override;
};
