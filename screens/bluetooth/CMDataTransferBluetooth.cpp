/*
 * Passes its parent and connection to the base transfer job and adds no behaviour of its own.
 */
#include "screens/bluetooth/CMDataTransferBluetooth.h"

CMDataTransferBluetooth::CMDataTransferBluetooth(QObject* parent, CMTcpConnectionApl* connection)
    : CMDataTransferBase(parent, connection)
{
}

CMDataTransferBluetooth::~CMDataTransferBluetooth() = default;
