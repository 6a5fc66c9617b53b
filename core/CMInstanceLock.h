#pragma once

#include <QString>

#include <memory>

class QLockFile;

// Per-user single-instance lock. The lock file sits where only this user can
// write: the runtime folder when it is the user's own and closed to others,
// else the program's data folder, kept 0700. A lock left by a process that no
// longer runs is taken over, and so is one whose owner cannot be read once it
// is older than UNREADABLE_STALE_MSEC. A folder or lock file of another user
// is refused: RefusalReason then says why.
class CMInstanceLock
{
public:
    static constexpr int UNREADABLE_STALE_MSEC = 5000;

    explicit CMInstanceLock(const QString& identifier);
    ~CMInstanceLock();

    // Tries once to take the lock; true when this process holds it.
    bool TryLock();
    // Tries again until the lock is taken or waitMsec has passed.
    bool TryLockFor(int waitMsec);
    bool IsLocked() const;
    // Lets the lock go before the process ends.
    void Unlock();
    QString LockFilePath() const { return m_Path; }
    // Not empty when the lock cannot be used safely; TryLock is then false.
    QString RefusalReason() const { return m_Refusal; }

    // The folder for the lock and the instance's socket; empty with a reason
    // when there is none that only this user can write.
    static QString PrivateFolder(QString* refusal = nullptr);
    static QString DefaultLockFilePath(const QString& identifier);

private:
    bool RemoveUnreadableLock();
    bool CheckLockOwner();

    QString m_Path;
    QString m_Refusal;
    std::unique_ptr<QLockFile> m_pLock;
    bool m_bLocked = false;
};
