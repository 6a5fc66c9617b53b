// Preloaded into ThreadSanitizer runs (LD_PRELOAD): tells the sanitizer about
// the orderings Qt makes through code it cannot see. Qt's own libraries are
// not instrumented, and Qt 5's mutexes, wait conditions and semaphores are
// futexes, so without this every member guarded by a QMutex is reported.
//
// Each interposer forwards to Qt's own function (dlsym RTLD_NEXT) and adds
// the edge that function makes:
//   QMutex, QRecursiveMutex, QReadWriteLock  acquire / release on the lock
//   QWaitCondition::wait                     the mutex released, then taken
//   QWaitCondition::wake*                    release on the condition, wait acquires it
//   QSemaphore                               release / acquire on the semaphore
//   emits, postEvent, invokeMethod           release on one Qt-wide object ...
//   event delivery                           ... that every delivered event acquires
//   QThread::wait                            acquires what the ended thread released
// Only calls that reach Qt through its exported symbols are seen: calls
// inside a Qt library stay inside it, and races in Qt's own code are
// suppressed by module (testsupport/tsan/tsan.supp).
//
// The sanitizer's entry points are weak: in a process not built with
// ThreadSanitizer (a tool a test starts) the shim only forwards.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>
#include <QThreadStorage>
#include <QWaitCondition>

#include <dlfcn.h>

extern "C" {
void __tsan_acquire(void* addr) __attribute__((weak));
void __tsan_release(void* addr) __attribute__((weak));
}

namespace
{
// Stands for every queue Qt hands events and queued calls through.
char g_QtQueues;

inline void Acquire(const void* addr)
{
    if (__tsan_acquire != nullptr) {
        __tsan_acquire(const_cast<void*>(addr));
    }
}

inline void Release(const void* addr)
{
    if (__tsan_release != nullptr) {
        __tsan_release(const_cast<void*>(addr));
    }
}

template <typename Fn>
Fn Next(const char* symbol)
{
    void* fn = dlsym(RTLD_NEXT, symbol);
    if (fn == nullptr) {
        __builtin_trap();
    }
    return reinterpret_cast<Fn>(fn);
}

#define KX_NEXT(type, symbol) static const auto next = Next<type>(symbol)

// A thread's end: released when Qt ends the thread's storage, which it does
// in the ending thread before QThread::wait returns anywhere.
struct ThreadEndMark
{
    ~ThreadEndMark() { Release(&g_QtQueues); }
};

void MarkThread()
{
    if (__tsan_release == nullptr || QCoreApplication::instance() == nullptr) {
        return;
    }
    static QThreadStorage<ThreadEndMark*> marks;
    if (!marks.hasLocalData()) {
        marks.setLocalData(new ThreadEndMark);
    }
}

bool OnEventDelivery(void**)
{
    Acquire(&g_QtQueues);
    MarkThread();
    return false; // not consumed: Qt delivers the event as usual
}

__attribute__((constructor)) void RegisterEventHook()
{
    if (__tsan_acquire != nullptr) {
        QInternal::registerCallback(QInternal::EventNotifyCallback, OnEventDelivery);
    }
}
} // namespace

// ---- locks --------------------------------------------------------------------

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    KX_NEXT(void (*)(QMutex*), "_ZN6QMutex4lockEv");
    next(this);
    Acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    KX_NEXT(bool (*)(QMutex*, int), "_ZN6QMutex7tryLockEi");
    const bool locked = next(this, timeout);
    if (locked) {
        Acquire(this);
    }
    return locked;
}

void QMutex::unlock() noexcept
{
    KX_NEXT(void (*)(QMutex*), "_ZN6QMutex6unlockEv");
    Release(this);
    next(this);
}

void QReadWriteLock::lockForRead()
{
    KX_NEXT(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock11lockForReadEv");
    next(this);
    Acquire(this);
}

void QReadWriteLock::lockForWrite()
{
    KX_NEXT(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock12lockForWriteEv");
    next(this);
    Acquire(this);
}

bool QReadWriteLock::tryLockForRead(int timeout)
{
    KX_NEXT(bool (*)(QReadWriteLock*, int), "_ZN14QReadWriteLock14tryLockForReadEi");
    const bool locked = next(this, timeout);
    if (locked) {
        Acquire(this);
    }
    return locked;
}

bool QReadWriteLock::tryLockForWrite(int timeout)
{
    KX_NEXT(bool (*)(QReadWriteLock*, int), "_ZN14QReadWriteLock15tryLockForWriteEi");
    const bool locked = next(this, timeout);
    if (locked) {
        Acquire(this);
    }
    return locked;
}

bool QReadWriteLock::tryLockForRead()
{
    return tryLockForRead(0);
}

bool QReadWriteLock::tryLockForWrite()
{
    return tryLockForWrite(0);
}

void QReadWriteLock::unlock()
{
    KX_NEXT(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock6unlockEv");
    Release(this);
    next(this);
}

// ---- wait conditions and semaphores ---------------------------------------------

bool QWaitCondition::wait(QMutex* mutex, QDeadlineTimer deadline)
{
    KX_NEXT(bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer), "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    Release(mutex);
    const bool woken = next(this, mutex, deadline);
    Acquire(mutex);
    Acquire(this);
    return woken;
}

bool QWaitCondition::wait(QMutex* mutex, unsigned long time)
{
    KX_NEXT(bool (*)(QWaitCondition*, QMutex*, unsigned long), "_ZN14QWaitCondition4waitEP6QMutexm");
    Release(mutex);
    const bool woken = next(this, mutex, time);
    Acquire(mutex);
    Acquire(this);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lock, QDeadlineTimer deadline)
{
    KX_NEXT(bool (*)(QWaitCondition*, QReadWriteLock*, QDeadlineTimer),
            "_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer");
    Release(lock);
    const bool woken = next(this, lock, deadline);
    Acquire(lock);
    Acquire(this);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lock, unsigned long time)
{
    KX_NEXT(bool (*)(QWaitCondition*, QReadWriteLock*, unsigned long), "_ZN14QWaitCondition4waitEP14QReadWriteLockm");
    Release(lock);
    const bool woken = next(this, lock, time);
    Acquire(lock);
    Acquire(this);
    return woken;
}

void QWaitCondition::wakeOne()
{
    KX_NEXT(void (*)(QWaitCondition*), "_ZN14QWaitCondition7wakeOneEv");
    Release(this);
    next(this);
}

void QWaitCondition::wakeAll()
{
    KX_NEXT(void (*)(QWaitCondition*), "_ZN14QWaitCondition7wakeAllEv");
    Release(this);
    next(this);
}

void QSemaphore::acquire(int n)
{
    KX_NEXT(void (*)(QSemaphore*, int), "_ZN10QSemaphore7acquireEi");
    next(this, n);
    Acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    KX_NEXT(bool (*)(QSemaphore*, int), "_ZN10QSemaphore10tryAcquireEi");
    const bool taken = next(this, n);
    if (taken) {
        Acquire(this);
    }
    return taken;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    KX_NEXT(bool (*)(QSemaphore*, int, int), "_ZN10QSemaphore10tryAcquireEii");
    const bool taken = next(this, n, timeout);
    if (taken) {
        Acquire(this);
    }
    return taken;
}

void QSemaphore::release(int n)
{
    KX_NEXT(void (*)(QSemaphore*, int), "_ZN10QSemaphore7releaseEi");
    Release(this);
    next(this, n);
}

// ---- threads ----------------------------------------------------------------------

bool QThread::wait(QDeadlineTimer deadline)
{
    KX_NEXT(bool (*)(QThread*, QDeadlineTimer), "_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = next(this, deadline);
    if (ended) {
        Acquire(&g_QtQueues);
    }
    return ended;
}

bool QThread::wait(unsigned long time)
{
    KX_NEXT(bool (*)(QThread*, unsigned long), "_ZN7QThread4waitEm");
    const bool ended = next(this, time);
    if (ended) {
        Acquire(&g_QtQueues);
    }
    return ended;
}

// ---- emits, posted events and queued calls ------------------------------------------

void QMetaObject::activate(QObject* sender, int signal_index, void** argv)
{
    KX_NEXT(void (*)(QObject*, int, void**), "_ZN11QMetaObject8activateEP7QObjectiPPv");
    Release(&g_QtQueues);
    MarkThread();
    next(sender, signal_index, argv);
}

void QMetaObject::activate(QObject* sender, const QMetaObject* m, int local_signal_index, void** argv)
{
    KX_NEXT(void (*)(QObject*, const QMetaObject*, int, void**),
            "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    Release(&g_QtQueues);
    MarkThread();
    next(sender, m, local_signal_index, argv);
}

void QMetaObject::activate(QObject* sender, int signal_offset, int local_signal_index, void** argv)
{
    KX_NEXT(void (*)(QObject*, int, int, void**), "_ZN11QMetaObject8activateEP7QObjectiiPPv");
    Release(&g_QtQueues);
    MarkThread();
    next(sender, signal_offset, local_signal_index, argv);
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    KX_NEXT(void (*)(QObject*, QEvent*, int), "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    Release(&g_QtQueues);
    next(receiver, event, priority);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    KX_NEXT(bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*),
            "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    Release(&g_QtQueues);
    return next(object, slot, type, ret);
}

bool QMetaObject::invokeMethod(QObject* obj, const char* member, Qt::ConnectionType type,
                               QGenericReturnArgument ret, QGenericArgument val0, QGenericArgument val1,
                               QGenericArgument val2, QGenericArgument val3, QGenericArgument val4,
                               QGenericArgument val5, QGenericArgument val6, QGenericArgument val7,
                               QGenericArgument val8, QGenericArgument val9)
{
    using Fn = bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                        QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                        QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    KX_NEXT(Fn, "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument"
                "16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    Release(&g_QtQueues);
    return next(obj, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
}
