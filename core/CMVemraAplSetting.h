#pragma once

#include "core/CMConnectionSecrets.h"
#include "core/CMFileNameAgreement.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class CMSecretStore;
class CMSettingsMap;
class CMStatusManager;
class CMSettingsWriter;

// Settings file store: the registry of persistent keys with their groups and
// defaults, the ini file, the application folders and the saved-file name
// composer. The passwords are the connection secrets' (CMConnectionSecrets),
// kept in the platform's secret store; the ini keeps their keys with empty
// values.
class CMVemraAplSetting : private CMConnectionSecrets::Host
{
public:
    // owner: the status store the file names' counters live in (the
    // process-wide one when null).
    explicit CMVemraAplSetting(CMStatusManager* owner = nullptr);
    ~CMVemraAplSetting() override;

    void Initialize();
    bool MakeAplDir();
    QString GetAplDir(const QString& folderName) const;
    bool MakeDir(const QString& path);
    void RegisterKeys();
    void AddKey(const QString& group, const QString& key, const QVariant& defaultValue);
    QVariant GetValue(const QString& key, const QVariant& defaultValue);
    bool SetValue(const QString& key, const QVariant& value);
    QVariant ReadIniValue(const QString& group, const QString& key, const QVariant& defaultValue);
    bool WriteIniValue(const QString& group, const QString& key, const QVariant& value);
    void RemoveGroup(const QString& group);
    QStringList GetGroupKeys(const QString& group);
    // Writes the file now and waits for it, at most waitMsec.
    void Sync(int waitMsec = SYNC_WAIT_MSEC);
    // Writes the file soon, off the GUI thread; changes made meanwhile join.
    void SyncSoon();
    QString GetResourceText(const QString& key);
    void InitFileName();
    QString GetFileName(bool sync);
    QString GetNextFileName(bool sync);
    // Moves the counter to `number` of the current letters (past the last
    // number the letters carry) and stores it as GetNextFileName does.
    QString SkipFileNameTo(qint64 number, bool sync);
    void ClearKeyGroups();

    // Registered keys, in ascending text order.
    QStringList RegisteredKeys() const;
    bool IsRegistered(const QString& key) const;
    bool IsSecretKey(const QString& key) const { return CMConnectionSecrets::IsSecretKey(key); }
    // True when passwords had to stay in the settings file this run.
    bool SecretsInIniFile() const { return m_bSecretsInIni; }
    // The passwords and where each may go.
    CMConnectionSecrets* Secrets() const { return m_pSecrets.get(); }
    // True while the secret store has not yet answered the read of the key
    // (and no value has been written to it since).
    bool IsSecretPending(const QString& key) const { return m_pSecrets->IsPending(key); }
    // True when the last read of the key failed or timed out (and no value
    // has been written to it since).
    bool IsSecretReadFailed(const QString& key) const { return m_pSecrets->IsReadFailed(key); }
    // Queues another read of a key whose read failed; true when queued.
    bool ReadSecretAgain(const QString& key) { return m_pSecrets->ReadAgain(key); }
    // The secret store; its OutcomesReady is to be answered with
    // TakeSecretOutcomes in this store's thread.
    CMSecretStore* SecretStore() const { return m_pSecrets->Store(); }
    // Takes what the secret store has answered. Returns the secrets read
    // that now stand for their keys; finished lists every key whose read
    // has ended, successful or not.
    QMap<QString, QString> TakeSecretOutcomes(QStringList* finished) { return m_pSecrets->TakeOutcomes(finished); }
    // At exit: waits a bounded time for the queued secret writes; those that
    // did not reach the store stay in the settings file. True when the
    // store's answers changed the settings: they are then written only by
    // the next Sync.
    bool FlushSecrets();

    // The favourites entries the file held at start, once; they are not
    // kept in memory afterwards.
    QVariantList TakeFavoriteEntries();
    // Writes the file off the GUI thread; null when the file is kept untouched.
    CMSettingsWriter* Writer() const { return m_pWriter.get(); }
    // Why the settings file was not trusted at start (it or a folder above
    // it belonged to another user or could be written by others, now or at
    // an earlier start whose distrust no operator has cleared), empty when
    // it was.
    QString TrustProblem() const { return m_pSecrets->TrustProblem(); }
    // The file or folder whose modes made the settings file untrusted at
    // this start, empty when none did.
    QString TrustFolder() const { return m_pSecrets->TrustFolder(); }
    // A log-in may go to the address of connection no (1 to 3): the file was
    // trusted, or the connection has been confirmed since (by the operator,
    // or by a password in the secret store saved for its address).
    bool IsAddressConfirmed(int no) const { return m_pSecrets->IsAddressConfirmed(no); }
    // The operator has seen and taken connection no's values (see
    // CMConnectionSecrets::ConfirmAddress).
    void ConfirmAddress(int no) { m_pSecrets->ConfirmAddress(no); }
    // Whether the password of connection no may be sent to address. One
    // from the secret store goes only to the address it was saved for
    // (savedFor then names it). One stored by an older version, which names
    // no address, is bound to address at its first use from a trusted or
    // confirmed file. A password kept in the settings file is not bound.
    bool PasswordMayGoTo(int no, const QString& address, QString* savedFor)
    {
        return m_pSecrets->PasswordMayGoTo(no, address, savedFor);
    }
    // The address the stored password of connection no was saved for, when
    // it is not the connection's address now; empty otherwise.
    QString PasswordSavedElsewhere(int no) const { return m_pSecrets->PasswordSavedElsewhere(no); }

    QString m_IniFilePath;
    QString m_IniFileDirectory;

    static const QString NO_DEFAULT_VALUE;

private:
    // Stores the name counter's three parts through the status store.
    void StoreFileName(bool sync);
    // CMConnectionSecrets::Host
    QVariant FileValue(const QString& path) const override;
    void PutFileValue(const QString& path, const QVariant& value) override;
    void RemoveFileValue(const QString& path) override;
    QString PathOf(const QString& key) const override;
    QString ConnectionAddress(int no) const override;
    void KeepSecretsInFile() override;

    // True when the settings folder and file are the owner's alone: a look
    // only. The settings writer makes them so before each write.
    bool FilesArePrivate() const;
    CMStatusManager* Owner() const;
    void ReportSecretsInIni(bool written, bool restricted);
    // An existing file that cannot be read or parsed is never written over.
    void SetAsideUnreadableFile(const QString& iniPath, const QString& problem);
    void PutIni(const QString& path, const QVariant& value);
    // The end of the writer's write number `write` (counted from 1).
    void OnWritten(int write, bool written);

    static constexpr int MAX_BACKUP_NAMES = 100;

public:
    // Waited for by Sync; a disk that takes longer is not waited for.
    static constexpr int SYNC_WAIT_MSEC = 10000;
    // The exit waits no longer for the disk, as for the secret store.
    static constexpr int EXIT_WRITE_WAIT_MSEC = 1000;
    // Room for every setting and 100,000 favourite names of 255 bytes each.
    static constexpr qint64 MAX_SETTINGS_FILE_BYTES = 32 * 1024 * 1024;

private:

    CMStatusManager* m_pOwner = nullptr;
    CMSettingsMap* m_pSettings = nullptr;
    std::unique_ptr<CMSettingsWriter> m_pWriter;
    QMap<QString, QVariant> m_FavoriteEntries;
    QMap<QString, QString> m_KeyGroupMap;
    QMap<QString, QVariant> m_KeyDefaultMap;
    CMFileNameAgreement m_FileNameAgreement;
    std::unique_ptr<CMConnectionSecrets> m_pSecrets;
    QMap<QString, QString> m_Addresses;  // each connection's address as last read or set
    bool m_bSecretsInIni = false;
    bool m_bSecretsReported = false;
    bool m_bIniKept = false;  // unreadable and not moved aside: never written this run
    bool m_bWriteFailureLogged = false;
    bool m_bHoldWrites = false;  // changes wait for an explicit Sync
    bool m_bHeldChanges = false;
    int m_iWriteReported = 0;  // the newest write OnWritten has reported
};
