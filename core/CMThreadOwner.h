#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QObject;
class QThread;

// Owns one worker thread with an event loop and the worker object in it.
// Stop() lets the work queued so far run, deletes the worker in its own
// thread (or hands it back, see Start), ends the loop and joins the thread;
// the destructor stops too. Every owner that runs is listed process-wide, so
// that an end that cannot return to the event loop (StopAll) still lets
// their work finish for a bounded time.
class CMThreadOwner
{
public:
    // When StopAll reaches the owner at an abrupt end: Work first; Final only
    // after the program's last steps, which still hand it work (the settings).
    enum class Stage { Work, Final };
    // What becomes of the worker once the loop has ended.
    enum class Ending {
        // Deleted in its own thread.
        Delete,
        // Moved back to the thread that called Start, for its maker to
        // delete after Stop: a worker that is also its maker's interface.
        HandBack
    };

    explicit CMThreadOwner(const QString& name, Stage stage = Stage::Work);
    ~CMThreadOwner();
    CMThreadOwner(const CMThreadOwner&) = delete;
    CMThreadOwner& operator=(const CMThreadOwner&) = delete;

    // Moves worker (which has no parent) into a new thread and starts it.
    // interrupt, when given, releases a worker that waits for something
    // (called from any thread, before the loop is told to end).
    void Start(QObject* worker, std::function<void()> interrupt = {}, Ending ending = Ending::Delete);
    // Queues job in the worker's thread, behind the work queued so far.
    void Post(std::function<void()> job);
    void Stop();
    // Stop that waits at most waitMsec, counted in slices of the wait so
    // that a process held as a whole does not use the bound up. A thread
    // still busy then is left to end on its own: its worker is deleted
    // there, it is no longer this owner's, and StopAll still waits for it.
    // False when it was left. Not for a worker handed back.
    bool Stop(int waitMsec);

    bool IsRunning() const { return m_pThread != nullptr; }
    QThread* Thread() const { return m_pThread; }
    QString Name() const { return m_Name; }

    // Every running owner of the stage (and, at Work, every thread left by
    // a bounded Stop) is interrupted and its loop told to end after the work
    // already queued. Waits at most waitMsec for all of them; true when every
    // thread ended. The threads are not deleted: the process is about to end.
    static bool StopAll(int waitMsec, QStringList* left = nullptr, Stage stage = Stage::Work);
    // Names of the owners that run now, and of the threads left running.
    static QStringList Running();

private:
    void Enlist();
    void Delist();
    void AskToEnd();
    void Forget();

    QString m_Name;
    Stage m_Stage;
    QThread* m_pThread = nullptr;
    QObject* m_pWorker = nullptr;
    QThread* m_pHome = nullptr;  // where Start was called
    std::function<void()> m_Interrupt;
    Ending m_Ending = Ending::Delete;
    std::atomic<bool> m_bAsked{false};
    // The process-wide list; its head is a plain pointer, nothing to destroy.
    CMThreadOwner* m_pPrev = nullptr;
    CMThreadOwner* m_pNext = nullptr;
};
