// Hands a value from a worker thread to the main thread, one way at a time.
// "unguarded" hands it over through a relaxed flag, which orders nothing: the
// test passes only when ThreadSanitizer reports that race in this file, so
// neither the suppressions nor the shim can hide a race of ours. Every other
// way is an ordering Qt really makes, through code the sanitizer cannot see;
// those pass only when nothing is reported, so the shim must tell of it.
#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
int g_Value = 0;   // written by the worker, read by the main thread
std::atomic<bool> g_Written{false};

__attribute__((noinline)) void WriteValue() { g_Value = 42; }

// A type registered from our code, handed as a queued call's argument: Qt
// copies it with our code's constructor inside the emit.
struct Handed
{
    int value = 0;
};
__attribute__((noinline)) int ReadValue() { return g_Value; }

// Copied into a queued call whose receiver is deleted before it is
// delivered: Qt frees the copy, and its heap, without delivering it.
struct Dropped
{
    std::vector<int> values;
};

// Takes the value the main thread wrote and hands one back.
void PoolTask()
{
    if (ReadValue() == 1) {
        WriteValue();
    }
}

class PoolRunnable : public QRunnable
{
public:
    void run() override { PoolTask(); }
};

void SpinUntilWritten()
{
    while (!g_Written.load(std::memory_order_relaxed)) {
        QThread::yieldCurrentThread();
    }
}

class Worker : public QObject
{
    Q_OBJECT
public:
    std::function<void()> work;
    void Run() { work(); }
signals:
    void Written();
    void Sent(Handed handed);
    void Dropping(Dropped dropped);
};

class Receiver : public QObject
{
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            std::printf("value %d\n", ReadValue());
            QCoreApplication::quit();
            return true;
        }
        return QObject::event(e);
    }
};

void Finish()
{
    std::printf("value %d\n", ReadValue());
    QCoreApplication::quit();
}
} // namespace

Q_DECLARE_METATYPE(Handed)
Q_DECLARE_METATYPE(Dropped)

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kx_tsan_canary unguarded|mutex|wait|semaphore|signal|argument|dropped|post|invoke|blocking|thread|pool|"
                             "runnable\n");
        return 2;
    }
    const QByteArray way = argv[1];
    QMutex mutex;
    QWaitCondition condition;
    QSemaphore semaphore;
    Receiver receiver;
    QThread thread;
    Worker worker;
    worker.moveToThread(&thread);

    if (way == "unguarded") {
        worker.work = [] { WriteValue(); g_Written.store(true, std::memory_order_relaxed); };
        QTimer::singleShot(0, [] { SpinUntilWritten(); Finish(); });
    } else if (way == "mutex") {
        worker.work = [&] {
            QMutexLocker lock(&mutex);
            WriteValue();
            g_Written.store(true, std::memory_order_relaxed);
        };
        QTimer::singleShot(0, [&] {
            SpinUntilWritten();
            QMutexLocker lock(&mutex);
            Finish();
        });
    } else if (way == "wait") {
        worker.work = [&] {
            QMutexLocker lock(&mutex);
            WriteValue();
            g_Written.store(true, std::memory_order_relaxed);
            condition.wakeAll();
        };
        QTimer::singleShot(0, [&] {
            QMutexLocker lock(&mutex);
            while (!g_Written.load(std::memory_order_relaxed)) {
                condition.wait(&mutex);
            }
            Finish();
        });
    } else if (way == "semaphore") {
        worker.work = [&] { WriteValue(); semaphore.release(); };
        QTimer::singleShot(0, [&] { semaphore.acquire(); Finish(); });
    } else if (way == "signal") {
        QObject::connect(&worker, &Worker::Written, &receiver, [] { Finish(); });
        worker.work = [&] { WriteValue(); emit worker.Written(); };
    } else if (way == "argument") {
        qRegisterMetaType<Handed>();
        QObject::connect(&worker, &Worker::Sent, &receiver, [](Handed handed) {
            std::printf("value %d\n", handed.value);
            QCoreApplication::quit();
        });
        worker.work = [&] {
            Handed handed;
            handed.value = 42;
            emit worker.Sent(handed);
            g_Written.store(true, std::memory_order_relaxed);
        };
        // Delivered here, not after the event loop has read its wake-up,
        // whose write would order the copy for the sanitizer by chance.
        QTimer::singleShot(0, [&] {
            SpinUntilWritten();
            QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
        });
    } else if (way == "dropped") {
        qRegisterMetaType<Dropped>();
        auto* doomed = new QObject;
        QObject::connect(&worker, &Worker::Dropping, doomed, [](const Dropped&) { std::puts("delivered"); });
        worker.work = [&] {
            emit worker.Dropping(Dropped{std::vector<int>(64, 7)});
            g_Written.store(true, std::memory_order_relaxed);
        };
        QTimer::singleShot(0, [doomed] {
            SpinUntilWritten();
            delete doomed;
            Finish();
        });
    } else if (way == "post") {
        worker.work = [&] { WriteValue(); QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User)); };
    } else if (way == "invoke") {
        worker.work = [&] { WriteValue(); QMetaObject::invokeMethod(&receiver, [] { Finish(); }, Qt::QueuedConnection); };
    } else if (way == "blocking") {
        // Handed back from a slot the main thread waits for.
        worker.work = [] {};
        QTimer::singleShot(0, [&] {
            QMetaObject::invokeMethod(&worker, [] { WriteValue(); }, Qt::BlockingQueuedConnection);
            Finish();
        });
    } else if (way == "pool" || way == "runnable") {
        // Handed to a task that Qt's pool takes from its queue while its
        // only thread is busy, and back once the pool is done: no thread
        // starts and nothing waits inside Qt, so nothing the sanitizer sees
        // orders either hand-over.
        worker.work = [] {};
        QTimer::singleShot(0, [way] {
            static std::atomic<bool> go{false};
            QThreadPool pool;
            pool.setMaxThreadCount(1);
            pool.start([] {
                while (!go.load(std::memory_order_relaxed)) {
                    QThread::yieldCurrentThread();
                }
            });
            g_Value = 1;
            if (way == "pool") {
                pool.start(PoolTask);
            } else {
                pool.start(new PoolRunnable);
            }
            go.store(true, std::memory_order_relaxed);
            while (pool.activeThreadCount() != 0) {
                QThread::yieldCurrentThread();
            }
            pool.waitForDone();
            Finish();
        });
    } else if (way == "thread") {
        worker.work = [&] { WriteValue(); thread.quit(); };
        QTimer::singleShot(0, [&] { thread.wait(); Finish(); });
    } else {
        std::fprintf(stderr, "kx_tsan_canary: unknown way %s\n", argv[1]);
        return 2;
    }
    thread.start();
    QMetaObject::invokeMethod(&worker, &Worker::Run, Qt::QueuedConnection);
    const int code = QCoreApplication::exec();
    thread.quit();
    thread.wait();
    return code;
}

#include "TsanCanary.moc"
