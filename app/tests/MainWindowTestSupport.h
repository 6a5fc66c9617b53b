#pragma once

#include "app/CMMainFormWidget.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "screens/live/CMMainWidget.h"
#include "sim/CMSimUnit.h"

#include <QDir>
#include <QHostAddress>
#include <QTest>
#include <QWidget>

#include <memory>

// A simulated unit on the given address and the viewer's port that takes
// "user" / "secret" and streams live to the given UDP port.
inline CMSimUnitConfig KxLiveUnitConfig(const QString& address, quint16 udpPort)
{
    CMSimUnitConfig config;
    config.address = QHostAddress(address);
    config.iPort = CMMainWidget::TCP_PORT;
    config.strUserID = QStringLiteral("user");
    config.strPassword = QStringLiteral("secret");
    config.iUdpPort = udpPort;
    return config;
}

// Connection 1 or 2 selected, pointing at the given address.
inline void KxSelectConnection(int number, const QString& address, const QString& user, const QString& password)
{
    CMStatusManager* status = CMStatusManager::GetInstance();
    const bool first = number == 1;
    status->SetValue(STATUS_SELECT_CONNECT_NO, number, false);
    status->SetValue(first ? STATUS_CONNECTION1_IP_ADDRESS : STATUS_CONNECTION2_IP_ADDRESS, address, false);
    status->SetValue(first ? STATUS_CONNECTION1_USER_ID : STATUS_CONNECTION2_USER_ID, user, false);
    status->SetValue(first ? STATUS_CONNECTION1_PASSWORD : STATUS_CONNECTION2_PASSWORD, password, false);
}

// The main window at 1280 x 800, initialised, with the live view's timers
// set before its first try runs.
inline CMMainWidget* KxMakeMainWindow(std::unique_ptr<CMMainFormWidget>& window, int captureMsec, int loginMsec,
                                      int retryMsec, int cameraCheckMsec)
{
    window.reset(new CMMainFormWidget(nullptr));
    window->resize(1280, 800);
    window->Initialize();
    CMMainWidget* screen = window->MainWidget();
    screen->SetTimerIntervals(captureMsec, loginMsec, retryMsec, cameraCheckMsec);
    return screen;
}

// The widget as drawn, to <build>/<folder>/<name>.png.
inline bool KxSavePicture(QWidget* widget, const QString& folder, const QString& name)
{
    const QString dir = QString::fromLocal8Bit(qgetenv("KX_BINARY_DIR")) + QLatin1Char('/') + folder;
    QDir().mkpath(dir);
    return widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
