#include "core/CMSecretStore.h"

#include "core/CMKeychainBackend.h"
#include "core/CMLog.h"
#include "core/CMThreadOwner.h"

#include <QCoreApplication>
#include <QThread>

namespace
{
CMSecretStore::BackendFactory s_Factory;
int s_iTimeoutMsec = CMSecretStore::TIMEOUT_MSEC;

// One thread for every store of the process: the keychain library keeps a
// job queue of its own, bound to the thread of its first job. Never
// destroyed: a thread left busy at exit still has its owner.
CMThreadOwner& Owner()
{
    static auto* owner = new CMThreadOwner(QStringLiteral("SecretStore"));
    return *owner;
}

void StopThread()
{
    if (!Owner().IsRunning()) {
        return;
    }
    LogInfo("Waiting for the secret store's thread to end", "void StopThread()", LOG_INDENT);
    // A store call that hangs (a session bus that never answers) must not
    // hold up the exit: a thread still busy is left running, never deleted.
    // Its retirements already queued run before its loop ends.
    if (!Owner().Stop(CMSecretStore::EXIT_WAIT_MSEC)) {
        LogWarn("Secret store thread still busy at exit: left running", "void StopThread()", LOG_INDENT);
    }
}

QThread* WorkerThread()
{
    if (!Owner().IsRunning() && QCoreApplication::instance() != nullptr) {
        Owner().Start(new QObject());
        qAddPostRoutine(StopThread);
    }
    return Owner().Thread();
}
}

void CMSecretStore::SetBackendFactory(BackendFactory factory, int timeoutMsec)
{
    s_Factory = std::move(factory);
    s_iTimeoutMsec = timeoutMsec;
}

CMSecretStore::CMSecretStore(const QString& service, QObject* parent)
    : QObject(parent)
    , m_iTimeoutMsec(s_iTimeoutMsec)
{
    CMSecretBackend* backend = s_Factory ? s_Factory(service) : new CMKeychainBackend(service);
    m_pWorker = new CMSecretStoreWorker(backend, m_iTimeoutMsec);
    connect(m_pWorker, &CMSecretStoreWorker::OutcomesReady, this, &CMSecretStore::OutcomesReady,
            Qt::QueuedConnection);
    QThread* thread = WorkerThread();
    if (thread != nullptr) {
        m_pWorker->moveToThread(thread);
    }
}

CMSecretStore::~CMSecretStore()
{
    // A worker whose thread still runs (also one left hanging at exit) is
    // retired in that thread, never deleted from here.
    QThread* thread = m_pWorker->thread();
    if (thread != nullptr && thread != QThread::currentThread() && thread->isRunning()) {
        m_pWorker->disconnect(this);
        QMetaObject::invokeMethod(m_pWorker, &CMSecretStoreWorker::Retire, Qt::QueuedConnection);
    } else {
        delete m_pWorker;
    }
    m_pWorker = nullptr;
}

void CMSecretStore::QueueRead(const QString& key)
{
    m_pWorker->QueueRead(key);
}

void CMSecretStore::QueueWrite(const QString& key, const QString& value)
{
    m_pWorker->QueueWrite(key, value);
}

QList<CMSecretStoreWorker::Outcome> CMSecretStore::TakeOutcomes()
{
    return m_pWorker->TakeOutcomes();
}

QList<CMSecretStoreWorker::Outcome> CMSecretStore::Flush(QMap<QString, QString>* unwritten, int waitMsec)
{
    QThread* thread = Owner().Thread();
    const bool running = thread != nullptr && m_pWorker->thread() == thread && thread->isRunning();
    if (running && !m_pWorker->WaitIdle(waitMsec)) {
        LogWarn(QStringLiteral("Secret store did not answer within %1 ms: what it was not given stays in the settings file")
                    .arg(waitMsec),
                "QList<CMSecretStoreWorker::Outcome> CMSecretStore::Flush(QMap<QString, QString>*, int)", LOG_INDENT);
    }
    QList<CMSecretStoreWorker::Outcome> outcomes = m_pWorker->TakeOutcomes();
    const QMap<QString, QString> left = m_pWorker->TakeUnwritten();
    if (unwritten != nullptr) {
        *unwritten = left;
    }
    return outcomes;
}
