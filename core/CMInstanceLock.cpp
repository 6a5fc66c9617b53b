#include "core/CMInstanceLock.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMPrivateFolder.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
const int RETRY_MSEC = 100;

// A folder of this user that no one else may enter or write.
bool IsPrivateFolder(const QString& path, struct stat* info)
{
    return ::stat(QFile::encodeName(path).constData(), info) == 0 && S_ISDIR(info->st_mode) &&
           info->st_uid == ::geteuid() && (info->st_mode & 077) == 0;
}

QString Quoted(const QString& path)
{
    return QStringLiteral("\"") + CMLogText::Escape(path) + QStringLiteral("\"");
}
}

CMInstanceLock::CMInstanceLock(const QString& identifier)
{
    const QString folder = PrivateFolder(&m_Refusal);
    if (!folder.isEmpty()) {
        m_Path = folder + QStringLiteral("/") + identifier + QStringLiteral(".lock");
        m_pLock.reset(new QLockFile(m_Path));
        // A lock whose owner runs is never taken over, however old it is.
        m_pLock->setStaleLockTime(0);
    }
}

CMInstanceLock::~CMInstanceLock()
{
    Unlock();
}

QString CMInstanceLock::PrivateFolder(QString* refusal)
{
    // The data folder is checked whatever holds the lock: one of another
    // user's would hand the program that user's settings and log.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QString reason;
    if (!data.isEmpty()) {
        CMPrivateFolder::Make(data, &reason, CMPrivateFolder::FOLLOW_LINK);
    }
    struct stat info = {};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (reason.isEmpty() && QDir::isAbsolutePath(runtime) && IsPrivateFolder(runtime, &info)) {
        return QDir::cleanPath(runtime);
    }
    if (data.isEmpty()) {
        reason = QStringLiteral("no folder for the program's data is known (HOME is not set)");
    }
    if (!reason.isEmpty()) {
        if (refusal != nullptr) {
            *refusal = reason;
        }
        return QString();
    }
    return data;
}

QString CMInstanceLock::DefaultLockFilePath(const QString& identifier)
{
    const QString folder = PrivateFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/") + identifier + QStringLiteral(".lock");
}

// A lock file of another user (only root can put one into a private folder)
// is neither taken over nor waited for.
bool CMInstanceLock::CheckLockOwner()
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(m_Path).constData(), &info) == 0 && info.st_uid != ::geteuid()) {
        m_Refusal = QStringLiteral("the lock file %1 belongs to another user (uid %2)").arg(Quoted(m_Path)).arg(info.st_uid);
        return false;
    }
    return true;
}

bool CMInstanceLock::TryLock()
{
    if (m_bLocked) {
        return true;
    }
    if (m_pLock == nullptr || !CheckLockOwner()) {
        return false;
    }
    m_bLocked = m_pLock->tryLock(0);
    if (!m_bLocked && m_pLock->error() == QLockFile::LockFailedError && RemoveUnreadableLock()) {
        m_bLocked = m_pLock->tryLock(0);
    }
    return m_bLocked;
}

bool CMInstanceLock::TryLockFor(int waitMsec)
{
    const QDeadlineTimer deadline(waitMsec);
    while (!TryLock() && m_Refusal.isEmpty()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(RETRY_MSEC);
    }
    return m_bLocked;
}

void CMInstanceLock::Unlock()
{
    if (m_bLocked) {
        m_pLock->unlock();
        m_bLocked = false;
    }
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
