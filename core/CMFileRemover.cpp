#include "core/CMFileRemover.h"

#include "core/CMWorkCounters.h"

#include <QFile>
#include <QMetaObject>
#include <QMutex>

#include <cerrno>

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

// What the removing thread shares with the remover: whom to tell, while
// the remover lives.
struct CMFileRemover::Shared
{
    QBasicMutex mutex;
    CMFileRemover* owner = nullptr;  // null once the remover is gone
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
    {
        QMutexLocker lock(&m_pShared->mutex);
        m_pShared->owner = nullptr;
    }
    // Idle, it ends at once; one held by the disk is left to finish the
    // removals queued, and ends on its own.
    if (m_UnderWay.isEmpty()) {
        m_Thread.Stop();
    } else {
        m_Thread.Stop(0);
    }
}

bool CMFileRemover::Remove(const QString& path)
{
    if (m_UnderWay.contains(path)) {
        return false;
    }
    m_UnderWay.insert(path);
    if (!m_Thread.IsRunning()) {
        m_Thread.Start(new QObject());
    }
    std::shared_ptr<Shared> shared = m_pShared;
    m_Thread.Post([shared, path]() { RemoveOne(shared, path); });
    return true;
}

void CMFileRemover::RemoveOne(const std::shared_ptr<Shared>& shared, const QString& path)
{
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
    QMutexLocker lock(&shared->mutex);
    // Posted while the remover is known to live; a remover that goes
    // before it arrives drops it with its other posted events.
    if (shared->owner != nullptr) {
        CMFileRemover* owner = shared->owner;
        QMetaObject::invokeMethod(
            owner, [owner, path, error]() { owner->OnRemoved(path, error); }, Qt::QueuedConnection);
    }
}

void CMFileRemover::OnRemoved(const QString& path, int error)
{
    m_UnderWay.remove(path);
    emit Removed(path, error == 0, error);
}
