#include "core/CMNewFile.h"

#include "core/CMWorkCounters.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>


namespace
{
// Temporary names tried before giving up (each is random).
constexpr int TEMPORARY_TRIES = 16;

// The name of the user owning this process, empty when unknown.
QByteArray UserName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return QByteArray();
    }
    return QByteArray(found->pw_name);
}

// True when the group has the user's name and no member but the user: the
// user's private group.
bool IsPrivateGroup(gid_t group, const QByteArray& user)
{
    if (user.isEmpty()) {
        return false;
    }
    std::vector<char> buffer(65536);
    struct group entry{};
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    if (user != found->gr_name) {
        return false;
    }
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (user != *member) {
            return false;
        }
    }
    return true;
}
}

CMNewFile::~CMNewFile()
{
    RemoveTemporary();
    if (m_iFolder >= 0) {
        ::close(m_iFolder);
    }
}

QString CMNewFile::FolderDistrust(uid_t owner, gid_t group, unsigned int mode)
{
    const uid_t me = ::geteuid();
    if (owner != me) {
        return QStringLiteral("the folder belongs to another user (uid %1)").arg(owner);
    }
    if ((mode & S_IWOTH) != 0) {
        return QStringLiteral("others can write to the folder");
    }
    if ((mode & S_IWGRP) != 0 && !IsPrivateGroup(group, UserName(me))) {
        return QStringLiteral("the folder's group (gid %1) can write to it").arg(group);
    }
    return QString();
}

bool CMNewFile::Fail(const QString& what, int error)
{
    m_strReason = error != 0 ? QStringLiteral("%1: %2").arg(what, qt_error_string(error)) : what;
    return false;
}

bool CMNewFile::OpenFolder(const QString& folder)
{
    m_bFolderRefused = false;
    m_strFolder = folder;
    if (folder.isEmpty()) {
        return Fail(QStringLiteral("no folder"), 0);
    }
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return Fail(QStringLiteral("folder not opened"), errno);
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(QStringLiteral("folder not read"), error);
    }
    const QString distrust = FolderDistrust(info.st_uid, info.st_gid, info.st_mode);
    if (!distrust.isEmpty()) {
        ::close(fd);
        m_bFolderRefused = true;
        return Fail(distrust, 0);
    }
    m_iFolder = fd;
    return true;
}

bool CMNewFile::Write(const QByteArray& bytes)
{
    if (m_iFolder < 0) {
        return Fail(QStringLiteral("no folder"), 0);
    }
    RemoveTemporary();
    if (QCoreApplication::instance() != nullptr &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
        CMWorkCounters::Add(CMWorkCounters::NEW_FILES_ON_MAIN_THREAD);
    }
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < TEMPORARY_TRIES; ++tries) {
        char name[64];
        std::snprintf(name, sizeof name, ".KXM9Viewer-%016llx.part",
                      static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
        // Not followed, never an existing file: the kernel makes it new. The
        // mode is the usual one for pictures, narrowed by the umask.
        fd = ::openat(m_iFolder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            m_baTemporary = name;
        } else if (errno != EEXIST) {
            return Fail(QStringLiteral("file not created"), errno);
        }
    }
    if (fd < 0) {
        return Fail(QStringLiteral("no free temporary name"), EEXIST);
    }
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(qMin<qint64>(left, 1 << 30)));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            ::close(fd);
            RemoveTemporary();
            return Fail(QStringLiteral("file not written"), error);
        }
        data += written;
        left -= written;
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        RemoveTemporary();
        return Fail(QStringLiteral("file not flushed"), error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        RemoveTemporary();
        return Fail(QStringLiteral("file not closed"), error);
    }
    m_bWritten = true;
    return true;
}

CMNewFile::Placed CMNewFile::Place(const QString& name)
{
    if (!m_bWritten || m_baTemporary.isEmpty()) {
        Fail(QStringLiteral("nothing written"), 0);
        return FAILED;
    }
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        Fail(QStringLiteral("name refused"), 0);
        return FAILED;
    }
    const QByteArray target = QFile::encodeName(name);
    // Either call fails with EEXIST when anything, a dangling link too, holds
    // the name; neither follows a link there.
    int result = ::renameat2(m_iFolder, m_baTemporary.constData(), m_iFolder, target.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        result = ::linkat(m_iFolder, m_baTemporary.constData(), m_iFolder, target.constData(), 0);
        if (result == 0) {
            ::unlinkat(m_iFolder, m_baTemporary.constData(), 0);
        }
    }
    if (result != 0) {
        if (errno == EEXIST) {
            return NAME_TAKEN;
        }
        Fail(QStringLiteral("file not placed"), errno);
        return FAILED;
    }
    m_baTemporary.clear();
    m_bWritten = false;
    ::fsync(m_iFolder);
    return PLACED;
}

void CMNewFile::RemoveTemporary()
{
    if (!m_baTemporary.isEmpty() && m_iFolder >= 0) {
        ::unlinkat(m_iFolder, m_baTemporary.constData(), 0);
    }
    m_baTemporary.clear();
    m_bWritten = false;
}
