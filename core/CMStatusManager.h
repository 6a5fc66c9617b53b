#pragma once

#include <QMap>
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
    void SaveData();

    QVariant GetValue(const QString& key) const;
    void SetValue(const QString& key, const QVariant& value, bool notify);
    void SetValueNotify(const QString& key, const QVariant& value);

    bool IsFavorite(const QString& name) const;
    // Refuses (and logs) a name that holds ","; writes the favourites group
    // at once so that a crash loses none. Returns whether the flag was set.
    bool SetFavorite(const QString& name, bool flag);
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

private:
    void OnSecretOutcomes();
    void SaveFavorites();
    void LoadFavorites();
    void SetValueLocked(const QString& key, const QVariant& value, bool& known);

    mutable QMutex m_Mutex;
    QMap<QString, QVariant> m_StatusMap;
    CMVemraAplSetting* m_pAplSetting = nullptr;
    CMErrorInfo* m_pErrorInfo = nullptr;
    QMap<QString, bool> m_FavoriteMap;
    std::atomic<bool> m_bInitialized{false};
    std::atomic<bool> m_bDebugMode{false};
};
