#pragma once

#include "core/CMStatusKeyDef.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxFakeSecretBackend.h"

#include <QFile>
#include <QMutexLocker>
#include <QString>

#include <memory>

// What the tests of a stored password bound to its address share: the
// store's entry as written by hand, units that take user "user", and the
// settings file as the user's own editor leaves it.
namespace StoredPasswordTest
{
// The store's entry as written by hand: the address, a line break, the password.
inline QString BoundEntry(const QString& address, const QString& password)
{
    return QStringLiteral("kxm9viewer-address:") + address + QStringLiteral("\n") + password;
}

// Connection 1's entry in the fake store.
inline QString StoredEntry(KxFakeSecretState& store)
{
    QMutexLocker lock(&store.mutex);
    return store.entries.value(STATUS_CONNECTION1_PASSWORD);
}

// A unit on address that takes user "user" with password, and streams only
// when asked.
inline std::unique_ptr<CMSimUnit> StartUnit(const QString& address, const QString& password, quint16 udpPort)
{
    CMSimUnitConfig config;
    config.address = QHostAddress(address);
    config.strUserID = QStringLiteral("user");
    config.strPassword = password;
    config.iUdpPort = udpPort;
    config.bLiveOnLogin = false;
    std::unique_ptr<CMSimUnit> unit(new CMSimUnit(config));
    return unit->Start() ? std::move(unit) : nullptr;
}

// The settings file at path, mode 0600 so that it is trusted: connection 1
// at address with user "user" and its password in the store; selected is
// the chosen connection (0: none).
inline bool WriteSettings(const QString& path, const QString& address, int selected)
{
    QFile ini(path);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    ini.write("[ConnectSetting]\nSelect_Connect_No=" + QByteArray::number(selected) +
              "\nConnection1IPAddress=" + address.toLatin1() +
              "\nConnection1UserID=user\nConnection1Password=\nConnection1PasswordInStore=true\n");
    ini.close();
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
} // namespace StoredPasswordTest
