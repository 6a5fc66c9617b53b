#pragma once

#include "core/CMKeyedText.h"
#include "core/CMThreadOwner.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWaitCondition>

#include <atomic>
#include <functional>

// Writes the settings file in a thread of its own: the settings held in
// memory and the favourites, whole, into a new file that then replaces the
// old one. Changes that arrive while a write waits or runs are written
// together by the next one, so a write happens at most once per batch of
// changes; the GUI thread only hands changes over.
class CMSettingsWriter : public QObject
{
    Q_OBJECT
public:
    // Changes wait this long for more before they are written.
    static constexpr int DEFAULT_BATCH_MSEC = 200;

    // The steps of one write, in their order.
    enum class Step { WriteTemp, SyncTemp, Rename, SyncFolder };
    // A seam for tests: called in the writer thread as each step of every
    // writer's writes is done, with the new file's path; it may hold the
    // write there.
    using StepHook = std::function<void(Step step, const QString& tempPath)>;
    static void SetStepHook(StepHook hook);

    explicit CMSettingsWriter(const QString& iniPath, QObject* parent = nullptr);
    ~CMSettingsWriter() override;

    // The favourites group as read at start, by path: written as it is
    // until SetFavorites gives the names.
    void SetFavoriteEntries(const QMap<QString, QVariant>& entries);
    // The favourites the file holds at start (an independent copy).
    void SetFavorites(const QSet<CMKeyedText>& names);
    // Every setting but the favourites, by path; written at the next write.
    void PutValues(const QMap<QString, QVariant>& values);
    // One favourite set or cleared; generation orders the changes.
    void ChangeFavorite(const QString& name, bool flag, quint64 generation);
    // Folders made owner-only (and created when missing), in this order,
    // before each write, and the file too: a change of mode waits for a
    // stalled disk, so it is made here, off the GUI thread.
    void SetPrivateFolders(const QStringList& folders);
    // A write after the batch time.
    void WriteSoon();
    // Writes what is pending now and waits for it, at most waitMsec. True
    // when that write has ended (LastWriteOk says how); false when it still
    // runs.
    bool Flush(int waitMsec);
    void SetBatchMsec(int msec) { m_iBatchMsec.store(msec); }

    // Diagnostics and tests.
    int WritesDone() const { return m_iWrites.load(); }
    qint64 BytesWritten() const { return m_iBytes.load(); }
    bool LastWriteOk() const { return m_bLastOk.load(); }
    // A seam: every write fails as on a full disk.
    void SetFailWrites(bool fail) { m_bFailWrites.store(fail); }

    // The instance lock is let go while a write may still wait for the disk:
    // from now on a write replaces the file only while it is the one this
    // writer last read or wrote, never one that a later start wrote.
    void LetGo() { m_bLetGo.store(true); }

signals:
    // A write has ended. On failure, stored holds the flag the file keeps
    // for each favourite changed by that write; generation is the newest
    // change the write took.
    void FavoritesWritten(bool ok, quint64 generation, QHash<CMKeyedText, bool> stored);
    void ValuesWritten(bool ok);

private:
    struct FavoriteChange
    {
        QString strName;
        bool bFlag = false;
    };

    // What tells one file under the settings' name from another.
    struct FileMark
    {
        bool bExists = false;
        quint64 iDevice = 0;
        quint64 iInode = 0;
        qint64 iSize = 0;
        qint64 iModifiedNsec = 0;
        bool operator==(const FileMark& other) const;
    };
    FileMark MarkOfFile() const;

    void Run();
    bool WriteFile(const QMap<QString, QVariant>& values);
    void MakePrivate(const QStringList& folders);
    void ReportSyncError(int error, const QString& path);

    const QString m_strIniPath;
    QMutex m_Mutex;
    QWaitCondition m_Wake;
    QWaitCondition m_Done;
    // Guarded by m_Mutex:
    QMap<QString, QVariant> m_PendingValues;
    QStringList m_PrivateFolders;
    QSet<CMKeyedText> m_StartFavorites;
    bool m_bStartFavorites = false;
    QMap<QString, QVariant> m_FavoriteEntries;  // until the names are given
    bool m_bHaveFavorites = false;
    QList<FavoriteChange> m_PendingChanges;
    quint64 m_iPendingGeneration = 0;
    bool m_bDirty = false;
    bool m_bNow = false;
    bool m_bStop = false;
    quint64 m_iRequested = 0;  // write requests handed over
    quint64 m_iFinished = 0;   // requests a finished write took in
    // Writer thread only:
    QSet<CMKeyedText> m_Favorites;

    std::atomic<int> m_iBatchMsec{DEFAULT_BATCH_MSEC};
    std::atomic<int> m_iWrites{0};
    std::atomic<qint64> m_iBytes{0};
    std::atomic<bool> m_bLastOk{true};
    std::atomic<bool> m_bFailWrites{false};
    std::atomic<bool> m_bLetGo{false};
    FileMark m_Known;  // writer thread only
    bool m_bSyncFailureLogged = false;  // writer thread only
    bool m_bPrivateFailureLogged = false;  // writer thread only
    // Stopped at an abrupt end only after the program's last steps, which
    // hand it the settings.
    CMThreadOwner m_Thread{QStringLiteral("settings writer"), CMThreadOwner::Stage::Final};
};
