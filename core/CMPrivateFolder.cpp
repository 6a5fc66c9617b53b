/*
 * Creates and checks folders and files so that only this user can change them. Make and MakeOwn
 * create missing folders outermost first and then fix the mode of the last one. Distrust judges an
 * owner and a mode. It allows group write only for the user's private group, which it finds by
 * reading the password and group databases. TrustProblem applies Distrust to each folder from a
 * path up to home or the root. CloseCommand prints the chmod a user could type, and RestrictFile,
 * MakeFile and Identity handle single files. Paths are turned to bytes with QFile::encodeName
 * before each system call.
 */
#include "core/CMPrivateFolder.h"

#include "core/CMLogText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr mode_t OWNER_ONLY_FOLDER = 0700;
constexpr mode_t OWNER_ONLY_FILE = 0600;

// Brackets a path for the texts this file returns.
QString Quoted(const QString& path)
{
    return QStringLiteral("[%1]").arg(path);
}

// A path as the log's reasons quote it.
QString LogQuoted(const QString& path)
{
    // Puts a path escaped by CMLogText::Escape in double quotes.
    return QStringLiteral("\"") + CMLogText::Escape(path) + QStringLiteral("\"");
}

// Stores the text only when the caller passed a place for it, and returns false so callers can
// return its result directly.
bool Fail(QString* reason, const QString& text)
{
    if (reason != nullptr) {
        *reason = text;
    }
    return false;
}

// Makes each missing folder of path with the given mode, outermost first.
bool MakeMissing(const QString& clean, mode_t mode, QString* reason)
{
    // Example: for "/a/b/c" where only "/a" exists, missing becomes ["/a/b", "/a/b/c"], made in
    // that order. The umask can narrow the mode.
    QStringList missing;
    QString existing = clean;
    struct stat st;
    while (::lstat(QFile::encodeName(existing).constData(), &st) != 0) {
        // Any error other than ENOENT stops the walk; the mkdir below then reports the failure.
        if (errno != ENOENT || existing == QLatin1String("/")) {
            break;
        }
        missing.prepend(existing);
        existing = QFileInfo(existing).path();
    }
    for (const QString& folder : qAsConst(missing)) {
        // EEXIST is tolerated in case the folder appeared after the lstat.
        if (::mkdir(QFile::encodeName(folder).constData(), mode) != 0 && errno != EEXIST) {
            return Fail(reason, QStringLiteral("%1 cannot be created: %2").arg(Quoted(folder), qt_error_string(errno)));
        }
    }
    return true;
}

// The name of the user owning this process, empty when unknown.
QByteArray UserName(uid_t uid)
{
    // A buffer too small makes getpwuid_r fail, and the name is then empty.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return QByteArray();
    }
    return QByteArray(found->pw_name);
}

// True when any account but `user` has `group` as its primary group. Also
// true when the account list cannot be read to its end.
bool OtherUserHasPrimaryGroup(gid_t group, const QByteArray& user)
{
    // The lock makes one thread's scan run from setpwent to endpwent without another thread moving
    // the shared position.
    static QMutex lock;  // setpwent and getpwent_r share one position
    QMutexLocker locked(&lock);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    bool other = false;
    ::setpwent();
    for (;;) {
        // The end of the list shows as ENOENT or as 0 with no entry.
        const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (error == ENOENT || (error == 0 && found == nullptr)) {
            break;
        }
        if (error != 0) {
            other = true;  // unread: not known to be private
            break;
        }
        // Accounts are told apart by name, so the user's own entry is skipped.
        if (found->pw_gid == group && user != found->pw_name) {
            other = true;
            break;
        }
    }
    ::endpwent();
    return other;
}

// True when the group has the user's name and no member but the user,
// neither in its list nor by primary group: the user's private group.
bool IsPrivateGroup(gid_t group, const QByteArray& user)
{
    // With the user unknown, no group counts as private.
    if (user.isEmpty()) {
        return false;
    }
    // Group entries carry a member list, hence a larger buffer than for accounts.
    std::vector<char> buffer(65536);
    struct group entry{};
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    // The group must carry the user's own name.
    if (user != found->gr_name) {
        return false;
    }
    // An empty member list passes; any listed member but the user fails.
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (user != *member) {
            return false;
        }
    }
    // A user whose primary group it is belongs to it too, though the
    // group's list does not name them.
    return !OtherUserHasPrimaryGroup(group, user);
}
}

bool CMPrivateFolder::Make(const QString& path, QString* reason)
{
    // Made absolute and cleaned, so "." and ".." are resolved in the text before any folder is
    // made.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (!MakeMissing(clean, OWNER_ONLY_FOLDER, reason)) {
        return false;
    }
    struct stat st;
    const QByteArray name = QFile::encodeName(clean);
    // lstat: a link at the path is not a folder and is refused below.
    if (::lstat(name.constData(), &st) != 0) {
        return Fail(reason, QStringLiteral("%1 cannot be read: %2").arg(Quoted(clean), qt_error_string(errno)));
    }
    if (!S_ISDIR(st.st_mode)) {
        return Fail(reason, QStringLiteral("%1 is not a folder").arg(Quoted(clean)));
    }
    // Compared with the effective uid, the one the process acts as.
    if (st.st_uid != ::geteuid()) {
        return Fail(reason, QStringLiteral("%1 belongs to another user").arg(Quoted(clean)));
    }
    // Any mode but exactly 0700 is reset. For example 0755, or 0700 with a sticky bit, becomes
    // 0700.
    if ((st.st_mode & 07777) != OWNER_ONLY_FOLDER && ::chmod(name.constData(), OWNER_ONLY_FOLDER) != 0) {
        return Fail(reason, QStringLiteral("%1 cannot be made private: %2").arg(Quoted(clean), qt_error_string(errno)));
    }
    return true;
}

bool CMPrivateFolder::MakeOwn(const QString& path, QString* reason, bool* closed)
{
    // A folder the program makes for itself may be read by others.
    constexpr mode_t OWN_FOLDER = 0755;
    if (closed != nullptr) {
        *closed = false;
    }
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // The umask can only take bits away from 0755.
    if (!MakeMissing(clean, OWN_FOLDER, reason)) {
        return false;
    }
    struct stat st;
    const QByteArray name = QFile::encodeName(clean);
    if (::lstat(name.constData(), &st) != 0) {
        return Fail(reason, QStringLiteral("%1 cannot be read: %2").arg(Quoted(clean), qt_error_string(errno)));
    }
    // A link is accepted when it leads to a folder. Its target is not changed and closed stays
    // false.
    if (S_ISLNK(st.st_mode)) {
        // Left as it is: what it leads to is judged where it is used.
        struct stat target;
        if (::stat(name.constData(), &target) != 0 || !S_ISDIR(target.st_mode)) {
            return Fail(reason, QStringLiteral("%1 is not a folder").arg(Quoted(clean)));
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        return Fail(reason, QStringLiteral("%1 is not a folder").arg(Quoted(clean)));
    }
    // Only the mode a umask of 002 gives (the group may write, others not,
    // no sticky or set-group bit) is taken for the program's own making; a
    // folder shared on purpose is left to the check that refuses it.
    if (st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH | S_ISVTX | S_ISGID)) == S_IWGRP) {
        // Example: 0775 becomes 0755 and 0770 becomes 0750; the mask also drops the file-type bits
        // before chmod.
        if (::chmod(name.constData(), st.st_mode & 0755) != 0) {
            return Fail(reason,
                        QStringLiteral("%1 cannot be closed to others: %2").arg(Quoted(clean), qt_error_string(errno)));
        }
        if (closed != nullptr) {
            *closed = true;
        }
    }
    return true;
}

void CMPrivateFolder::NarrowUmask()
{
    // The umask can be read only by setting it, so it is set briefly and then restored with group
    // and other write added. Example: 002 becomes 022, and 077 stays 077.
    const mode_t now = ::umask(022);
    ::umask(now | S_IWGRP | S_IWOTH);
}

QString CMPrivateFolder::Distrust(uid_t owner, gid_t group, unsigned int mode, const QString& what)
{
    // The owner is checked first, then write access for others, then for the group.
    const uid_t me = ::geteuid();
    if (owner != me) {
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(what).arg(owner);
    }
    if ((mode & S_IWOTH) != 0) {
        return QStringLiteral("others can write to %1").arg(what);
    }
    // Group write is allowed only when the group is the private group of the effective user.
    if ((mode & S_IWGRP) != 0 && !IsPrivateGroup(group, UserName(me))) {
        return QStringLiteral("%1's group (gid %2) can write to it").arg(what).arg(group);
    }
    return QString();
}

QString CMPrivateFolder::TrustProblem(const QString& path, const QString& home, QString* culprit)
{
    // Canonical paths resolve links, so a home reached through a link still stops the walk.
    const QString canonicalHome = QFileInfo(home).canonicalFilePath();
    QString current = QFileInfo(path).canonicalFilePath();
    if (current.isEmpty()) {
        return QStringLiteral("%1 cannot be read").arg(Quoted(path));
    }
    const uid_t me = ::geteuid();
    // Depth 0 is the file, 1 the folder that holds it.
    for (int depth = 0;; ++depth) {
        struct stat st;
        if (::stat(QFile::encodeName(current).constData(), &st) != 0) {
            return QStringLiteral("%1 cannot be read").arg(Quoted(current));
        }
        const bool folder = S_ISDIR(st.st_mode);
        // A sticky folder above the file's own folder is skipped. There, others may add entries
        // but cannot remove or rename ones they do not own.
        const bool sharedAbove = folder && depth > 1 && (st.st_mode & S_ISVTX) != 0;
        if (!sharedAbove) {
            // A root-owned folder above the file counts as the user's own, so a root-owned /home
            // passes while its write bits are still checked.
            const uid_t owner = depth > 0 && st.st_uid == 0 ? me : st.st_uid;
            const QString problem =
                Distrust(owner, st.st_gid, st.st_mode, folder ? QStringLiteral("the folder") : QStringLiteral("the file"));
            if (!problem.isEmpty()) {
                if (culprit != nullptr) {
                    *culprit = current;
                }
                return QStringLiteral("%1: %2").arg(Quoted(current), problem);
            }
        }
        // Home itself is checked before the walk stops; a path outside home is walked up to "/".
        if (current == canonicalHome || current == QLatin1String("/")) {
            return QString();
        }
        // The parent of a top-level path is "/", so the walk always ends.
        current = QFileInfo(current).path();
    }
}

QString CMPrivateFolder::CloseCommand(const QString& path, const QString& home)
{
    struct stat st;
    // A command is given only for a path this user owns; others' paths, or paths that cannot be
    // read, give empty text.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_uid != ::geteuid()) {
        return QString();
    }
    const bool group = (st.st_mode & S_IWGRP) != 0;
    const bool others = (st.st_mode & S_IWOTH) != 0;
    if (!group && !others) {
        return QString();
    }
    // As typed into a shell: the home folder as "~", anything but plain
    // characters in quotes.
    const QString canonicalHome = QFileInfo(home).canonicalFilePath();
    QString head;
    QString rest = QDir::cleanPath(path);
    // Example: home "/home/u" and path "/home/u/Pictures" give head "~" and rest "/Pictures", so
    // the result is "chmod g-w ~/Pictures".
    if (!canonicalHome.isEmpty() && (rest == canonicalHome || rest.startsWith(canonicalHome + QLatin1Char('/')))) {
        head = QStringLiteral("~");
        rest = rest.mid(canonicalHome.size());
    }
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]*$"));
    // Example: rest "/My Pics" becomes head "~/" and rest "'My Pics'", so the tilde stays outside
    // the quotes. Each single quote inside becomes '\''.
    if (!plain.match(rest).hasMatch()) {
        if (!head.isEmpty() && rest.startsWith(QLatin1Char('/'))) {
            head += QLatin1Char('/');
            rest = rest.mid(1);
        }
        rest = QLatin1Char('\'') + rest.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    }
    // go-w when both may write, otherwise whichever one may.
    const QString who = group && others ? QStringLiteral("go-w") : group ? QStringLiteral("g-w") : QStringLiteral("o-w");
    return QStringLiteral("chmod %1 %2").arg(who, head + rest);
}

bool CMPrivateFolder::IsOwnFolder(const QString& path)
{
    struct stat st;
    // lstat: a link is never counted as an own folder, even one that leads to a folder.
    return ::lstat(QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath())).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool CMPrivateFolder::RestrictFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) {
        // A missing file counts as success; any other lstat error fails.
        return errno == ENOENT;
    }
    // Anything but a regular file of this user is left untouched and fails.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    // Example: 0644 is reset to 0600; a file already at exactly 0600 is left as it is.
    return (st.st_mode & 07777) == OWNER_ONLY_FILE || ::chmod(name.constData(), OWNER_ONLY_FILE) == 0;
}

bool CMPrivateFolder::Make(const QString& path, QString* reason, LinkPolicy links)
{
    // REFUSE_LINK uses the lstat-based Make, which refuses a link at the path.
    if (links == REFUSE_LINK) {
        return Make(path, reason);
    }
    if (path.isEmpty()) {
        return Fail(reason, QStringLiteral("no folder is named"));
    }
    // The parents are made with Qt's mode and the folder itself with 0700. Both results are
    // ignored, and the stat below decides.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    ::mkdir(name.constData(), OWNER_ONLY_FOLDER);
    // A link is followed: what counts is the folder it leads to.
    struct stat info = {};
    if (::stat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Fail(reason, QStringLiteral("the folder %1 cannot be made").arg(LogQuoted(path)));
    }
    if (info.st_uid != ::geteuid()) {
        return Fail(reason,
                    QStringLiteral("the folder %1 belongs to another user (uid %2)").arg(LogQuoted(path)).arg(info.st_uid));
    }
    // Any group or other bit leads to chmod 0700. For example 0750 becomes 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), OWNER_ONLY_FOLDER) != 0) {
        return Fail(reason,
                    QStringLiteral("the folder %1 is open to other users and cannot be closed").arg(LogQuoted(path)));
    }
    return true;
}

bool CMPrivateFolder::MakeFile(const QString& path, QString* reason, QPair<quint64, quint64>* identity)
{
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps a FIFO at the path from
    // blocking the open. The file is created with mode 0600 when missing and never truncated.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, OWNER_ONLY_FILE);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            return Fail(reason, QStringLiteral("the file %1 is a link").arg(LogQuoted(path)));
        }
        return Fail(reason, QStringLiteral("the file %1 cannot be opened: %2").arg(LogQuoted(path), qt_error_string(error)));
    }
    struct stat info = {};
    QString problem;
    // fstat judges the file actually opened, not whatever the path names afterwards.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = QStringLiteral("the file %1 is not a regular file").arg(LogQuoted(path));
    } else if (info.st_uid != ::geteuid()) {
        problem = QStringLiteral("the file %1 belongs to another user (uid %2)").arg(LogQuoted(path)).arg(info.st_uid);
    } else if ((info.st_mode & 07777) != OWNER_ONLY_FILE && ::fchmod(fd, OWNER_ONLY_FILE) != 0) {
        problem = QStringLiteral("the file %1 cannot be closed to others").arg(LogQuoted(path));
    }
    ::close(fd);
    // The identity is set even when a problem was found; it is all zero when fstat failed.
    if (identity != nullptr) {
        *identity = qMakePair(quint64(info.st_dev), quint64(info.st_ino));
    }
    return problem.isEmpty() || Fail(reason, problem);
}

QPair<quint64, quint64> CMPrivateFolder::Identity(const QString& path)
{
    struct stat info = {};
    // lstat gives a link's own identity; (0, 0) is returned when the path cannot be read.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return qMakePair(quint64(0), quint64(0));
    }
    return qMakePair(quint64(info.st_dev), quint64(info.st_ino));
}

