#pragma once

#include "core/CMSecretBackend.h"

#include <QMap>

// The platform's secret store (Secret Service on Linux) through QtKeychain.
// Lives in the secret store's worker thread.
class CMKeychainBackend : public CMSecretBackend
{
    Q_OBJECT
public:
    explicit CMKeychainBackend(const QString& service, QObject* parent = nullptr);

    void StartRead(const QString& key) override;
    void StartWrite(const QString& key, const QString& value) override;

private:
    bool CanAsk() const;

    QString m_Service;
    // Per key, the read failure last logged: a read that keeps failing the
    // same way is logged once.
    QMap<QString, QString> m_mapReadErrorLogged;
};
