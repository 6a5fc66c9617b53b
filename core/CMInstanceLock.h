#pragma once

#include <QString>

#include <memory>

class QLockFile;

// Per-user single-instance lock on a lock file in the runtime folder. A lock
// left by a process that no longer runs is taken over, and so is one whose
// owner cannot be read once it is older than UNREADABLE_STALE_MSEC.
class CMInstanceLock
{
public:
    static constexpr int UNREADABLE_STALE_MSEC = 5000;

    explicit CMInstanceLock(const QString& identifier);
    ~CMInstanceLock();

    // Tries once to take the lock; true when this process holds it.
    bool TryLock();
    bool IsLocked() const;
    QString LockFilePath() const { return m_Path; }

    static QString DefaultLockFilePath(const QString& identifier);

private:
    bool RemoveUnreadableLock();

    QString m_Path;
    std::unique_ptr<QLockFile> m_pLock;
    bool m_bLocked = false;
};
