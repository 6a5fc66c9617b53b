/*
 * Makes a 32 MiB ext4 image in the temp folder, loop-mounts it on the given folder and freezes or
 * thaws it with fsfreeze, each step through a command-line tool. Mount must succeed first:
 * FreezeFor and Thaw return false while m_bMounted is unset, and the destructor thaws and lazily
 * unmounts only when it is set. FreezeFor hands the thaw to a detached shell that sleeps and then
 * runs fsfreeze -u, so the folder thaws even if this process ends before it.
 */
#include "testsupport/KxFrozenDisk.h"

#include "testsupport/KxAwait.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the shell gets this process's environment, including the PATH it uses
// to find sleep and fsfreeze.
extern char** environ;

namespace
{
bool Run(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Success needs all three: the tool finished within KX_AWAIT_MSEC, did not crash, and exited
    // with code 0.
    const bool ran = process.waitForFinished(KX_AWAIT_MSEC) && process.exitStatus() == QProcess::NormalExit &&
                     process.exitCode() == 0;
    // Output and errors are merged, so the text is the program's name plus whatever it printed,
    // ready to serve as the caller's reason.
    if (output != nullptr) {
        *output = program + ": " + QString::fromLocal8Bit(process.readAll()).trimmed();
    }
    return ran;
}

// Starts `/bin/sh -c script name` in a session of its own and returns once
// that shell has put the script's work in the background (it outlives this
// process). posix_spawn runs none of our code between fork and exec:
// QProcess::startDetached looks the program up and allocates in the forked
// child, which hangs that child and its caller for good when another thread
// held the environment's or the allocator's lock at the fork.
bool StartInBackground(const QString& script, const QString& name)
{
    // The subshell has all three standard streams on /dev/null and ends in &, so sh exits at once
    // while the script keeps running; `name` becomes $0 inside the script.
    const QByteArray line = QFile::encodeName("(" + script + ") </dev/null >/dev/null 2>&1 &");
    const QByteArray argument = QFile::encodeName(name);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(line.constData()),
                    const_cast<char*>(argument.constData()), nullptr};
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return false;
    }
    sigset_t none;
    sigemptyset(&none);
    // With an empty mask the shell starts with no signals blocked, whatever the calling thread
    // blocks.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t shell = 0;
    const int started = posix_spawn(&shell, "/bin/sh", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) {
        return false;
    }
    int status = 0;
    // Waits only for the short-lived sh, retrying when a signal interrupts; success is its exit
    // status 0, not the background script's.
    while (::waitpid(shell, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

dev_t DeviceOf(const QString& path)
{
    struct stat info = {};
    // A failed stat gives device 0.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : dev_t(0);
}
}

// The process id in the image name keeps two test processes from sharing one image.
KxFrozenDisk::KxFrozenDisk(const QString& folder)
    : m_Folder(folder), m_Image(QDir::tempPath() + "/kx-frozen-disk-" + QString::number(::getpid()) + ".img")
{
}

KxFrozenDisk::~KxFrozenDisk()
{
    if (m_bMounted) {
        Run("fsfreeze", {"-u", m_Folder}, nullptr);
        Run("umount", {"-l", m_Folder}, nullptr);
    }
    QFile::remove(m_Image);
}

bool KxFrozenDisk::Mount(QString* why)
{
    if (::geteuid() != 0) {
        *why = "mounting a file system needs root";
        return false;
    }
    if (!QDir().mkpath(m_Folder)) {
        *why = "no folder " + m_Folder;
        return false;
    }
    QFile image(m_Image);
    if (!image.open(QIODevice::WriteOnly) || !image.resize(32 * 1024 * 1024)) {
        *why = "no image file " + m_Image;
        return false;
    }
    image.close();
    if (!Run("mkfs.ext4", {"-q", "-F", m_Image}, why) || !Run("mount", {"-o", "loop", m_Image, m_Folder}, why)) {
        return false;
    }
    // Set before the device check, so the destructor still unmounts when that check fails.
    m_bMounted = true;
    // A folder on the same device as its parent means the new file system is not what the folder
    // shows.
    if (DeviceOf(m_Folder) == DeviceOf(m_Folder + "/..")) {
        *why = "the file system did not show at " + m_Folder;
        return false;
    }
    return true;
}

bool KxFrozenDisk::FreezeFor(int seconds, QString* why)
{
    if (!m_bMounted || !Run("fsfreeze", {"-f", m_Folder}, why)) {
        return false;
    }
    // FreezeFor(5, ...) runs `sleep 5; fsfreeze -u "$0"` with $0 set to the folder, so a folder
    // name with spaces stays one argument.
    if (!StartInBackground(QStringLiteral("sleep %1; fsfreeze -u \"$0\"").arg(seconds), m_Folder)) {
        // Thaws at once, since no process would thaw it later.
        Run("fsfreeze", {"-u", m_Folder}, nullptr);
        *why = "the thawing process did not start";
        return false;
    }
    return true;
}

bool KxFrozenDisk::Thaw(QString* why)
{
    // False without thawing anything when nothing is mounted.
    return m_bMounted && Run("fsfreeze", {"-u", m_Folder}, why);
}
