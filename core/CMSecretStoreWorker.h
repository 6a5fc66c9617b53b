#pragma once

#include "core/CMSecretBackend.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

class QTimer;

// Runs the secret store's jobs one at a time in a worker thread, each bounded
// by a time-out. Callers in any thread queue reads and writes (only the last
// value per key is written) and collect the outcomes; nothing here blocks
// them except WaitIdle, which is meant for the exit.
class CMSecretStoreWorker : public QObject
{
    Q_OBJECT
public:
    struct Outcome
    {
        bool bWrite = false;
        QString strKey;
        QString strValue;  // read: the secret; write: the value written
        int iResult = 0;   // read: CMSecretBackend::EN_READ_RESULT; write: 1 written, 0 failed
        // The answer of a job already reported as timed out: the store
        // answered after all (a person who confirmed late).
        bool bLate = false;
    };

    // Takes the backend as its child; both move to the worker thread.
    CMSecretStoreWorker(CMSecretBackend* backend, int timeoutMsec);
    ~CMSecretStoreWorker() override;

    void QueueRead(const QString& key);
    void QueueWrite(const QString& key, const QString& value);
    QList<Outcome> TakeOutcomes();
    // Writes not yet answered (queued or running); they are dropped here.
    QMap<QString, QString> TakeUnwritten();
    // Waits until no job is queued or running; false when the time ran out.
    bool WaitIdle(int timeoutMsec);
    // Called in the worker thread: starts no further job and deletes the
    // worker once the running one has ended, so that no keychain job is
    // destroyed while the store still works on it.
    void Retire();

signals:
    // Emitted in the worker thread whenever an outcome is ready to collect.
    void OutcomesReady();

private:
    void Kick();
    void StartNext();
    void Finish(const Outcome& outcome);
    void OnReadDone(const QString& key, int result, const QString& value);
    void OnWriteDone(const QString& key, bool ok);
    void OnTimeout();
    // The late answer of the stalled job (result as in Outcome).
    bool EndStall(bool write, const QString& key, int result);
    void FailQueued();

    CMSecretBackend* m_pBackend = nullptr;
    QTimer* m_pTimer = nullptr;

    mutable QMutex m_Mutex;
    QWaitCondition m_Idle;
    QStringList m_lstReads;
    QMap<QString, QString> m_mapWrites;
    QList<Outcome> m_lstOutcomes;
    bool m_bBusy = false;
    bool m_bKicked = false;
    bool m_bRetired = false;
    // A job timed out and the store has not answered it yet: no job is
    // started until it does, and queued jobs fail after one more time-out.
    bool m_bStalled = false;
    Outcome m_Current;
    Outcome m_Stalled;
};
