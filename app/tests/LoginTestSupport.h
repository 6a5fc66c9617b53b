#pragma once

#include "app/CMMainFormWidget.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "screens/live/CMMainWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxFakeSecretBackend.h"

#include <QHostAddress>
#include <QSemaphore>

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

// A simulated unit as above, a fake store whose reads wait at a gate, and
// the main window, for the live view's log-in tests.
struct KxLoginFixture
{
    // A held read blocks the store's thread, so its time-out stays out of
    // the way.
    static constexpr int STORE_TIMEOUT_MSEC = 60000;

    KxFakeSecretState state;
    QSemaphore readGate;
    std::unique_ptr<CMSimUnit> unit;
    std::unique_ptr<CMMainFormWidget> window;

    bool Start(const QString& address, quint16 udpPort)
    {
        state.pReadGate = &readGate;
        unit = KxStartLoginUnit(&state, STORE_TIMEOUT_MSEC, address, udpPort);
        return unit->Start();
    }

    CMMainWidget* MakeWindow(int loginMsec, int retryMsec, bool show = false)
    {
        window.reset(new CMMainFormWidget(nullptr));
        window->resize(1280, 800);
        if (show) {
            window->show();
        }
        window->Initialize();
        CMMainWidget* screen = window->MainWidget();
        screen->SetTimerIntervals(CMMainWidget::CAPTURE_TIMEOUT_MSEC, loginMsec, retryMsec, 1500);
        return screen;
    }

    void Stop()
    {
        readGate.release(10);
        window.reset();
        unit.reset();
    }
};
