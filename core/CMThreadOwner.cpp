#include "core/CMThreadOwner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>

namespace
{
constexpr int WAIT_SLICE_MSEC = 50;

// A thread a bounded Stop left running; freed once seen ended.
struct LeftThread
{
    QThread* thread;
    QString name;
    LeftThread* next;
};

// Trivially destructible: still usable while static destructors run. The
// lists only point; what they point at is never destroyed by an exit.
QBasicMutex s_ListMutex;
CMThreadOwner* s_pHead = nullptr;
LeftThread* s_pLeft = nullptr;

// Under s_ListMutex.
void ReapLeft()
{
    LeftThread** link = &s_pLeft;
    while (*link != nullptr) {
        LeftThread* left = *link;
        if (left->thread->isFinished()) {
            *link = left->next;
            left->thread->wait();
            delete left->thread;
            delete left;
        } else {
            link = &left->next;
        }
    }
}
}

CMThreadOwner::CMThreadOwner(const QString& name, Stage stage)
    : m_Name(name)
    , m_Stage(stage)
{
}

CMThreadOwner::~CMThreadOwner()
{
    Stop();
}

void CMThreadOwner::Start(QObject* worker, std::function<void()> interrupt, Ending ending)
{
    Q_ASSERT(m_pThread == nullptr && worker != nullptr && worker->parent() == nullptr);
    m_pThread = new QThread();
    m_pThread->setObjectName(m_Name);
    m_pWorker = worker;
    m_pHome = worker->thread();
    m_Interrupt = std::move(interrupt);
    m_Ending = ending;
    m_bAsked.store(false);
    worker->moveToThread(m_pThread);
    if (ending == Ending::Delete) {
        // Deleted in its own thread once its loop has ended; directly, as
        // no event reaches it once the application object is gone.
        QObject::connect(m_pThread, &QThread::finished, [worker]() { delete worker; });
    }
    Enlist();
    m_pThread->start(QThread::InheritPriority);
}

void CMThreadOwner::Post(std::function<void()> job)
{
    Q_ASSERT(m_pThread != nullptr);
    QMetaObject::invokeMethod(m_pWorker, std::move(job), Qt::QueuedConnection);
}

void CMThreadOwner::AskToEnd()
{
    if (m_bAsked.exchange(true)) {
        return;
    }
    if (m_Interrupt) {
        m_Interrupt();
    }
    // Behind the work already queued: that still runs.
    QObject* worker = m_pWorker;
    QThread* home = m_Ending == Ending::HandBack ? m_pHome : nullptr;
    QMetaObject::invokeMethod(
        worker,
        [worker, home]() {
            if (home != nullptr) {
                // Only its own thread may give it away.
                worker->moveToThread(home);
            }
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    if (QCoreApplication::instance() == nullptr) {
        // Stopped by a static destructor: the loop delivers no event without
        // the application object, so it ends once the running job returns.
        m_pThread->quit();
    }
}

void CMThreadOwner::Stop()
{
    if (m_pThread == nullptr) {
        return;
    }
    AskToEnd();
    m_pThread->wait();
    {
        QMutexLocker lock(&s_ListMutex);
        Delist();
    }
    delete m_pThread;
    Forget();
}

bool CMThreadOwner::Stop(int waitMsec)
{
    if (m_pThread == nullptr) {
        return true;
    }
    Q_ASSERT(m_Ending == Ending::Delete);
    AskToEnd();
    bool ended = m_pThread->wait(0);
    for (int waited = 0; !ended && waited < waitMsec; waited += WAIT_SLICE_MSEC) {
        ended = m_pThread->wait(qMin(WAIT_SLICE_MSEC, waitMsec - waited));
    }
    {
        QMutexLocker lock(&s_ListMutex);
        Delist();
        if (!ended) {
            // Still the process's: StopAll waits for it, Running names it.
            s_pLeft = new LeftThread{m_pThread, m_Name, s_pLeft};
        }
    }
    if (ended) {
        delete m_pThread;
    }
    Forget();
    return ended;
}

void CMThreadOwner::Forget()
{
    m_pThread = nullptr;
    m_pWorker = nullptr;
    m_pHome = nullptr;
    m_Interrupt = nullptr;
    m_bAsked.store(false);
}

void CMThreadOwner::Enlist()
{
    QMutexLocker lock(&s_ListMutex);
    ReapLeft();
    m_pPrev = nullptr;
    m_pNext = s_pHead;
    if (s_pHead != nullptr) {
        s_pHead->m_pPrev = this;
    }
    s_pHead = this;
}

// Under s_ListMutex.
void CMThreadOwner::Delist()
{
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

bool CMThreadOwner::StopAll(int waitMsec, QStringList* left, Stage stage)
{
    QMutexLocker lock(&s_ListMutex);
    for (CMThreadOwner* owner = s_pHead; owner != nullptr; owner = owner->m_pNext) {
        if (owner->m_Stage == stage) {
            owner->AskToEnd();
        }
    }
    const QDeadlineTimer deadline(waitMsec);
    bool all = true;
    const auto waitFor = [&](QThread* thread, const QString& name) {
        if (!thread->wait(deadline)) {
            all = false;
            if (left != nullptr) {
                left->append(name);
            }
        }
    };
    for (CMThreadOwner* owner = s_pHead; owner != nullptr; owner = owner->m_pNext) {
        if (owner->m_Stage == stage) {
            waitFor(owner->m_pThread, owner->m_Name);
        }
    }
    if (stage == Stage::Work) {
        for (LeftThread* thread = s_pLeft; thread != nullptr; thread = thread->next) {
            waitFor(thread->thread, thread->name);
        }
    }
    return all;
}

QStringList CMThreadOwner::Running()
{
    QMutexLocker lock(&s_ListMutex);
    ReapLeft();
    QStringList names;
    for (CMThreadOwner* owner = s_pHead; owner != nullptr; owner = owner->m_pNext) {
        names.append(owner->m_Name);
    }
    for (LeftThread* thread = s_pLeft; thread != nullptr; thread = thread->next) {
        names.append(thread->name);
    }
    return names;
}
