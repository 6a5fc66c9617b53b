#include "platform/CMPlatform.h"

#include <QFile>
#include <QFileDevice>

#if defined(Q_OS_LINUX)
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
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

bool FileModificationMsecs(const QString& path, qint64& msecs)
{
#if defined(Q_OS_LINUX)
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    msecs = static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return true;
#else
    Q_UNUSED(path);
    Q_UNUSED(msecs);
    return false;
#endif
}

int LocalUtcOffsetSecs(qint64 utcSecs)
{
#if defined(Q_OS_LINUX)
    const time_t seconds = static_cast<time_t>(utcSecs);
    struct tm local;
    if (::localtime_r(&seconds, &local) == nullptr) {
        return 0;
    }
    return static_cast<int>(local.tm_gmtoff);
#else
    return QDateTime::fromSecsSinceEpoch(utcSecs, Qt::UTC).toLocalTime().offsetFromUtc();
#endif
}
}
