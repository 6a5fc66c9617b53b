// A program whose secret store's thread is held, once the store has
// answered, until the file named by its first argument exists (here in the
// end of the store's back end). It prints its log's path, makes a store,
// has it answer a read and ends: its exit waits for that thread.
#include "core/CMLog.h"
#include "core/CMSecretStore.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxTestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

namespace
{
QString s_Go;

class HeldBackend : public KxFakeSecretBackend
{
public:
    explicit HeldBackend(KxFakeSecretState* state)
        : KxFakeSecretBackend(state)
    {
    }
    ~HeldBackend() override
    {
        const QDeadlineTimer deadline(KX_AWAIT_MSEC);
        while (!QFileInfo::exists(s_Go) && !deadline.hasExpired()) {
            QThread::msleep(10);
        }
    }
};
}

int main(int argc, char** argv)
{
    KxTestEnvironment::Setup();
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return 3;
    }
    s_Go = QString::fromLocal8Bit(argv[1]);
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
