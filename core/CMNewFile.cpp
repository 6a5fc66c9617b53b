/*
 * Writes new files into a checked folder without replacing anything. OpenFolder opens the folder
 * and checks it once; every later call works through that descriptor rather than the path. Write
 * creates a random hidden temporary name with O_EXCL, enters it in a process-wide table, writes
 * the bytes and flushes them. Place then gives the file its final name without overwriting
 * anything. The calls run in that order. NAME_TAKEN keeps the temporary file so Place can be
 * retried with another name. AbandonAll, from any thread, unlinks every listed temporary file and
 * makes later Writes fail.
 */
#include "core/CMNewFile.h"

#include "core/CMPrivateFolder.h"
#include "core/CMWorkCounters.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace
{
// Temporary names tried before giving up (each is random).
constexpr int TEMPORARY_TRIES = 16;

// Files being written, for AbandonAll. Plain data only: nothing here is
// destroyed while writers still run. Saves are serialised, so a few slots
// are plenty; a write finds none free only when many run at once.
constexpr int MAX_WRITING = 32;
// One slot per temporary file; a null owner marks it free. The name buffer holds the temporary
// names Write makes.
struct Writing
{
    const CMNewFile* owner;
    int folder;
    char name[64];
};
QBasicMutex s_WritingMutex;
// Zero-initialised, so every slot starts free.
Writing s_Writing[MAX_WRITING] = {};
// Once set it is never cleared, so every later Enlist fails for the rest of the process.
bool s_bAbandoned = false;
}

CMNewFile::~CMNewFile()
{
    // The temporary file is unlinked while the folder descriptor it is relative to is still open.
    RemoveTemporary();
    if (m_iFolder >= 0) {
        ::close(m_iFolder);
    }
}

QString CMNewFile::FolderDistrust(uid_t owner, gid_t group, unsigned int mode)
{
    return CMPrivateFolder::Distrust(owner, group, mode, QStringLiteral("the folder"));
}

bool CMNewFile::IsDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

bool CMNewFile::Fail(const QString& what, int error)
{
    m_iError = error;
    // Example: "file not written: " followed by the system's text for ENOSPC. A zero error keeps
    // the bare text.
    m_strReason = error != 0 ? QStringLiteral("%1: %2").arg(what, qt_error_string(error)) : what;
    return false;
}

bool CMNewFile::OpenFolder(const QString& folder)
{
    // Cleared first, so a refusal from an earlier call is not reported for this one.
    m_bFolderRefused = false;
    m_strFolder = folder;
    if (folder.isEmpty()) {
        return Fail(QStringLiteral("no folder"), 0);
    }
    // O_DIRECTORY makes the open fail on anything but a folder. The checks below then run on this
    // descriptor, so they judge exactly the folder that later calls write into.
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
    // Owner and write access are judged by CMPrivateFolder::Distrust; any non-empty text refuses
    // the folder.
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
    // A second Write first discards the unplaced temporary file from the previous one.
    RemoveTemporary();
    // Counted only when a Qt application exists and this is its thread.
    if (QCoreApplication::instance() != nullptr &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
        CMWorkCounters::Add(CMWorkCounters::NEW_FILES_ON_MAIN_THREAD);
    }
    int fd = -1;
    // Only EEXIST moves on to another random name. Any other error fails at once, and after
    // TEMPORARY_TRIES collisions fd stays -1.
    for (int tries = 0; fd < 0 && tries < TEMPORARY_TRIES; ++tries) {
        char name[64];
        std::snprintf(name, sizeof name, ".KXM9Viewer-%016llx.part",
                      static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
        // Not followed, never an existing file: the kernel makes it new. The
        // mode is the usual one for pictures, narrowed by the umask.
        fd = ::openat(m_iFolder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            m_baTemporary = name;
            // Enlist fails only after AbandonAll, so the file just made is removed at once.
            if (!Enlist()) {
                ::close(fd);
                RemoveTemporary();
                return Fail(QStringLiteral("the program is ending"), 0);
            }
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
        // Each call writes at most 1 GiB (1 << 30). A short write only moves data and left
        // forward, and EINTR retries the same chunk.
        const ssize_t written = ::write(fd, data, static_cast<size_t>(qMin<qint64>(left, 1 << 30)));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that returns 0 makes no progress, so it is reported as ENOSPC rather than
            // looping forever.
            const int error = written < 0 ? errno : ENOSPC;
            ::close(fd);
            RemoveTemporary();
            return Fail(QStringLiteral("file not written"), error);
        }
        data += written;
        left -= written;
    }
    // The bytes reach the disk before the file can take its final name.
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
    // Place refuses to run until this is set.
    m_bWritten = true;
    return true;
}

bool CMNewFile::ListNames(const std::function<void(const char* name, size_t length)>& visit)
{
    if (m_iFolder < 0) {
        return Fail(QStringLiteral("no folder"), 0);
    }
    // The folder that was opened and checked, not whatever its path names now.
    const int fd = ::openat(m_iFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return Fail(QStringLiteral("folder not listed"), errno);
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return Fail(QStringLiteral("folder not listed"), error);
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno still at 0 marks the
        // end.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            const int error = errno;
            ::closedir(dir);
            // True at a clean end; otherwise Fail records the error and returns false.
            return error == 0 || Fail(QStringLiteral("folder not listed"), error);
        }
        const size_t length = std::strlen(entry->d_name);
        if ((length == 1 && entry->d_name[0] == '.') ||
            (length == 2 && entry->d_name[0] == '.' && entry->d_name[1] == '.')) {
            continue;
        }
        visit(entry->d_name, length);
    }
}

QByteArray CMNewFile::FolderMark() const
{
    struct stat info{};
    if (m_iFolder < 0 || ::fstat(m_iFolder, &info) != 0) {
        return QByteArray();
    }
    // Eight fields copied as raw bytes; two marks are compared byte for byte.
    const qint64 parts[] = {qint64(info.st_dev),         qint64(info.st_ino),  qint64(info.st_mtim.tv_sec),
                            qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec),
                            qint64(info.st_size),         qint64(info.st_nlink)};
    return QByteArray(reinterpret_cast<const char*>(parts), sizeof parts);
}

CMNewFile::Placed CMNewFile::Place(const QString& name)
{
    // Needs a successful Write whose file has not yet been placed.
    if (!m_bWritten || m_baTemporary.isEmpty()) {
        Fail(QStringLiteral("nothing written"), 0);
        return FAILED;
    }
    // Refusing '/' keeps the name within the opened folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        Fail(QStringLiteral("name refused"), 0);
        return FAILED;
    }
    const QByteArray target = QFile::encodeName(name);
    // Either call fails with EEXIST when anything, a dangling link too, holds
    // the name; neither follows a link there.
    int result = ::renameat2(m_iFolder, m_baTemporary.constData(), m_iFolder, target.constData(), RENAME_NOREPLACE);
    // When the kernel or file system lacks renameat2, a hard link does the no-replace step and the
    // temporary name is then unlinked. linkat also fails with EEXIST.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        result = ::linkat(m_iFolder, m_baTemporary.constData(), m_iFolder, target.constData(), 0);
        if (result == 0) {
            ::unlinkat(m_iFolder, m_baTemporary.constData(), 0);
        }
    }
    if (result != 0) {
        // The temporary file and m_bWritten are kept, so Place can be called again with another
        // name.
        if (errno == EEXIST) {
            return NAME_TAKEN;
        }
        Fail(QStringLiteral("file not placed"), errno);
        return FAILED;
    }
    // The file now has its final name. Clearing the temporary name keeps RemoveTemporary and the
    // destructor from unlinking anything. The folder's fsync that follows records the new entry,
    // and its result is ignored.
    Delist();
    m_baTemporary.clear();
    m_bWritten = false;
    ::fsync(m_iFolder);
    return PLACED;
}

void CMNewFile::RemoveTemporary()
{
    // The slot is delisted before unlinking, so AbandonAll no longer sees this name.
    Delist();
    if (!m_baTemporary.isEmpty() && m_iFolder >= 0) {
        ::unlinkat(m_iFolder, m_baTemporary.constData(), 0);
    }
    m_baTemporary.clear();
    m_bWritten = false;
}

bool CMNewFile::Enlist()
{
    // Every access to the table, AbandonAll's too, takes this mutex.
    QMutexLocker lock(&s_WritingMutex);
    if (s_bAbandoned) {
        return false;
    }
    for (Writing& slot : s_Writing) {
        if (slot.owner == nullptr) {
            slot.owner = this;
            slot.folder = m_iFolder;
            // snprintf cuts a longer name to 63 bytes.
            std::snprintf(slot.name, sizeof slot.name, "%s", m_baTemporary.constData());
            return true;
        }
    }
    // With no slot free the write still goes ahead, but AbandonAll cannot remove its file.
    return true;
}

void CMNewFile::Delist()
{
    QMutexLocker lock(&s_WritingMutex);
    for (Writing& slot : s_Writing) {
        // Frees every slot this object holds.
        if (slot.owner == this) {
            slot.owner = nullptr;
        }
    }
}

int CMNewFile::AbandonAll()
{
    QMutexLocker lock(&s_WritingMutex);
    s_bAbandoned = true;
    int removed = 0;
    for (Writing& slot : s_Writing) {
        if (slot.owner != nullptr) {
            // The writer's folder stays open while it is listed here.
            if (::unlinkat(slot.folder, slot.name, 0) == 0) {
                // Only successful unlinks are counted; the slot is freed either way.
                ++removed;
            }
            slot.owner = nullptr;
        }
    }
    return removed;
}
