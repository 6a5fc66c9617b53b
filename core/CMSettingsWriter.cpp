#include "core/CMSettingsWriter.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMPrivateFolder.h"
#include "core/CMStatusKeyDef.h"
#include "platform/CMPlatform.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const int FAVORITES_PER_KEY = 10;
// A write of a file this large (favourites at their bound) frees a file's
// worth of copies: the allocator gives them back to the system.
const qint64 LARGE_WRITE_BYTES = 8 * 1024 * 1024;

// The writer thread may run while static objects are destroyed: what it
// uses here is never destroyed (a trivial mutex, a hook never freed).
QBasicMutex s_HookMutex;
CMSettingsWriter::StepHook& TheHook()
{
    static auto* hook = new CMSettingsWriter::StepHook();
    return *hook;
}
}

void CMSettingsWriter::SetStepHook(StepHook hook)
{
    QMutexLocker lock(&s_HookMutex);
    TheHook() = std::move(hook);
}

CMSettingsWriter::CMSettingsWriter(const QString& iniPath, QObject* parent)
    : QObject(parent), m_strIniPath(iniPath)
{
    qRegisterMetaType<QHash<CMKeyedText, bool>>("QHash<CMKeyedText,bool>");
    // Run holds the thread until told to stop; what is pending is written first.
    m_Thread.Start(new QObject(), [this]() {
        QMutexLocker lock(&m_Mutex);
        m_bStop = true;
        m_Wake.wakeAll();
    });
    m_Thread.Post([this]() { Run(); });
}

CMSettingsWriter::~CMSettingsWriter()
{
    m_Thread.Stop();
}

bool CMSettingsWriter::FileMark::operator==(const FileMark& other) const
{
    return bExists == other.bExists && iDevice == other.iDevice && iInode == other.iInode && iSize == other.iSize &&
           iModifiedNsec == other.iModifiedNsec;
}

CMSettingsWriter::FileMark CMSettingsWriter::MarkOfFile() const
{
    FileMark mark;
    struct stat info = {};
    if (::lstat(QFile::encodeName(m_strIniPath).constData(), &info) == 0) {
        mark.bExists = true;
        mark.iDevice = info.st_dev;
        mark.iInode = info.st_ino;
        mark.iSize = info.st_size;
        mark.iModifiedNsec = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return mark;
}

void CMSettingsWriter::SetFavoriteEntries(const QMap<QString, QVariant>& entries)
{
    QMutexLocker lock(&m_Mutex);
    m_FavoriteEntries = entries;
}

void CMSettingsWriter::SetFavorites(const QSet<CMKeyedText>& names)
{
    QMutexLocker lock(&m_Mutex);
    // Taken over by the writer thread at its next write.
    m_PendingChanges.clear();
    m_StartFavorites = names;
    m_bStartFavorites = true;
    // The names replace the entries as read: the parse is not kept.
    m_FavoriteEntries.clear();
}

void CMSettingsWriter::SetPrivateFolders(const QStringList& folders)
{
    QMutexLocker lock(&m_Mutex);
    m_PrivateFolders = folders;
}

void CMSettingsWriter::PutValues(const QMap<QString, QVariant>& values)
{
    QMutexLocker lock(&m_Mutex);
    m_PendingValues = values;
}

void CMSettingsWriter::ChangeFavorite(const QString& name, bool flag, quint64 generation)
{
    QMutexLocker lock(&m_Mutex);
    m_PendingChanges.append({name, flag});
    m_iPendingGeneration = generation;
    m_bDirty = true;
    ++m_iRequested;
    m_Wake.wakeAll();
}

void CMSettingsWriter::WriteSoon()
{
    QMutexLocker lock(&m_Mutex);
    m_bDirty = true;
    ++m_iRequested;
    m_Wake.wakeAll();
}

bool CMSettingsWriter::Flush(int waitMsec)
{
    QMutexLocker lock(&m_Mutex);
    m_bDirty = true;
    m_bNow = true;
    const quint64 target = ++m_iRequested;
    m_Wake.wakeAll();
    QDeadlineTimer deadline(waitMsec);
    while (m_iFinished < target) {
        if (!m_Done.wait(&m_Mutex, deadline)) {
            return false;
        }
    }
    return true;
}

void CMSettingsWriter::Run()
{
    m_Known = MarkOfFile();
    for (;;) {
        QMap<QString, QVariant> values;
        QStringList privateFolders;
        QList<FavoriteChange> changes;
        quint64 generation = 0;
        quint64 taken = 0;
        {
            QMutexLocker lock(&m_Mutex);
            while (!m_bDirty && !m_bStop) {
                m_Wake.wait(&m_Mutex);
            }
            if (!m_bDirty) {
                return;
            }
            // More changes of the same batch join this write.
            QDeadlineTimer batch(m_iBatchMsec.load());
            while (!m_bNow && !m_bStop && !batch.hasExpired()) {
                m_Wake.wait(&m_Mutex, batch);
            }
            values = m_PendingValues;
            privateFolders = m_PrivateFolders;
            if (m_bStartFavorites) {
                m_Favorites.swap(m_StartFavorites);
                m_StartFavorites.clear();
                m_bStartFavorites = false;
                m_bHaveFavorites = true;
                m_FavoriteEntries.clear();
            }
            if (!m_bHaveFavorites) {
                // Read at start and not given as names: written back as read.
                for (auto it = m_FavoriteEntries.cbegin(); it != m_FavoriteEntries.cend(); ++it) {
                    values.insert(it.key(), it.value());
                }
            }
            changes.swap(m_PendingChanges);
            generation = m_iPendingGeneration;
            taken = m_iRequested;
            m_bDirty = false;
            m_bNow = false;
        }

        QHash<CMKeyedText, bool> before;
        for (const FavoriteChange& change : qAsConst(changes)) {
            if (!before.contains(change.strName)) {
                before.insert(change.strName, m_Favorites.contains(change.strName));
            }
            if (change.bFlag) {
                m_Favorites.insert(change.strName);
            } else {
                m_Favorites.remove(change.strName);
            }
        }
        MakePrivate(privateFolders);
        const qint64 bytesBefore = m_iBytes.load();
        const bool ok = WriteFile(values);
        values.clear();
        if (m_iBytes.load() - bytesBefore >= LARGE_WRITE_BYTES) {
            CMPlatform::ReleaseFreeMemory();
        }
        if (!ok) {
            // The file keeps what it had: so does the writer's own view.
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (it.value()) {
                    m_Favorites.insert(it.key());
                } else {
                    m_Favorites.remove(it.key());
                }
            }
        }
        m_bLastOk.store(ok);
        ++m_iWrites;
        {
            QMutexLocker lock(&m_Mutex);
            m_iFinished = taken;
            m_Done.wakeAll();
        }
        if (!changes.isEmpty()) {
            emit FavoritesWritten(ok, generation, ok ? QHash<CMKeyedText, bool>() : before);
        }
        emit ValuesWritten(ok);
    }
}

bool CMSettingsWriter::WriteFile(const QMap<QString, QVariant>& values)
{
    if (m_bFailWrites.load()) {
        return false;
    }
    StepHook hook;
    {
        QMutexLocker lock(&s_HookMutex);
        hook = TheHook();
    }
    const QFileInfo target(m_strIniPath);
    // A new file beside the old one, owner-only from its creation; it
    // replaces the old one only once it is complete and on the disk, so
    // that a power cut leaves the one or the other.
    QTemporaryFile reserve(target.absolutePath() + QStringLiteral("/") + target.fileName() +
                           QStringLiteral(".XXXXXX"));
    reserve.setAutoRemove(false);
    if (!reserve.open()) {
        return false;
    }
    const QString tempPath = reserve.fileName();
    reserve.close();
    // Each step is reported to the seam once it is done.
    const auto done = [&hook, &tempPath](Step which) {
        if (hook) {
            hook(which, tempPath);
        }
    };
    // Puts a file's or folder's data on the disk; errno on failure.
    const auto syncToDisk = [&done](const QString& path, Step which) {
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_CLOEXEC | (which == Step::SyncFolder ? O_DIRECTORY : 0));
        if (fd < 0) {
            return errno;
        }
        const int result = ::fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
        done(which);
        return result;
    };
    bool ok = false;
    {
        QSettings out(tempPath, QSettings::IniFormat);
        const QString favoritesGroup = GROUP_MY_FAVORITE_INFO + QLatin1Char('/');
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (!m_bHaveFavorites || !it.key().startsWith(favoritesGroup)) {
                out.setValue(it.key(), it.value());
            }
        }
        QStringList names;
        names.reserve(m_Favorites.size());
        for (const CMKeyedText& name : qAsConst(m_Favorites)) {
            names.append(name.Text());
        }
        std::sort(names.begin(), names.end());
        QString entry;
        int count = 0;
        int key = 0;
        for (const QString& name : qAsConst(names)) {
            entry += name + QLatin1Char(',');
            if (++count == FAVORITES_PER_KEY) {
                out.setValue(GROUP_MY_FAVORITE_INFO + QLatin1Char('/') + STATUS_MY_FAVORITE_INFO.arg(key++), entry);
                entry.clear();
                count = 0;
            }
        }
        if (!entry.isEmpty()) {
            out.setValue(GROUP_MY_FAVORITE_INFO + QLatin1Char('/') + STATUS_MY_FAVORITE_INFO.arg(key), entry);
        }
        out.sync();
        ok = out.status() == QSettings::NoError;
    }
    if (ok) {
        done(Step::WriteTemp);
        m_iBytes += QFileInfo(tempPath).size();
        ReportSyncError(syncToDisk(tempPath, Step::SyncTemp), tempPath);
        // Without the lock, a file that another start wrote meanwhile is
        // its own: it is kept.
        if (m_bLetGo.load() && !(MarkOfFile() == m_Known)) {
            LogWarn(QStringLiteral("Settings not written: the file was replaced after the instance lock was let go [%1]")
                        .arg(CMLogText::Escape(m_strIniPath)),
                    "bool CMSettingsWriter::WriteFile(const QMap<QString, QVariant>&)", LOG_INDENT);
            ok = false;
        } else {
            ok = std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(m_strIniPath).constData()) ==
                 0;
        }
    }
    if (!ok) {
        QFile::remove(tempPath);
        return false;
    }
    m_Known = MarkOfFile();
    done(Step::Rename);
    ReportSyncError(syncToDisk(target.absolutePath(), Step::SyncFolder), target.absolutePath());
    return true;
}

void CMSettingsWriter::MakePrivate(const QStringList& folders)
{
    const QString own = QFileInfo(m_strIniPath).absolutePath();
    for (const QString& folder : folders) {
        QString reason;
        // Said once, for the file's own folder only.
        if (!CMPrivateFolder::Make(folder, &reason) && folder == own && !m_bPrivateFailureLogged) {
            m_bPrivateFailureLogged = true;
            LogError(QStringLiteral("Settings folder not private: %1").arg(CMLogText::Escape(reason, 600)),
                     "void CMSettingsWriter::MakePrivate(const QStringList&)", LOG_INDENT);
        }
    }
    CMPrivateFolder::RestrictFile(m_strIniPath);
}

void CMSettingsWriter::ReportSyncError(int error, const QString& path)
{
    // Once per run: the file is written all the same.
    if (error == 0 || m_bSyncFailureLogged) {
        return;
    }
    m_bSyncFailureLogged = true;
    LogWarn(QStringLiteral("settings file not put on the disk before its replacement (%1) [%2]")
                .arg(qt_error_string(error), CMLogText::Escape(path)),
            "void CMSettingsWriter::ReportSyncError(int, const QString&)", LOG_INDENT);
}
