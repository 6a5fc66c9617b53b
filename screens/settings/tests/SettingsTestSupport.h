#pragma once

#include "core/CMScramble.h"
#include "device/CMTcpConnectionApl.h"
#include "sim/CMSimUnit.h"
#include "ui/tests/UiTestSupport.h"
#include "testsupport/KxAwait.h"

#include <QAbstractButton>
#include <QIcon>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Helpers shared by the settings screen tests.
namespace SettingsTest
{
constexpr int UNIT_PORT = 12103;

// A simulated unit on address, port 12103, without live stream.
inline std::unique_ptr<CMSimUnit> StartUnit(const QString& address, const QString& user, const QString& password)
{
    CMSimUnitConfig config;
    config.address = QHostAddress(address);
    config.iPort = UNIT_PORT;
    config.strUserID = user;
    config.strPassword = password;
    config.bLiveOnLogin = false;
    config.live.dFps = 0;
    config.live.iHeartbeatMsec = 0;
    auto unit = std::make_unique<CMSimUnit>(config);
    if (!unit->Start()) {
        qWarning() << "simulated unit does not start on" << address << unit->ErrorString();
        return nullptr;
    }
    return unit;
}

// Connects and logs in; true when the unit granted the log-in.
inline bool LogIn(CMTcpConnectionApl& connection, const QString& address, const QString& user,
                  const QString& password)
{
    QSignalSpy login(&connection, &CMTcpConnectionApl::RecvLoginRes);
    connection.TCPConnect(address, UNIT_PORT);
    if (!connection.IsConnected()) {
        return false;
    }
    connection.SendLoginReq(ScrambleString(user), ScrambleString(password), false);
    if (!login.wait(KX_AWAIT_MSEC)) {
        return false;
    }
    return login.first().at(0).toBool();
}

// The button shows the picture at path.
inline bool ShowsPicture(const QAbstractButton* button, const QString& path)
{
    const QSize size(28, 28);
    return button->icon().pixmap(size).toImage() == QIcon(path).pixmap(size).toImage();
}
}
