// A program that stops itself (SIGSTOP) from its secret store's thread as
// that thread ends, which only the exit asks for, so that the whole program
// is held inside the exit's wait for that thread until SIGCONT. It prints its
// log's path, makes a store, has it answer a read and ends.
#include "core/CMLog.h"
#include "core/CMSecretStore.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxTestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace
{
class HeldBackend : public KxFakeSecretBackend
{
public:
    explicit HeldBackend(KxFakeSecretState* state)
        : KxFakeSecretBackend(state)
    {
    }
    // Runs on the store's thread. Its end, not this object's (deleted only
    // after that thread's finished signal), marks the moment.
    void StartRead(const QString& key) override
    {
        if (!m_bWatching) {
            m_bWatching = true;
            QObject::connect(QThread::currentThread(), &QThread::finished, []() { ::raise(SIGSTOP); });
        }
        KxFakeSecretBackend::StartRead(key);
    }

private:
    bool m_bWatching = false;
};
}

int main(int argc, char** argv)
{
    KxTestEnvironment::Setup();
    QCoreApplication app(argc, argv);
    static KxFakeSecretState state;
    CMSecretStore::SetBackendFactory([](const QString&) { return new HeldBackend(&state); });
    EnsureLogInitialized();
    std::printf("%s\n", qPrintable(LogFilePath()));
    std::fflush(stdout);
    CMSecretStore store(QStringLiteral("KXM9Viewer"));
    store.QueueRead(QStringLiteral("Connection1Password"));
    const QDeadlineTimer deadline(KX_AWAIT_MSEC);
    while (store.TakeOutcomes().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return 0;
}
