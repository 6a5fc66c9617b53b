#pragma once

#include <QString>

#include <memory>

class QLockFile;

// Per-user single-instance lock on a lock file in the runtime folder. A lock
// left by a process that no longer runs is taken over.
class CMInstanceLock
{
public:
    explicit CMInstanceLock(const QString& identifier);
    ~CMInstanceLock();

    // Tries once to take the lock; true when this process holds it.
    bool TryLock();
    bool IsLocked() const;
    QString LockFilePath() const { return m_Path; }

    static QString DefaultLockFilePath(const QString& identifier);

private:
    QString m_Path;
    std::unique_ptr<QLockFile> m_pLock;
    bool m_bLocked = false;
};
