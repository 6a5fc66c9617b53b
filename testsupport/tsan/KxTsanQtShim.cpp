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
//   a queued argument's copy                 ... as does the copy of a type registered from our code ...
//   event delivery                           ... that every delivered event acquires,
//   such a type's destruction                ... as does a call dropped undelivered,
//   the application's end                    ... as do undelivered events' ends
//   a blocking queued invokeMethod           its slot releases at its end, the caller acquires
//   QThreadPool::start, tryStart             the task acquires at its start, releases at its end
//   QThreadPool::waitForDone                 acquires what the ended tasks released
//   QThread::wait                            acquires what the ended thread released
// A task handed to the pool runs inside a runnable of the shim's own, so
// QThreadPool::tryTake and cancel do not find it.
//
// With KX_TSAN_THREADS_DIR set, a process that starts a QThread or hands a
// task to a thread pool leaves an empty file named after its program there:
// scripts/tsan.sh --all names the tests that did so without the "threads"
// label.
// Only calls that reach Qt through its exported symbols are seen: calls
// inside a Qt library stay inside it, and races in Qt's own code are
// suppressed by module (testsupport/tsan/tsan.supp).
//
// The sanitizer's entry points are weak: in a process not built with
// ThreadSanitizer (a tool a test starts) the shim only forwards.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QReadWriteLock>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QThreadStorage>
#include <QVariant>
#include <QWaitCondition>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <functional>
#include <utility>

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

// Events still queued when the application ends are freed by its
// destructor, after its post routines: their arguments were released when
// they were copied.
void AcquireAtApplicationEnd()
{
    Acquire(&g_QtQueues);
}

void MarkThread()
{
    if (__tsan_release == nullptr || QCoreApplication::instance() == nullptr) {
        return;
    }
    static std::atomic<bool> watched{false};
    if (!watched.exchange(true)) {
        qAddPostRoutine(AcquireAtApplicationEnd);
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

// Counts only starts from the program's own code, not from Qt's libraries
// and plugins (D-Bus, the X connection's reader).
__attribute__((noinline)) void NoteThreadStarted(const void* caller)
{
    static std::atomic<bool> noted{false};
    const char* dir = std::getenv("KX_TSAN_THREADS_DIR");
    if (dir == nullptr || *dir == '\0' || noted.load()) {
        return;
    }
    Dl_info info;
    if (dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
        (std::strstr(info.dli_fname, "libQt5") != nullptr || std::strstr(info.dli_fname, "/plugins/") != nullptr)) {
        return;
    }
    if (noted.exchange(true)) {
        return;
    }
    const std::string path = std::string(dir) + "/" + program_invocation_short_name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
}

// A slot called through a blocking queued invokeMethod: its end is released,
// so that the caller, once Qt lets it go on, acquires what the slot did.
class HandBackSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit HandBackSlot(QtPrivate::QSlotObjectBase* inner) : QSlotObjectBase(&Impl), m_inner(inner) {}

private:
    ~HandBackSlot() { m_inner->destroyIfLastRef(); }
    static void Impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret)
    {
        auto* slot = static_cast<HandBackSlot*>(self);
        switch (which) {
        case Destroy:
            delete slot;
            break;
        case Call:
            slot->m_inner->call(receiver, args);
            Release(&g_QtQueues);
            break;
        case Compare:
            *ret = slot->m_inner->compare(args);
            break;
        default:
            break;
        }
    }

    QtPrivate::QSlotObjectBase* m_inner;
};

// A task run by a pool thread: it acquires what was released when it was
// handed over and releases its end for QThreadPool::waitForDone.
class HandedTask : public QRunnable
{
public:
    explicit HandedTask(QRunnable* inner) : m_inner(inner) {}
    void run() override
    {
        Acquire(&g_QtQueues);
        const bool deleteInner = m_inner->autoDelete();
        m_inner->run();
        if (deleteInner) {
            delete m_inner;
        }
        Release(&g_QtQueues);
    }

private:
    QRunnable* m_inner;
};

std::function<void()> HandedFunction(std::function<void()> function)
{
    if (!function) {
        return function;
    }
    return [function = std::move(function)]() {
        Acquire(&g_QtQueues);
        function();
        Release(&g_QtQueues);
    };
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

// ---- threads and Qt's thread pools ----------------------------------------------------

void QThread::start(Priority priority)
{
    KX_NEXT(void (*)(QThread*, Priority), "_ZN7QThread5startENS_8PriorityE");
    NoteThreadStarted(__builtin_return_address(0));
    // A thread that delivers no event and emits nothing through Qt's
    // exported calls is marked as it starts, so that its end is released
    // for QThread::wait all the same.
    static const char* const marked = "_kx_tsan_end_marked";
    if (__tsan_release != nullptr && !property(marked).toBool()) {
        setProperty(marked, true);
        QObject::connect(this, &QThread::started, [] { MarkThread(); });
    }
    next(this, priority);
}

void QThreadPool::start(QRunnable* runnable, int priority)
{
    KX_NEXT(void (*)(QThreadPool*, QRunnable*, int), "_ZN11QThreadPool5startEP9QRunnablei");
    NoteThreadStarted(__builtin_return_address(0));
    if (runnable == nullptr || __tsan_release == nullptr) {
        next(this, runnable, priority);
        return;
    }
    Release(&g_QtQueues);
    next(this, new HandedTask(runnable), priority);
}

void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    KX_NEXT(void (*)(QThreadPool*, std::function<void()>, int), "_ZN11QThreadPool5startESt8functionIFvvEEi");
    NoteThreadStarted(__builtin_return_address(0));
    if (__tsan_release == nullptr) {
        next(this, std::move(functionToRun), priority);
        return;
    }
    Release(&g_QtQueues);
    next(this, HandedFunction(std::move(functionToRun)), priority);
}

bool QThreadPool::tryStart(QRunnable* runnable)
{
    KX_NEXT(bool (*)(QThreadPool*, QRunnable*), "_ZN11QThreadPool8tryStartEP9QRunnable");
    NoteThreadStarted(__builtin_return_address(0));
    if (runnable == nullptr || __tsan_release == nullptr) {
        return next(this, runnable);
    }
    Release(&g_QtQueues);
    auto* task = new HandedTask(runnable);
    if (next(this, task)) {
        return true;
    }
    // Not taken: the caller keeps its runnable.
    task->setAutoDelete(false);
    delete task;
    return false;
}

bool QThreadPool::tryStart(std::function<void()> functionToRun)
{
    KX_NEXT(bool (*)(QThreadPool*, std::function<void()>), "_ZN11QThreadPool8tryStartESt8functionIFvvEE");
    NoteThreadStarted(__builtin_return_address(0));
    if (__tsan_release == nullptr) {
        return next(this, std::move(functionToRun));
    }
    Release(&g_QtQueues);
    return next(this, HandedFunction(std::move(functionToRun)));
}

bool QThreadPool::waitForDone(int msecs)
{
    KX_NEXT(bool (*)(QThreadPool*, int), "_ZN11QThreadPool11waitForDoneEi");
    const bool done = next(this, msecs);
    if (done) {
        Acquire(&g_QtQueues);
    }
    return done;
}

// ---- copies of queued arguments -------------------------------------------------------

namespace
{
// Qt copies each argument of a queued call inside the emit, after the emit's
// own release, with the constructor the type registered. A type registered
// from our code has its constructor in our code, which the sanitizer sees:
// each such constructor is wrapped so that the copy is released too. Its
// destructor acquires: a call never delivered (its receiver deleted, its
// events removed) is freed inside Qt, under Qt's own lock on the queue.
using Constructor = QMetaType::Constructor;
using Destructor = QMetaType::Destructor;
constexpr int MAX_WRAPPED_TYPES = 512;
std::array<std::atomic<Constructor>, MAX_WRAPPED_TYPES> g_Constructors;
std::array<std::atomic<Destructor>, MAX_WRAPPED_TYPES> g_Destructors;
std::atomic<int> g_Constructed{0};
std::atomic<int> g_Destructed{0};

template <int N>
void* ConstructAndRelease(void* where, const void* copy)
{
    void* made = g_Constructors[N].load(std::memory_order_acquire)(where, copy);
    Release(&g_QtQueues);
    return made;
}

template <int N>
void AcquireAndDestruct(void* what)
{
    Acquire(&g_QtQueues);
    g_Destructors[N].load(std::memory_order_acquire)(what);
}

template <int... N>
constexpr std::array<Constructor, sizeof...(N)> ConstructWrappers(std::integer_sequence<int, N...>)
{
    return {&ConstructAndRelease<N>...};
}

template <int... N>
constexpr std::array<Destructor, sizeof...(N)> DestructWrappers(std::integer_sequence<int, N...>)
{
    return {&AcquireAndDestruct<N>...};
}

const std::array<Constructor, MAX_WRAPPED_TYPES> g_ConstructWrappers =
    ConstructWrappers(std::make_integer_sequence<int, MAX_WRAPPED_TYPES>{});
const std::array<Destructor, MAX_WRAPPED_TYPES> g_DestructWrappers =
    DestructWrappers(std::make_integer_sequence<int, MAX_WRAPPED_TYPES>{});

// The wrapper that calls `function`, the same one each time it is asked for.
template <typename Fn>
Fn Wrapped(Fn function, std::array<std::atomic<Fn>, MAX_WRAPPED_TYPES>& wrapped, std::atomic<int>& count,
           const std::array<Fn, MAX_WRAPPED_TYPES>& wrappers)
{
    if (function == nullptr || __tsan_release == nullptr) {
        return function;
    }
    static QBasicMutex lock;
    QMutexLocker locker(&lock);
    const int known = count.load();
    for (int i = 0; i < known; ++i) {
        if (wrapped[i].load() == function) {
            return wrappers[i];
        }
    }
    if (known == MAX_WRAPPED_TYPES) {
        return function;
    }
    wrapped[known].store(function, std::memory_order_release);
    count.store(known + 1);
    return wrappers[known];
}
} // namespace

int QMetaType::registerNormalizedType(const ::QByteArray& normalizedTypeName, Destructor destructor,
                                      Constructor constructor, int size, TypeFlags flags,
                                      const QMetaObject* metaObject)
{
    KX_NEXT(int (*)(const ::QByteArray&, Destructor, Constructor, int, TypeFlags, const QMetaObject*),
            "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    return next(normalizedTypeName, Wrapped(destructor, g_Destructors, g_Destructed, g_DestructWrappers),
                Wrapped(constructor, g_Constructors, g_Constructed, g_ConstructWrappers), size, flags, metaObject);
}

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
    if (type != Qt::BlockingQueuedConnection || slot == nullptr || __tsan_release == nullptr) {
        return next(object, slot, type, ret);
    }
    const bool called = next(object, new HandBackSlot(slot), type, ret);
    Acquire(&g_QtQueues);
    return called;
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
