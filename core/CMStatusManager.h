#pragma once

#include "core/CMKeyedText.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>

class CMErrorInfo;
class CMVemraAplSetting;

// Process-wide status store: settings mirrored from the settings file,
// runtime state shared by components, and the event channel for operator
// messages. The map is guarded by a lock because worker threads read it;
// signals are emitted outside the lock.
class CMStatusManager : public QObject
{
    Q_OBJECT
public:
    static CMStatusManager* GetInstance();

    explicit CMStatusManager(QObject* parent = nullptr);
    ~CMStatusManager() override;

    void InitData();
    // Every setting written, then the secret store waited for: at once.
    void SaveData();
    // The same in steps, for an exit that lets others in between: the
    // settings written (the disk waited for at most waitMsec); then the
    // secret store waited for a bounded time, true when its answers changed
    // the settings, which a second SaveSettings then writes.
    void SaveSettings(int waitMsec);
    // Before the instance lock is let go: a write still waiting for the disk
    // then never replaces a file that a later start wrote.
    void LetGoSettingsFile();
    bool FlushSecrets();

    QVariant GetValue(const QString& key) const;
    void SetValue(const QString& key, const QVariant& value, bool notify);
    void SetValueNotify(const QString& key, const QVariant& value);

    // A stored folder path of the unit is at most the storage name and 32
    // folders of 255 bytes each, as a folder listing of the unit can be.
    static constexpr int MAX_FOLDER_PATH_LEVELS = 32;
    static constexpr int MAX_FOLDER_NAME_BYTES = 255;
    static bool IsStorableFolderPath(const QString& path);

    // The favourites page holds at most this many names; more are not read.
    static constexpr int MAX_FAVORITES = 100000;
    // A favourite is a file's key: a path of the unit at most.
    static constexpr int MAX_FAVORITE_NAME_LENGTH = 4096 + 1;

    bool IsFavorite(const QString& name) const;
    // Refuses (and logs) a name that holds "," and a new one beyond the
    // bound. Costs the same however many favourites there are: the file is
    // written soon after, off the GUI thread, once for a batch of changes.
    // When that write fails, the flag goes back to what the file holds and
    // FavoriteStored says so. Returns whether the flag was set.
    bool SetFavorite(const QString& name, bool flag);
    int FavoriteCount() const;
    // The names (a copy of the set; the names themselves are shared).
    QSet<CMKeyedText> Favorites() const;
    bool IsDebugMode() const;
    bool IsInitialized() const;

    QString GetResourceText(const QString& key) const;
    void ClearStatus();
    void InitListValue(const QString& key, int count);
    QMap<QString, QVariant> GetValues(const QStringList& keys);
    void SetValues(const QMap<QString, QVariant>& values);
    void SetListValue(const QString& key, int position, const QVariant& value);
    void SetListValues(int position, const QMap<QString, QVariant>& values);

    // The settings file store; used by the image-saving operation for names.
    CMVemraAplSetting* AplSetting() const { return m_pAplSetting; }

    // True while the password under key has not been read from the secret
    // store yet; SecretReadFinished follows, within the store's time-out.
    bool IsSecretPending(const QString& key) const;
    // True when the last read of the password under key failed or timed out.
    bool IsSecretReadFailed(const QString& key) const;
    // A failed read is not final: asks the secret store again. True when a
    // read was queued (SecretReadFinished follows).
    bool ReadSecretAgain(const QString& key);

signals:
    void ChangeStatusEvent(QString id, QVariant value);
    // A read of a password has ended (read or failed).
    void SecretReadFinished(QString key);
    // A favourite's flag went back to what the settings file holds, because
    // the change could not be written.
    void FavoriteStored(QString name, bool flag);

private:
    void OnSecretOutcomes();
    void LoadFavorites();
    void OnFavoritesWritten(bool ok, quint64 generation, const QHash<CMKeyedText, bool>& stored);
    void SetValueLocked(const QString& key, const QVariant& value, bool& known);

    mutable QMutex m_Mutex;
    QMap<QString, QVariant> m_StatusMap;
    CMVemraAplSetting* m_pAplSetting = nullptr;
    CMErrorInfo* m_pErrorInfo = nullptr;
    QSet<CMKeyedText> m_Favorites;
    // Favourites changed and not yet written: the generation of the change.
    QHash<CMKeyedText, quint64> m_FavoritesUnwritten;
    quint64 m_iFavoriteGeneration = 0;
    std::atomic<bool> m_bInitialized{false};
    std::atomic<bool> m_bDebugMode{false};
};
