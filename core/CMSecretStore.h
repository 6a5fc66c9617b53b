#pragma once

#include "core/CMSecretStoreWorker.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class CMSecretBackend;

// The connection passwords in the platform's secret store, without ever
// holding up the caller: reads and writes are queued to a worker thread
// (only the last value per key is written) and their outcomes come back
// through OutcomesReady. Only Flush, meant for the exit, waits, and only
// for a bounded time.
class CMSecretStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int TIMEOUT_MSEC = 5000;
    // The exit waits no longer for the store, whatever it still works on.
    static constexpr int EXIT_WAIT_MSEC = 1000;
    using BackendFactory = std::function<CMSecretBackend*(const QString& service)>;

    // Tests put a store of their own in place of the platform's, and may
    // shorten the time-out; an empty factory restores the platform's.
    static void SetBackendFactory(BackendFactory factory, int timeoutMsec = TIMEOUT_MSEC);

    explicit CMSecretStore(const QString& service, QObject* parent = nullptr);
    ~CMSecretStore() override;

    void QueueRead(const QString& key);
    // An empty value removes the entry.
    void QueueWrite(const QString& key, const QString& value);
    QList<CMSecretStoreWorker::Outcome> TakeOutcomes();
    // Waits up to waitMsec for every queued job; returns the outcomes and
    // hands back the writes that did not get through.
    QList<CMSecretStoreWorker::Outcome> Flush(QMap<QString, QString>* unwritten, int waitMsec = EXIT_WAIT_MSEC);

signals:
    // Outcomes are ready to take; delivered in the thread of this object.
    void OutcomesReady();

private:
    CMSecretStoreWorker* m_pWorker = nullptr;
    int m_iTimeoutMsec = TIMEOUT_MSEC;
};
