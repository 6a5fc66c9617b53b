#include "core/CMInstanceLock.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

CMInstanceLock::CMInstanceLock(const QString& identifier)
    : m_Path(DefaultLockFilePath(identifier))
    , m_pLock(new QLockFile(m_Path))
{
    // A lock whose owner runs is never taken over, however old it is.
    m_pLock->setStaleLockTime(0);
}

CMInstanceLock::~CMInstanceLock()
{
    if (m_bLocked) {
        m_pLock->unlock();
    }
}

QString CMInstanceLock::DefaultLockFilePath(const QString& identifier)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    QDir().mkpath(folder);
    return folder + QStringLiteral("/") + identifier + QStringLiteral(".lock");
}

bool CMInstanceLock::TryLock()
{
    if (!m_bLocked) {
        m_bLocked = m_pLock->tryLock(0);
    }
    if (!m_bLocked && m_pLock->error() == QLockFile::LockFailedError && RemoveUnreadableLock()) {
        m_bLocked = m_pLock->tryLock(0);
    }
    return m_bLocked;
}

bool CMInstanceLock::RemoveUnreadableLock()
{
    static const char* const signature = "bool CMInstanceLock::RemoveUnreadableLock()";
    // Without a process id Qt never counts a lock as stale: an empty file
    // (the owner stopped between creating and writing it) or garbage would
    // block every start. A lock that is just being written is young.
    qint64 pid = 0;
    QString host;
    QString application;
    if (m_pLock->getLockInfo(&pid, &host, &application)) {
        return false;
    }
    const QDateTime modified = QFileInfo(m_Path).lastModified();
    const qint64 age = modified.isValid() ? modified.msecsTo(QDateTime::currentDateTime()) : 0;
    if (qAbs(age) <= UNREADABLE_STALE_MSEC) {
        return false;
    }
    // Still refused while a process holds the file's lock.
    if (!m_pLock->removeStaleLockFile()) {
        return false;
    }
    LogWarn(QStringLiteral("Lock file without a readable owner taken over [%1]").arg(CMLogText::Escape(m_Path)),
            signature, LOG_INDENT);
    return true;
}

bool CMInstanceLock::IsLocked() const
{
    return m_bLocked;
}
