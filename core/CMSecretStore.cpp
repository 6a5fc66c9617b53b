#include "core/CMSecretStore.h"

#include "core/CMKeychainBackend.h"
#include "core/CMLog.h"

#include <QCoreApplication>
#include <QThread>

namespace
{
CMSecretStore::BackendFactory s_Factory;
int s_iTimeoutMsec = CMSecretStore::TIMEOUT_MSEC;

// One thread for every store of the process: the keychain library keeps a
// job queue of its own, bound to the thread of its first job.
QThread* s_pThread = nullptr;
// A thread left running at exit, and the object that asks it to quit.
QThread* s_pLeftThread = nullptr;
QObject* s_pLeftStopper = nullptr;
constexpr int EXIT_WAIT_SLICE_MSEC = 50;

void StopThread()
{
    if (s_pThread != nullptr) {
        // Quit from inside the thread, after the retirements already queued
        // there: a quit from here could end its loop before they run.
        auto* stopper = new QObject();
        stopper->moveToThread(s_pThread);
        QMetaObject::invokeMethod(
            stopper,
            [stopper]() {
                stopper->deleteLater();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        LogInfo("Waiting for the secret store's thread to end", "void StopThread()", LOG_INDENT);
        // A store call that hangs (a session bus that never answers) must
        // not hold up the exit; a running thread is left, never deleted.
        // The bound counts slices, not the clock: a process held as a whole
        // (a busy machine, a stop signal) loses one slice, and the thread
        // gets its turn once both run again.
        bool ended = false;
        for (int waited = 0; !ended && waited < CMSecretStore::EXIT_WAIT_MSEC; waited += EXIT_WAIT_SLICE_MSEC) {
            ended = s_pThread->wait(EXIT_WAIT_SLICE_MSEC);
        }
        if (!ended) {
            LogWarn("Secret store thread still busy at exit: left running", "void StopThread()", LOG_INDENT);
            // Still in use by the thread: kept referenced, not taken for a leak.
            s_pLeftThread = s_pThread;
            s_pLeftStopper = stopper;
            s_pThread = nullptr;
            return;
        }
        delete s_pThread;
        s_pThread = nullptr;
    }
}

QThread* WorkerThread()
{
    if (s_pThread == nullptr && QCoreApplication::instance() != nullptr) {
        s_pThread = new QThread();
        s_pThread->setObjectName(QStringLiteral("SecretStore"));
        s_pThread->start();
        qAddPostRoutine(StopThread);
    }
    return s_pThread;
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
    const bool running = m_pWorker->thread() == s_pThread && s_pThread != nullptr && s_pThread->isRunning();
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
