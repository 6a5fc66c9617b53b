/*
 * Runs reads, writes and deletions of secrets as QtKeychain jobs under one service name, and
 * answers each with a ReadDone or WriteDone signal once its job finishes. When the store cannot be
 * asked, the answer is still sent, queued, so a caller always gets its signal after the Start call
 * has returned. Jobs are children of this object and delete themselves when done.
 */
#include "core/CMKeychainBackend.h"

#include "core/CMLog.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <qt5keychain/keychain.h>

CMKeychainBackend::CMKeychainBackend(const QString& service, QObject* parent)
    : CMSecretBackend(parent)
    , m_Service(service)
{
}

bool CMKeychainBackend::CanAsk() const
{
    // Without an application object no job is started; every request is answered as if there were
    // no store.
    if (QCoreApplication::instance() == nullptr) {
        return false;
    }
#if defined(Q_OS_LINUX)
    // Without a session bus address the bus library would start a bus of
    // its own (autolaunch), which can hold up every user of the bus.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !QDBusConnection::sessionBus().isConnected()) {
        return false;
    }
#endif
    return true;
}

void CMKeychainBackend::StartRead(const QString& key)
{
    if (!CanAsk()) {
        QMetaObject::invokeMethod(
            this, [this, key]() { emit ReadDone(key, READ_NO_STORE, QString()); }, Qt::QueuedConnection);
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(m_Service, this);
    job->setAutoDelete(true);
    // With no fallback, a secret the platform store cannot take is not kept anywhere else.
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, job, key]() {
        if (job->error() == QKeychain::NoError) {
            m_mapReadErrorLogged.remove(key);
            emit ReadDone(key, READ_FOUND, job->textData());
        } else if (job->error() == QKeychain::EntryNotFound) {
            m_mapReadErrorLogged.remove(key);
            emit ReadDone(key, READ_MISSING, QString());
        } else {
            const QString error = job->errorString();
            // Logged when it is the first failure for this key or differs from the last one
            // logged; a success or a missing entry clears the key, so the next failure is logged
            // again.
            if (!m_mapReadErrorLogged.contains(key) || m_mapReadErrorLogged.value(key) != error) {
                m_mapReadErrorLogged.insert(key, error);
                LogError(QStringLiteral("Secret store read failed [%1]: %2").arg(key, error),
                         "void CMKeychainBackend::StartRead(const QString&)", LOG_INDENT);
            }
            emit ReadDone(key, READ_FAILED, QString());
        }
    });
    job->start();
}

void CMKeychainBackend::StartWrite(const QString& key, const QString& value)
{
    if (!CanAsk()) {
        QMetaObject::invokeMethod(
            this, [this, key]() { emit WriteDone(key, false); }, Qt::QueuedConnection);
        return;
    }
    QKeychain::Job* job = nullptr;
    // An empty value deletes the entry instead of storing an empty secret.
    if (value.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(m_Service, this);
    } else {
        auto* write = new QKeychain::WritePasswordJob(m_Service, this);
        write->setTextData(value);
        job = write;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    const bool remove = value.isEmpty();
    connect(job, &QKeychain::Job::finished, this, [this, job, key, remove]() {
        // Deleting an entry that is already gone counts as success.
        const bool ok = job->error() == QKeychain::NoError || (remove && job->error() == QKeychain::EntryNotFound);
        if (!ok) {
            LogError(QStringLiteral("Secret store write failed [%1]: %2").arg(key, job->errorString()),
                     "void CMKeychainBackend::StartWrite(const QString&, const QString&)", LOG_INDENT);
        }
        emit WriteDone(key, ok);
    });
    job->start();
}
