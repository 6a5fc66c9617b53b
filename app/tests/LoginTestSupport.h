#pragma once

#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxFakeSecretBackend.h"

#include <QHostAddress>

#include <memory>

// Connection 2 selected, pointing at a simulated unit on the given address
// that takes "user" / "Zecret 2"; the password comes from the fake store.
inline std::unique_ptr<CMSimUnit> KxStartLoginUnit(KxFakeSecretState* state, int storeTimeoutMsec,
                                                   const QString& address, quint16 udpPort)
{
    state->entries.insert(STATUS_CONNECTION2_PASSWORD, "Zecret 2");
    CMSecretStore::SetBackendFactory([state](const QString&) { return new KxFakeSecretBackend(state); },
                                     storeTimeoutMsec);
    CMStatusManager* status = CMStatusManager::GetInstance();
    status->InitData();
    status->SetValue(STATUS_SELECT_CONNECT_NO, 2, false);
    status->SetValue(STATUS_CONNECTION2_IP_ADDRESS, address, false);
    status->SetValue(STATUS_CONNECTION2_USER_ID, QStringLiteral("user"), false);

    CMSimUnitConfig config;
    config.address = QHostAddress(address);
    config.strUserID = QStringLiteral("user");
    config.strPassword = QStringLiteral("Zecret 2");
    config.iUdpPort = udpPort;
    config.bLiveOnLogin = false;
    return std::unique_ptr<CMSimUnit>(new CMSimUnit(config));
}
