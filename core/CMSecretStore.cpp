#include "core/CMSecretStore.h"

#include "core/CMLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace
{
// Runs a job to its end, or gives up after the time-out.
bool RunJob(QKeychain::Job* job, int timeoutMsec)
{
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&]() {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMsec, &loop, &QEventLoop::quit);
    job->start();
    if (!finished) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return finished;
}
}

CMSecretStore::CMSecretStore(const QString& service)
    : m_Service(service)
{
}

bool CMSecretStore::IsAvailable()
{
    if (m_Availability != Availability::Unknown) {
        return m_Availability == Availability::Yes;
    }
    m_Availability = Availability::No;
    if (QCoreApplication::instance() == nullptr) {
        return false;
    }
#if defined(Q_OS_LINUX)
    if (!QDBusConnection::sessionBus().isConnected()) {
        return false;
    }
#endif
    // A read of an entry that need not exist tells whether a back end answers.
    QKeychain::ReadPasswordJob job(m_Service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QStringLiteral("availability-probe"));
    if (!RunJob(&job, TIMEOUT_MSEC)) {
        return false;
    }
    if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound) {
        m_Availability = Availability::Yes;
    }
    return m_Availability == Availability::Yes;
}

bool CMSecretStore::Read(const QString& key, QString* value)
{
    if (value != nullptr) {
        value->clear();
    }
    if (!IsAvailable()) {
        return false;
    }
    QKeychain::ReadPasswordJob job(m_Service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    if (!RunJob(&job, TIMEOUT_MSEC)) {
        LogError(QStringLiteral("Secret store read timed out [%1]").arg(key), Q_FUNC_INFO, LOG_INDENT);
        m_Availability = Availability::No; // do not wait again this run
        return false;
    }
    if (job.error() == QKeychain::EntryNotFound) {
        return true;
    }
    if (job.error() != QKeychain::NoError) {
        LogError(QStringLiteral("Secret store read failed [%1]: %2").arg(key, job.errorString()), Q_FUNC_INFO,
                 LOG_INDENT);
        return false;
    }
    if (value != nullptr) {
        *value = job.textData();
    }
    return true;
}

bool CMSecretStore::Write(const QString& key, const QString& value)
{
    if (!IsAvailable()) {
        return false;
    }
    if (value.isEmpty()) {
        QKeychain::DeletePasswordJob job(m_Service);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(key);
        if (!RunJob(&job, TIMEOUT_MSEC)) {
            LogError(QStringLiteral("Secret store delete timed out [%1]").arg(key), Q_FUNC_INFO, LOG_INDENT);
            m_Availability = Availability::No; // do not wait again this run
            return false;
        }
        return job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
    }
    QKeychain::WritePasswordJob job(m_Service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    job.setTextData(value);
    if (!RunJob(&job, TIMEOUT_MSEC)) {
        LogError(QStringLiteral("Secret store write timed out [%1]").arg(key), Q_FUNC_INFO, LOG_INDENT);
        m_Availability = Availability::No; // do not wait again this run
        return false;
    }
    if (job.error() != QKeychain::NoError) {
        LogError(QStringLiteral("Secret store write failed [%1]: %2").arg(key, job.errorString()), Q_FUNC_INFO,
                 LOG_INDENT);
        return false;
    }
    return true;
}
