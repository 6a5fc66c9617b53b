#pragma once

#include "imaging/CMDataTransferBase.h"

// Transfer job for sending images over Bluetooth. It adds nothing to the base
// job yet: the answer handler stays abstract, so no job of it can be made.
class CMDataTransferBluetooth : public CMDataTransferBase
{
    Q_OBJECT
public:
    CMDataTransferBluetooth(QObject* parent, CMTcpConnectionApl* connection);
    ~CMDataTransferBluetooth() override;
};
