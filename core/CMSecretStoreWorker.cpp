/*
 * Runs the secret store's jobs one at a time on the worker thread. Reads are queued as a list
 * without duplicates and writes as a map holding the last value per key, both under a mutex shared
 * with callers on other threads. Kick posts StartNext, StartNext hands one job to the backend, its
 * answer goes through Finish, and Finish starts the next job. A single-shot timer bounds each job:
 * a timed-out job is reported as failed and the worker stalls until the backend answers that same
 * job (EndStall), or until a second time-out fails everything queued. WaitIdle sleeps on m_Idle
 * until the queues drain.
 */
#include "core/CMSecretStoreWorker.h"

#include "core/CMLog.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QTimer>

CMSecretStoreWorker::CMSecretStoreWorker(CMSecretBackend* backend, int timeoutMsec)
    : m_pBackend(backend)
    , m_pTimer(new QTimer(this))
{
    // As children, the backend and the timer move to the worker thread with the worker and are
    // deleted with it.
    m_pBackend->setParent(this);
    m_pTimer->setSingleShot(true);
    m_pTimer->setInterval(timeoutMsec);
    connect(m_pTimer, &QTimer::timeout, this, &CMSecretStoreWorker::OnTimeout);
    connect(m_pBackend, &CMSecretBackend::ReadDone, this, &CMSecretStoreWorker::OnReadDone);
    connect(m_pBackend, &CMSecretBackend::WriteDone, this, &CMSecretStoreWorker::OnWriteDone);
}

CMSecretStoreWorker::~CMSecretStoreWorker() = default;

void CMSecretStoreWorker::QueueRead(const QString& key)
{
    QMutexLocker lock(&m_Mutex);
    // Queuing the same key twice before its read starts yields a single read.
    if (!m_lstReads.contains(key)) {
        m_lstReads.append(key);
    }
    Kick();
}

void CMSecretStoreWorker::QueueWrite(const QString& key, const QString& value)
{
    QMutexLocker lock(&m_Mutex);
    // insert replaces any value still waiting: writing "x" then "y" to one key before it starts
    // stores only "y".
    m_mapWrites.insert(key, value);
    Kick();
}

// Under the lock: asks the worker thread to start the next job.
void CMSecretStoreWorker::Kick()
{
    // m_bKicked keeps at most one StartNext posted; while a job runs, Finish starts the next one
    // instead.
    if (m_bBusy || m_bKicked) {
        return;
    }
    m_bKicked = true;
    // The queued invocation makes the job start in the worker's thread, never inside the caller's
    // call.
    QMetaObject::invokeMethod(this, [this]() { StartNext(); }, Qt::QueuedConnection);
}

QList<CMSecretStoreWorker::Outcome> CMSecretStoreWorker::TakeOutcomes()
{
    QMutexLocker lock(&m_Mutex);
    QList<Outcome> outcomes;
    outcomes.swap(m_lstOutcomes);
    return outcomes;
}

QMap<QString, QString> CMSecretStoreWorker::TakeUnwritten()
{
    QMutexLocker lock(&m_Mutex);
    QMap<QString, QString> unwritten;
    unwritten.swap(m_mapWrites);
    // A write still running is handed back as unwritten, unless a newer value for the same key is
    // already queued, which then wins.
    if (m_bBusy && m_Current.bWrite && !m_Current.strKey.isEmpty()) {
        if (!unwritten.contains(m_Current.strKey)) {
            unwritten.insert(m_Current.strKey, m_Current.strValue);
        }
        // An answer still to come for the running write is not reported.
        m_Current.strKey.clear();
    }
    return unwritten;
}

bool CMSecretStoreWorker::WaitIdle(int timeoutMsec)
{
    // The deadline is taken before locking, so time spent waiting for the mutex counts against it;
    // the loop rechecks after every wake-up.
    QDeadlineTimer deadline(timeoutMsec);
    QMutexLocker lock(&m_Mutex);
    while (m_bBusy || m_bKicked || !m_lstReads.isEmpty() || !m_mapWrites.isEmpty()) {
        if (!m_Idle.wait(&m_Mutex, deadline)) {
            return false;
        }
    }
    return true;
}

void CMSecretStoreWorker::Retire()
{
    QMutexLocker lock(&m_Mutex);
    m_bRetired = true;
    // A busy worker is deleted by StartNext once its running job finishes.
    if (!m_bBusy) {
        deleteLater();
    }
}

void CMSecretStoreWorker::StartNext()
{
    Outcome job;
    {
        QMutexLocker lock(&m_Mutex);
        m_bKicked = false;
        // Finish calls StartNext directly while a posted StartNext may still be pending; that
        // later call finds a job running and returns.
        if (m_bBusy) {
            return;
        }
        if (m_bRetired) {
            m_Idle.wakeAll();
            deleteLater();
            return;
        }
        // While stalled, the backend gets no new job; if the timer runs out with nothing running,
        // OnTimeout fails the queued jobs.
        if (m_bStalled) {
            // Bounded: the queued jobs fail when the wait runs out.
            if (!m_lstReads.isEmpty() || !m_mapWrites.isEmpty()) {
                lock.unlock();
                if (!m_pTimer->isActive()) {
                    m_pTimer->start();
                }
            } else {
                m_Idle.wakeAll();
            }
            return;
        }
        // Reads go before writes, and writes go in key order because the map is sorted.
        if (!m_lstReads.isEmpty()) {
            job.strKey = m_lstReads.takeFirst();
        } else if (!m_mapWrites.isEmpty()) {
            job.bWrite = true;
            job.strKey = m_mapWrites.firstKey();
            job.strValue = m_mapWrites.take(job.strKey);
        } else {
            m_Idle.wakeAll();
            return;
        }
        m_bBusy = true;
        m_Current = job;
    }
    // The backend is called outside the lock, so callers on other threads can keep queuing while
    // it works.
    m_pTimer->start();
    if (job.bWrite) {
        m_pBackend->StartWrite(job.strKey, job.strValue);
    } else {
        m_pBackend->StartRead(job.strKey);
    }
}

void CMSecretStoreWorker::Finish(const Outcome& outcome)
{
    // The timer stops first, so no time-out fires for a job that has already finished.
    m_pTimer->stop();
    {
        QMutexLocker lock(&m_Mutex);
        m_bBusy = false;
        // An empty key marks a write that TakeUnwritten already handed back, so its answer is
        // dropped without an outcome.
        if (!outcome.strKey.isEmpty()) {
            m_lstOutcomes.append(outcome);
        }
        m_Current = Outcome();
    }
    emit OutcomesReady();
    StartNext();
}

// The store answers the job that timed out: it works again, and what it
// did counts (a write it made late is in the store).
bool CMSecretStoreWorker::EndStall(bool write, const QString& key, int result)
{
    Outcome late;
    {
        QMutexLocker lock(&m_Mutex);
        // Only an answer to exactly the stalled job ends the stall; any other stray answer is
        // ignored.
        if (!m_bStalled || m_Stalled.bWrite != write || m_Stalled.strKey != key) {
            return false;
        }
        late = m_Stalled;
        m_bStalled = false;
        m_Stalled = Outcome();
        // A read that timed out is read again on request; a write the
        // store made late is in the store, whatever was reported.
        if (write) {
            late.bLate = true;
            late.iResult = result;
            m_lstOutcomes.append(late);
        }
    }
    // The timer may be running for jobs queued during the stall.
    m_pTimer->stop();
    LogInfo(QStringLiteral("Secret store answers again [%1]").arg(key),
            "bool CMSecretStoreWorker::EndStall(bool, const QString&, int)", LOG_INDENT);
    if (late.bLate) {
        emit OutcomesReady();
    }
    StartNext();
    return true;
}

void CMSecretStoreWorker::FailQueued()
{
    QList<Outcome> failed;
    {
        QMutexLocker lock(&m_Mutex);
        for (const QString& key : qAsConst(m_lstReads)) {
            // Failed reads get READ_FAILED; failed writes keep their value with result 0, so the
            // caller can store it elsewhere.
            failed.append(Outcome{false, key, QString(), CMSecretBackend::READ_FAILED});
        }
        for (auto it = m_mapWrites.cbegin(); it != m_mapWrites.cend(); ++it) {
            failed.append(Outcome{true, it.key(), it.value(), 0});
        }
        m_lstReads.clear();
        m_mapWrites.clear();
        m_lstOutcomes.append(failed);
        // Wakes WaitIdle, which now finds both queues empty.
        m_Idle.wakeAll();
    }
    if (!failed.isEmpty()) {
        emit OutcomesReady();
    }
}

void CMSecretStoreWorker::OnReadDone(const QString& key, int result, const QString& value)
{
    Outcome outcome;
    {
        QMutexLocker lock(&m_Mutex);
        // An answer that does not match the running job can only count as a late answer to the
        // stalled job.
        if (!m_bBusy || m_Current.bWrite || m_Current.strKey != key) {
            lock.unlock();
            EndStall(false, key, result);  // a late answer after a time-out
            return;
        }
        outcome = m_Current;
    }
    outcome.iResult = result;
    outcome.strValue = result == CMSecretBackend::READ_FOUND ? value : QString();
    Finish(outcome);
}

void CMSecretStoreWorker::OnWriteDone(const QString& key, bool ok)
{
    Outcome outcome;
    {
        QMutexLocker lock(&m_Mutex);
        // An empty current key matches any key: that is a running write whose answer TakeUnwritten
        // has disowned.
        if (!m_bBusy || !m_Current.bWrite || (m_Current.strKey != key && !m_Current.strKey.isEmpty())) {
            lock.unlock();
            EndStall(true, key, ok ? 1 : 0);
            return;
        }
        outcome = m_Current;
    }
    outcome.iResult = ok ? 1 : 0;
    Finish(outcome);
}

void CMSecretStoreWorker::OnTimeout()
{
    Outcome outcome;
    {
        QMutexLocker lock(&m_Mutex);
        // A time-out with no job running can only be the timer StartNext started during a stall.
        if (!m_bBusy) {
            if (m_bStalled) {
                lock.unlock();
                FailQueued();  // still no answer: the next request asks again
            }
            return;
        }
        // Nothing more is started until the store answers this job.
        m_bStalled = true;
        m_Stalled = m_Current;
        outcome = m_Current;
    }
    LogError(QStringLiteral("Secret store %1 timed out [%2]")
                 .arg(outcome.bWrite ? QStringLiteral("write") : QStringLiteral("read"), outcome.strKey),
             "void CMSecretStoreWorker::OnTimeout()", LOG_INDENT);
    // A timed-out read carries no value; a timed-out write keeps its value with result 0.
    outcome.iResult = outcome.bWrite ? 0 : int(CMSecretBackend::READ_FAILED);
    outcome.strValue = outcome.bWrite ? outcome.strValue : QString();
    // Finish clears m_bBusy and calls StartNext, which, now stalled, restarts the timer only if
    // jobs are queued.
    Finish(outcome);
}
