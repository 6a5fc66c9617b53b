/*
 * Removes files that an earlier run's writers left in the pictures and settings folders. Each name
 * is matched against two exact patterns, then checked with fstatat relative to an open folder
 * descriptor and unlinked through that same descriptor. The constructor stamps the start time that
 * every candidate must predate. Clean walks both folders and totals what went. Stop, from any
 * thread, raises a flag and waits for the removal in progress, since each check-and-unlink runs
 * under m_Removing.
 */
#include "core/CMLeftoverFiles.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMNewFile.h"

#include <QFile>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char PICTURE_PREFIX[] = ".KXM9Viewer-";
const char PICTURE_SUFFIX[] = ".part";
constexpr size_t PICTURE_HEX = 16;
// Qt's temporary names: six letters or digits in place of "XXXXXX".
constexpr size_t RANDOM_PART = 6;

bool IsHex(char c)
{
    // Lowercase only: a name with uppercase hex digits is not matched.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool IsRandomPart(const char* text)
{
    for (size_t i = 0; i < RANDOM_PART; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
    }
    return true;
}

bool Before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
}

CMLeftoverFiles::CMLeftoverFiles()
{
    clock_gettime(CLOCK_REALTIME, &m_Start);
    // Moves the start back by the margin. At 20 ms into a second, one second is borrowed: tv_nsec
    // becomes 20,000,000 + 1,000,000,000 - 50,000,000 = 970,000,000.
    const long margin = long(CLOCK_MARGIN_MSEC) * 1000000L;
    if (m_Start.tv_nsec >= margin) {
        m_Start.tv_nsec -= margin;
    } else {
        m_Start.tv_sec -= 1;
        m_Start.tv_nsec += 1000000000L - margin;
    }
}

bool CMLeftoverFiles::IsPictureLeftover(const char* name, size_t length)
{
    const size_t prefix = sizeof PICTURE_PREFIX - 1;
    const size_t suffix = sizeof PICTURE_SUFFIX - 1;
    // The length must be exact, so a longer name that merely begins and ends right is not taken.
    if (length != prefix + PICTURE_HEX + suffix || std::memcmp(name, PICTURE_PREFIX, prefix) != 0 ||
        std::memcmp(name + prefix + PICTURE_HEX, PICTURE_SUFFIX, suffix) != 0) {
        return false;
    }
    for (size_t i = prefix; i < prefix + PICTURE_HEX; ++i) {
        if (!IsHex(name[i])) {
            return false;
        }
    }
    return true;
}

bool CMLeftoverFiles::IsSettingsLeftover(const char* name, size_t length, const QByteArray& iniName)
{
    // <ini>.XXXXXX, <ini>.XXXXXX.XXXXXX or <ini>.XXXXXX.lock
    const size_t base = size_t(iniName.size());
    // For a 5-byte ini name, first is 12: names of exactly 12 bytes, 17 with ".lock", or 19 with a
    // second random part are accepted, and no other length is.
    const size_t first = base + 1 + RANDOM_PART;
    // An empty ini name matches nothing.
    if (iniName.isEmpty() || length < first || std::memcmp(name, iniName.constData(), base) != 0 ||
        name[base] != '.' || !IsRandomPart(name + base + 1)) {
        return false;
    }
    if (length == first) {
        return true;
    }
    if (length == first + 5 && std::memcmp(name + first, ".lock", 5) == 0) {
        return true;
    }
    return length == first + 1 + RANDOM_PART && name[first] == '.' && IsRandomPart(name + first + 1);
}

void CMLeftoverFiles::CleanFolder(const QString& folder, Kind kind, const QByteArray& iniName, Removed* removed)
{
    static const char* const signature = "void CMLeftoverFiles::CleanFolder(const QString&, Kind, const QByteArray&, Removed*)";
    if (folder.isEmpty()) {
        return;
    }
    // The folder is opened once, and every later check and removal goes through this descriptor,
    // so a folder swapped for another after the check is not followed.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info{};
    // Only a folder of this user's that nobody else can write.
    if (::fstat(fd, &info) != 0 || !CMNewFile::FolderDistrust(info.st_uid, info.st_gid, info.st_mode).isEmpty()) {
        ::close(fd);
        return;
    }
    // fdopendir takes over the descriptor it is given, and closedir closes it; the duplicate keeps
    // fd usable for fstatat and unlinkat until the end.
    const int listing = ::dup(fd);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        ::close(fd);
        return;
    }
    const uid_t user = ::geteuid();
    while (!m_bStopped.load()) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const size_t length = std::strlen(entry->d_name);
        const bool ours = kind == Kind::Pictures ? IsPictureLeftover(entry->d_name, length)
                                                 : IsSettingsLeftover(entry->d_name, length, iniName);
        if (!ours) {
            continue;
        }
        // The flag is read again under the lock, so no removal starts after a Stop has returned.
        QMutexLocker lock(&m_Removing);
        if (m_bStopped.load()) {
            break;
        }
        struct stat file{};
        // Both times must precede the start: writing the file sets a later mtime, and changing its
        // data or attributes sets a later ctime.
        if (::fstatat(fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode) ||
            file.st_uid != user || !Before(file.st_ctim, m_Start) || !Before(file.st_mtim, m_Start)) {
            continue;
        }
        if (::unlinkat(fd, entry->d_name, 0) == 0) {
            ++removed->files;
            removed->bytes += qint64(file.st_size);
        } else {
            LogWarn(QStringLiteral("Unfinished file of an earlier run not removed: %1/%2 (%3)")
                        .arg(CMLogText::Escape(folder), CMLogText::Escape(QFile::decodeName(entry->d_name)),
                             qt_error_string(errno)),
                    signature, LOG_INDENT);
        }
    }
    ::closedir(dir);
    ::close(fd);
}

CMLeftoverFiles::Removed CMLeftoverFiles::Clean(const QString& picturesFolder, const QString& settingsFolder,
                                                const QByteArray& iniName)
{
    // Each folder is counted on its own so that the log line can give both shares.
    Removed pictures;
    Removed settings;
    CleanFolder(picturesFolder, Kind::Pictures, iniName, &pictures);
    CleanFolder(settingsFolder, Kind::Settings, iniName, &settings);
    Removed all;
    all.files = pictures.files + settings.files;
    all.bytes = pictures.bytes + settings.bytes;
    if (all.files > 0) {
        LogInfo(QStringLiteral("Unfinished files of earlier runs removed: %1 files, %2 bytes (pictures folder: %3, "
                               "settings folder: %4)")
                    .arg(all.files)
                    .arg(all.bytes)
                    .arg(pictures.files)
                    .arg(settings.files),
                "CMLeftoverFiles::Removed CMLeftoverFiles::Clean(const QString&, const QString&, const QByteArray&)",
                LOG_INDENT);
    }
    return all;
}

bool CMLeftoverFiles::Stop(int waitMsec)
{
    // The flag is set first, so the loop stops at its next check; taking the lock and releasing it
    // at once proves that no removal is under way.
    m_bStopped.store(true);
    if (!m_Removing.tryLock(waitMsec)) {
        return false;
    }
    m_Removing.unlock();
    return true;
}
