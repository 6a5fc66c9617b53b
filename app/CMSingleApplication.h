#pragma once

#include "core/CMInstanceLock.h"

#include <QApplication>

// The application object, with a per-user single-instance test.
class CMSingleApplication : public QApplication
{
    Q_OBJECT
public:
    static const QString INSTANCE_ID;
    // A second start waits this long for the running instance to answer,
    // and as long again for the lock of one that is just ending.
    static constexpr int INSTANCE_WAIT_MSEC = 3000;

    CMSingleApplication(int& argc, char** argv);
    ~CMSingleApplication() override;

    // True when another instance holds the single-instance lock.
    bool isRunning() const { return m_bRunning; }
    // Not empty when the lock cannot be used safely: the program must not run.
    QString LockRefusal() const { return m_Lock.RefusalReason(); }
    // Waits for the lock of an instance that is ending; true once held.
    bool WaitForLock(int waitMsec);
    void ReleaseLock() { m_Lock.Unlock(); }
    // Takes a released lock once more, without waiting; true once held.
    bool RetakeLock() { return m_Lock.TryLock(); }
    QString LockFilePath() const { return m_Lock.LockFilePath(); }

private:
    CMInstanceLock m_Lock;
    bool m_bRunning = false;
};
