#include "core/CMInstanceLock.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

CMInstanceLock::CMInstanceLock(const QString& identifier)
    : m_Path(DefaultLockFilePath(identifier))
    , m_pLock(new QLockFile(m_Path))
{
    // Only a lock whose owner is gone counts as stale, however old it is.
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
    return m_bLocked;
}

bool CMInstanceLock::IsLocked() const
{
    return m_bLocked;
}
