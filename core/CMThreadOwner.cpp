#include "core/CMThreadOwner.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

namespace
{
// Trivially destructible: still usable while static destructors run.
QBasicMutex s_ListMutex;
CMThreadOwner* s_pHead = nullptr;
}

CMThreadOwner::CMThreadOwner(const QString& name)
    : m_Name(name)
{
}

CMThreadOwner::~CMThreadOwner()
{
    Stop();
}

void CMThreadOwner::Start(QObject* worker, std::function<void()> interrupt)
{
    Q_ASSERT(m_pThread == nullptr && worker != nullptr && worker->parent() == nullptr);
    m_pThread = new QThread();
    m_pThread->setObjectName(m_Name);
    m_pWorker = worker;
    m_Interrupt = std::move(interrupt);
    m_bAsked = false;
    worker->moveToThread(m_pThread);
    // Deleted in its own thread once its loop has ended.
    QObject::connect(m_pThread, &QThread::finished, worker, &QObject::deleteLater);
    Enlist();
    m_pThread->start(QThread::InheritPriority);
}

void CMThreadOwner::AskToEnd()
{
    if (m_bAsked) {
        return;
    }
    m_bAsked = true;
    if (m_Interrupt) {
        m_Interrupt();
    }
    // Behind the work already queued: that still runs.
    QMetaObject::invokeMethod(m_pWorker, []() { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
}

void CMThreadOwner::Stop()
{
    if (m_pThread == nullptr) {
        return;
    }
    AskToEnd();
    m_pThread->wait();
    Delist();
    delete m_pThread;
    m_pThread = nullptr;
    m_pWorker = nullptr;
    m_Interrupt = nullptr;
    m_bAsked = false;
}

void CMThreadOwner::Enlist()
{
    QMutexLocker lock(&s_ListMutex);
    m_pPrev = nullptr;
    m_pNext = s_pHead;
    if (s_pHead != nullptr) {
        s_pHead->m_pPrev = this;
    }
    s_pHead = this;
}

void CMThreadOwner::Delist()
{
    QMutexLocker lock(&s_ListMutex);
    if (m_pPrev != nullptr) {
        m_pPrev->m_pNext = m_pNext;
    } else if (s_pHead == this) {
        s_pHead = m_pNext;
    }
    if (m_pNext != nullptr) {
        m_pNext->m_pPrev = m_pPrev;
    }
    m_pPrev = m_pNext = nullptr;
}

bool CMThreadOwner::StopAll(int waitMsec, QStringList* left)
{
    QMutexLocker lock(&s_ListMutex);
    for (CMThreadOwner* owner = s_pHead; owner != nullptr; owner = owner->m_pNext) {
        owner->AskToEnd();
    }
    const QDeadlineTimer deadline(waitMsec);
    bool all = true;
    for (CMThreadOwner* owner = s_pHead; owner != nullptr; owner = owner->m_pNext) {
        if (!owner->m_pThread->wait(deadline)) {
            all = false;
            if (left != nullptr) {
                left->append(owner->m_Name);
            }
        }
    }
    return all;
}

QStringList CMThreadOwner::Running()
{
    QMutexLocker lock(&s_ListMutex);
    QStringList names;
    for (CMThreadOwner* owner = s_pHead; owner != nullptr; owner = owner->m_pNext) {
        names.append(owner->m_Name);
    }
    return names;
}
