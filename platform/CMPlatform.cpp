#include "platform/CMPlatform.h"

#include <QFile>
#include <QFileDevice>

#if defined(Q_OS_LINUX)
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <QThread>
#else
#include <QThread>
#endif

namespace CMPlatform
{
quint64 CurrentThreadId()
{
#if defined(Q_OS_LINUX)
    return static_cast<quint64>(::syscall(SYS_gettid));
#else
    return static_cast<quint64>(reinterpret_cast<quintptr>(QThread::currentThreadId()));
#endif
}

QString DefaultQpaPlatform()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows:nomousefromtouch");
#else
    return QString();
#endif
}

bool CanSetCreationTime()
{
#if defined(Q_OS_WIN)
    return true;
#else
    return false;
#endif
}

bool SetFileTimes(const QString& path, const QDateTime& time)
{
    if (path.isEmpty() || !time.isValid()) {
        return false;
    }
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        return false;
    }
    bool ok = file.setFileTime(time, QFileDevice::FileAccessTime);
    ok = file.setFileTime(time, QFileDevice::FileModificationTime) && ok;
    if (CanSetCreationTime()) {
        ok = file.setFileTime(time, QFileDevice::FileBirthTime) && ok;
    }
    file.close();
    return ok;
}
}
