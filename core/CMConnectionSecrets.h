#pragma once

#include "core/CMSecretStoreWorker.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class CMSecretStore;

// The connection passwords: one state per password (the value this run
// stands for, how its read went, the address its store entry is bound to,
// the copy the store is known to hold), the secret store they are kept in,
// and the policy of where each may be sent: to the address it was saved
// for, and from a settings file that was not trusted only once the
// operator, or the store, has confirmed the connection. The settings file
// is reached through the Host.
class CMConnectionSecrets
{
public:
    static constexpr int CONNECTION_COUNT = 3;

    // What the passwords need of the settings file.
    class Host
    {
    public:
        virtual ~Host() = default;
        // The value at path; invalid when the file has none or none is used.
        virtual QVariant FileValue(const QString& path) const = 0;
        // Puts the value at path; written soon.
        virtual void PutFileValue(const QString& path, const QVariant& value) = 0;
        // Removes path from the file; written soon.
        virtual void RemoveFileValue(const QString& path) = 0;
        // Where a registered key lies in the file: its group, "/", the key.
        virtual QString PathOf(const QString& key) const = 0;
        // Connection no's address as last read or set.
        virtual QString ConnectionAddress(int no) const = 0;
        // A password stays in the settings file this run.
        virtual void KeepSecretsInFile() = 0;
    };

    enum EN_READ_STATE
    {
        READ_NONE,     // answered, or never asked
        READ_PENDING,  // the store has not answered yet
        READ_FAILED,   // the last read failed or timed out
    };
    enum EN_BINDING
    {
        BINDING_NONE,     // no store entry known, or the password is in the file
        BINDING_ADDRESS,  // the store entry is (being) saved for an address
        BINDING_OLDER,    // an entry of an older version, which names no address
    };

    // service: the name the store keeps the passwords under.
    CMConnectionSecrets(Host* host, const QString& service);
    ~CMConnectionSecrets();

    static QString KeyOf(int no);
    // 1 to 3, 0 for a key that is no password.
    static int ConnectionOf(const QString& key);
    static bool IsSecretKey(const QString& key) { return ConnectionOf(key) != 0; }

    // A settings file has been read: what the store was asked and answered
    // belonged to the one before. trustProblem says why the file is not
    // trusted now (empty when it is), folder names the file or folder at
    // fault; connections marked in the file as unconfirmed at an earlier
    // start stay so.
    void Begin(const QString& trustProblem, const QString& folder = QString());
    // Why the file is not trusted, empty when it is (see Begin).
    QString TrustProblem() const { return m_strTrustProblem; }
    // The file or folder whose modes made the file untrusted at this start,
    // empty when none did.
    QString TrustFolder() const { return m_strTrustFolder; }

    // The password of key for a file that holds fileValue there; an empty
    // one is asked of the store (empty until it answers).
    QString Read(const QString& key, const QString& fileValue);
    // A value written, also an unchanged one, is the one to use from now on;
    // only a changed one goes to the store.
    void Write(const QString& key, const QString& value);

    bool IsPending(const QString& key) const { return State(key).read == READ_PENDING; }
    bool IsReadFailed(const QString& key) const { return State(key).read == READ_FAILED; }
    // Queues another read of a key whose read failed; true when queued.
    bool ReadAgain(const QString& key);

    CMSecretStore* Store() const { return m_pStore.get(); }
    // Takes what the store has answered: the passwords read that now stand
    // for their keys; finished lists every key whose read has ended.
    QMap<QString, QString> TakeOutcomes(QStringList* finished);
    // At exit: waits a bounded time for the queued writes; those that did
    // not reach the store stay in the settings file.
    void Flush();

    // A log-in may go to the address of connection no: the file was
    // trusted, or the connection has been confirmed since, by the operator
    // or by the store (its password there is saved for this very address).
    bool IsAddressConfirmed(int no) const { return !m_Unconfirmed.contains(no); }
    // The operator has seen and taken connection no's values: the stored
    // password is bound to the address the connection has now. One held
    // back from an untrusted file goes to the store only where the store
    // holds none; else it is dropped with a warning.
    void ConfirmAddress(int no);
    // Whether the password of connection no may be sent to address (see
    // CMVemraAplSetting::PasswordMayGoTo).
    bool PasswordMayGoTo(int no, const QString& address, QString* savedFor);
    // The address the stored password of connection no was saved for, when
    // it is not the connection's address now; empty otherwise.
    QString PasswordSavedElsewhere(int no) const;

    // The key beside a password's that says whether it is in the store.
    static QString InStorePath(const QString& passwordPath);
    // The key that keeps connection no unconfirmed across starts.
    static QString UnconfirmedPath(int no);

private:
    struct Secret
    {
        QString value;  // what the settings stand for this run
        bool bKnown = false;
        EN_READ_STATE read = READ_NONE;
        EN_BINDING binding = BINDING_NONE;
        QString boundTo;  // with BINDING_ADDRESS
        QString stored;   // the password the store is known to hold
        bool bStored = false;
        bool bHeld = false;    // from an untrusted file: not put in the store before confirmed
        bool bRebind = false;  // confirmed before the store's answer
    };

    const Secret& State(const QString& key) const;
    Secret& StateOf(const QString& key) { return m_Secrets[ConnectionOf(key)]; }
    QString BoundAddress(const QString& key) const;
    void Bind(const QString& key, const QString& address);
    void HandleOutcomes(const QList<CMSecretStoreWorker::Outcome>& outcomes, QMap<QString, QString>* read,
                        QStringList* finished);
    void HandleRead(const CMSecretStoreWorker::Outcome& outcome, QMap<QString, QString>* read,
                    QStringList* finished);
    void HandleWrite(const CMSecretStoreWorker::Outcome& outcome);
    // The password of key is held no longer; the file's mark of a
    // connection confirmed meanwhile goes with it.
    void ReleaseHeld(const QString& key);
    // Saves the known password of key in the store, bound to address.
    void BindSecret(const QString& key, const QString& address, const QString& how);
    // A write the store did not take: the password goes to the file, unless
    // the store holds it already and only its address was not saved.
    void KeepUnwrittenSecret(const QString& key, const QString& value);
    void KeepSecretInFile(const QString& key, const QString& value);
    void MarkInStore(const QString& key, bool inStore);

    Host* m_pHost;
    std::unique_ptr<CMSecretStore> m_pStore;
    Secret m_Secrets[CONNECTION_COUNT + 1];  // by connection; [0] stands for no password
    QSet<int> m_Unconfirmed;
    QString m_strTrustProblem;
    QString m_strTrustFolder;
};
