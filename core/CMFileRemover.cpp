#include "core/CMFileRemover.h"

#include "core/CMWorkCounters.h"

#include <QFile>
#include <QMetaObject>
#include <QMutex>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace
{
// A removing thread held by the disk may outlive main(): nothing it uses is
// destroyed at exit (a trivial mutex, a hook never freed).
QBasicMutex s_HookMutex;
CMFileRemover::Hook& TheHook()
{
    static auto* hook = new CMFileRemover::Hook();
    return *hook;
}
}

// What the removing thread shares with the remover; it outlives the remover
// while a removal is still under way.
struct CMFileRemover::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QString> queue;
    CMFileRemover* owner = nullptr;  // null once the remover is gone
    bool stop = false;
    std::thread thread;
};

void CMFileRemover::SetHook(Hook hook)
{
    QMutexLocker lock(&s_HookMutex);
    TheHook() = std::move(hook);
}

CMFileRemover::CMFileRemover(QObject* parent)
    : QObject(parent), m_pShared(std::make_shared<Shared>())
{
    m_pShared->owner = this;
}

CMFileRemover::~CMFileRemover()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_pShared->mutex);
        m_pShared->owner = nullptr;
        m_pShared->stop = true;
        thread.swap(m_pShared->thread);
    }
    m_pShared->wake.notify_all();
    if (!thread.joinable()) {
        return;
    }
    // Idle, it ends at once; one held by the disk finishes on its own.
    if (m_UnderWay.isEmpty()) {
        thread.join();
    } else {
        thread.detach();
    }
}

bool CMFileRemover::Remove(const QString& path)
{
    if (m_UnderWay.contains(path)) {
        return false;
    }
    m_UnderWay.insert(path);
    {
        std::lock_guard<std::mutex> lock(m_pShared->mutex);
        m_pShared->queue.push_back(path);
        if (!m_pShared->thread.joinable()) {
            std::shared_ptr<Shared> shared = m_pShared;
            m_pShared->thread = std::thread([shared]() { Run(shared); });
        }
    }
    m_pShared->wake.notify_all();
    return true;
}

void CMFileRemover::Run(const std::shared_ptr<Shared>& shared)
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&shared]() { return shared->stop || !shared->queue.empty(); });
        if (shared->queue.empty()) {
            return;
        }
        const QString path = shared->queue.front();
        shared->queue.pop_front();
        lock.unlock();
        Hook hook;
        {
            QMutexLocker hookLock(&s_HookMutex);
            hook = TheHook();
        }
        if (hook) {
            hook(path);
        }
        const int error = ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
        CMWorkCounters::Add(CMWorkCounters::FILES_REMOVED);
        lock.lock();
        // Posted while the remover is known to live; a remover that goes
        // before it arrives drops it with its other posted events.
        if (shared->owner != nullptr) {
            CMFileRemover* owner = shared->owner;
            QMetaObject::invokeMethod(
                owner, [owner, path, error]() { owner->OnRemoved(path, error); }, Qt::QueuedConnection);
        }
    }
}

void CMFileRemover::OnRemoved(const QString& path, int error)
{
    m_UnderWay.remove(path);
    emit Removed(path, error == 0, error);
}
