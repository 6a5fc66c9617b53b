#include "core/CMPrivateFolder.h"

#include "core/CMLogText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QString Quoted(const QString& path)
{
    return QStringLiteral("\"") + CMLogText::Escape(path) + QStringLiteral("\"");
}

bool Fail(QString* reason, const QString& text)
{
    if (reason != nullptr) {
        *reason = text;
    }
    return false;
}
}

bool CMPrivateFolder::Make(const QString& path, QString* reason, LinkPolicy links)
{
    if (path.isEmpty()) {
        return Fail(reason, QStringLiteral("no folder is named"));
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    ::mkdir(name.constData(), 0700);
    struct stat info = {};
    const int found = links == FOLLOW_LINK ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info);
    if (found != 0) {
        return Fail(reason, QStringLiteral("the folder %1 cannot be made").arg(Quoted(path)));
    }
    if (S_ISLNK(info.st_mode)) {
        return Fail(reason, QStringLiteral("the folder %1 is a link").arg(Quoted(path)));
    }
    if (!S_ISDIR(info.st_mode)) {
        return Fail(reason, QStringLiteral("the folder %1 cannot be made").arg(Quoted(path)));
    }
    if (info.st_uid != ::geteuid()) {
        return Fail(reason,
                    QStringLiteral("the folder %1 belongs to another user (uid %2)").arg(Quoted(path)).arg(info.st_uid));
    }
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0) {
        return Fail(reason, QStringLiteral("the folder %1 is open to other users and cannot be closed").arg(Quoted(path)));
    }
    return true;
}

bool CMPrivateFolder::MakeFile(const QString& path, QString* reason, QPair<quint64, quint64>* identity)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            return Fail(reason, QStringLiteral("the file %1 is a link").arg(Quoted(path)));
        }
        return Fail(reason, QStringLiteral("the file %1 cannot be opened: %2").arg(Quoted(path), qt_error_string(error)));
    }
    struct stat info = {};
    QString problem;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = QStringLiteral("the file %1 is not a regular file").arg(Quoted(path));
    } else if (info.st_uid != ::geteuid()) {
        problem = QStringLiteral("the file %1 belongs to another user (uid %2)").arg(Quoted(path)).arg(info.st_uid);
    } else if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        problem = QStringLiteral("the file %1 cannot be closed to others").arg(Quoted(path));
    }
    ::close(fd);
    if (identity != nullptr) {
        *identity = qMakePair(quint64(info.st_dev), quint64(info.st_ino));
    }
    return problem.isEmpty() || Fail(reason, problem);
}

QPair<quint64, quint64> CMPrivateFolder::Identity(const QString& path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return qMakePair(quint64(0), quint64(0));
    }
    return qMakePair(quint64(info.st_dev), quint64(info.st_ino));
}

bool CMPrivateFolder::RestrictFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;
    }
    struct stat info = {};
    bool restricted = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        restricted = (info.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0;
    }
    ::close(fd);
    return restricted;
}
