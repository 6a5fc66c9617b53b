#include "testsupport/KxFrozenDisk.h"

#include "testsupport/KxAwait.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool Run(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ran = process.waitForFinished(KX_AWAIT_MSEC) && process.exitStatus() == QProcess::NormalExit &&
                     process.exitCode() == 0;
    if (output != nullptr) {
        *output = program + ": " + QString::fromLocal8Bit(process.readAll()).trimmed();
    }
    return ran;
}

dev_t DeviceOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : dev_t(0);
}
}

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
    m_bMounted = true;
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
    const QString thaw = QStringLiteral("sleep %1; fsfreeze -u '%2'").arg(seconds).arg(m_Folder);
    if (!QProcess::startDetached("sh", {"-c", thaw})) {
        Run("fsfreeze", {"-u", m_Folder}, nullptr);
        *why = "the thawing process did not start";
        return false;
    }
    return true;
}
