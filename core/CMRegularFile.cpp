/*
 * Opens the path read-only without blocking, checks with fstat that the opened object is a regular
 * file, and only then hands the descriptor to the QFile.
 */
#include "core/CMRegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool CMRegularFile::Open(QFile& file, const QString& path, QString* reason)
{
    auto refuse = [reason](const QString& why) {
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    };
    if (file.isOpen()) {
        return refuse(QStringLiteral("the file object is already open"));
    }
    if (path.isEmpty()) {
        return refuse(QStringLiteral("no file name"));
    }
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO; on a regular
    // file it changes nothing.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat info;
    // fstat on the descriptor checks the very object that was opened, not whatever the name points
    // at by then.
    if (::fstat(fd, &info) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return refuse(why);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(QStringLiteral("not a regular file"));
    }
    // With AutoCloseHandle the QFile owns fd once open succeeds; if the open fails, fd is still
    // ours and is closed here.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        const QString why = file.errorString();
        ::close(fd);
        return refuse(why);
    }
    return true;
}
