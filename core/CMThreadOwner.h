#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QThread;

// Owns one worker thread with an event loop and the worker object in it.
// Stop() lets the work queued so far run, deletes the worker in its own
// thread, ends the loop and joins the thread; the destructor stops too.
// Every owner that runs is listed process-wide, so that an end that cannot
// return to the event loop (StopAll) still lets their work finish for a
// bounded time.
class CMThreadOwner
{
public:
    explicit CMThreadOwner(const QString& name);
    ~CMThreadOwner();
    CMThreadOwner(const CMThreadOwner&) = delete;
    CMThreadOwner& operator=(const CMThreadOwner&) = delete;

    // Moves worker (which has no parent) into a new thread and starts it;
    // the owner deletes it. interrupt, when given, releases a worker that
    // waits for something (called from any thread, before the loop is told
    // to end).
    void Start(QObject* worker, std::function<void()> interrupt = {});
    void Stop();

    bool IsRunning() const { return m_pThread != nullptr; }
    QThread* Thread() const { return m_pThread; }
    QString Name() const { return m_Name; }

    // Every running owner's worker is interrupted and its loop told to end
    // after the work already queued. Waits at most waitMsec for all of them;
    // true when every thread ended. The threads are not deleted: the process
    // is about to end.
    static bool StopAll(int waitMsec, QStringList* left = nullptr);
    // Names of the owners that run now.
    static QStringList Running();

private:
    void Enlist();
    void Delist();
    void AskToEnd();

    QString m_Name;
    QThread* m_pThread = nullptr;
    QObject* m_pWorker = nullptr;
    std::function<void()> m_Interrupt;
    bool m_bAsked = false;
    // The process-wide list; its head is a plain pointer, nothing to destroy.
    CMThreadOwner* m_pPrev = nullptr;
    CMThreadOwner* m_pNext = nullptr;
};
