#include "core/CMConnectionSecrets.h"

#include "core/CMBoundSecret.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "core/CMSecretMemory.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"

namespace
{
const QString ADDRESS_KEYS[] = {STATUS_CONNECTION1_IP_ADDRESS, STATUS_CONNECTION2_IP_ADDRESS,
                                STATUS_CONNECTION3_IP_ADDRESS};
}

CMConnectionSecrets::CMConnectionSecrets(Host* host, const QString& service)
    : m_pHost(host), m_pStore(new CMSecretStore(service))
{
}

CMConnectionSecrets::~CMConnectionSecrets() = default;

QString CMConnectionSecrets::KeyOf(int no)
{
    return no == 1 ? STATUS_CONNECTION1_PASSWORD
           : no == 2 ? STATUS_CONNECTION2_PASSWORD
           : no == 3 ? STATUS_CONNECTION3_PASSWORD
                     : QString();
}

int CMConnectionSecrets::ConnectionOf(const QString& key)
{
    return key == STATUS_CONNECTION1_PASSWORD   ? 1
           : key == STATUS_CONNECTION2_PASSWORD ? 2
           : key == STATUS_CONNECTION3_PASSWORD ? 3
                                                : 0;
}

QString CMConnectionSecrets::UnconfirmedPath(int no)
{
    return QStringLiteral("ConnectSetting/") + ADDRESS_KEYS[no - 1] + QStringLiteral("Unconfirmed");
}

QString CMConnectionSecrets::InStorePath(const QString& passwordPath)
{
    return passwordPath + QStringLiteral("InStore");
}

const CMConnectionSecrets::Secret& CMConnectionSecrets::State(const QString& key) const
{
    return m_Secrets[ConnectionOf(key)];
}

QString CMConnectionSecrets::BoundAddress(const QString& key) const
{
    const Secret& secret = State(key);
    return secret.binding == BINDING_ADDRESS ? secret.boundTo : QString();
}

void CMConnectionSecrets::Bind(const QString& key, const QString& address)
{
    Secret& secret = StateOf(key);
    secret.binding = BINDING_ADDRESS;
    secret.boundTo = address;
}

void CMConnectionSecrets::Begin(const QString& trustProblem, const QString& folder)
{
    for (Secret& secret : m_Secrets) {
        secret = Secret();
    }
    m_strTrustProblem = trustProblem;
    m_strTrustFolder = trustProblem.isEmpty() ? QString() : folder;
    m_Unconfirmed.clear();
    // The distrust is kept with the file until the operator confirms each
    // connection: the writer makes the file this user's own again, which
    // does not make what another user put there right.
    for (int no = 1; no <= CONNECTION_COUNT; ++no) {
        const bool marked = m_pHost->FileValue(UnconfirmedPath(no)).toBool();
        if (marked || !m_strTrustProblem.isEmpty()) {
            m_Unconfirmed.insert(no);
            if (!marked) {
                m_pHost->PutFileValue(UnconfirmedPath(no), true);
            }
        }
    }
    if (m_strTrustProblem.isEmpty() && !m_Unconfirmed.isEmpty()) {
        QStringList numbers;
        for (int no = 1; no <= CONNECTION_COUNT; ++no) {
            if (m_Unconfirmed.contains(no)) {
                numbers << QString::number(no);
            }
        }
        m_strTrustProblem = (numbers.size() == 1 ? QStringLiteral("it was not trusted at an earlier start, and "
                                                                  "connection %1 is not confirmed yet")
                                                 : QStringLiteral("it was not trusted at an earlier start, and "
                                                                  "connections %1 are not confirmed yet"))
                                .arg(numbers.join(QStringLiteral(", ")));
    }
}

QString CMConnectionSecrets::Read(const QString& key, const QString& fileValue)
{
    Secret& secret = StateOf(key);
    if (!fileValue.isEmpty()) {
        // A password left in the file: it moves to the secret store, and
        // leaves the file once the store has taken it. One from a file that
        // others could write waits for the operator, and even then never
        // replaces a stored one.
        CMSecretMemory::Hold();
        secret.value = fileValue;
        secret.bKnown = true;
        secret.read = READ_NONE;
        const int no = ConnectionOf(key);
        if (IsAddressConfirmed(no)) {
            // It came with the address in the same file.
            const QString address = m_pHost->ConnectionAddress(no);
            Bind(key, address);
            m_pStore->QueueWrite(key, CMBoundSecret::Encode(address, fileValue));
        } else {
            secret.bHeld = true;
        }
        return fileValue;
    }
    const QString path = m_pHost->PathOf(key);
    m_pHost->PutFileValue(path, QString());
    if (secret.bKnown) {
        return secret.value;
    }
    secret.value.clear();
    secret.bKnown = true;
    // An empty password marked as not in the store is no password: nothing
    // to ask. Without the marker (files of older versions) the store is
    // asked.
    const QVariant inStore = m_pHost->FileValue(InStorePath(path));
    if (inStore.isValid() && !inStore.toBool()) {
        return QString();
    }
    // Empty until the store answers; nothing is written back meanwhile.
    secret.read = READ_PENDING;
    m_pStore->QueueRead(key);
    return QString();
}

void CMConnectionSecrets::Write(const QString& key, const QString& value)
{
    Secret& secret = StateOf(key);
    if (secret.read == READ_FAILED) {
        secret.read = READ_NONE;
    }
    // Every write of a setting reaches here, also unchanged ones (each edit,
    // and again at exit). Only a value the user changed goes to the store,
    // so a secret that could not be read is never overwritten or removed.
    if (secret.bKnown && secret.value == value) {
        return;
    }
    if (!value.isEmpty()) {
        CMSecretMemory::Hold();
    }
    secret.value = value;
    secret.bKnown = true;
    secret.read = READ_NONE;
    ReleaseHeld(key);
    secret.bRebind = false;
    if (value.isEmpty()) {
        secret.binding = BINDING_NONE;
        m_pStore->QueueWrite(key, QString());
        MarkInStore(key, false);
        return;
    }
    // Entered for the address the connection has now.
    const QString address = m_pHost->ConnectionAddress(ConnectionOf(key));
    Bind(key, address);
    m_pStore->QueueWrite(key, CMBoundSecret::Encode(address, value));
}

bool CMConnectionSecrets::ReadAgain(const QString& key)
{
    if (!IsSecretKey(key) || State(key).read != READ_FAILED) {
        return false;
    }
    StateOf(key).read = READ_PENDING;
    m_pStore->QueueRead(key);
    return true;
}

QMap<QString, QString> CMConnectionSecrets::TakeOutcomes(QStringList* finished)
{
    QMap<QString, QString> read;
    HandleOutcomes(m_pStore->TakeOutcomes(), &read, finished);
    return read;
}

void CMConnectionSecrets::HandleOutcomes(const QList<CMSecretStoreWorker::Outcome>& outcomes,
                                         QMap<QString, QString>* read, QStringList* finished)
{
    for (const CMSecretStoreWorker::Outcome& outcome : outcomes) {
        if (!IsSecretKey(outcome.strKey)) {
            continue;
        }
        if (outcome.bWrite) {
            HandleWrite(outcome);
        } else {
            HandleRead(outcome, read, finished);
        }
    }
}

void CMConnectionSecrets::HandleRead(const CMSecretStoreWorker::Outcome& outcome, QMap<QString, QString>* read,
                                     QStringList* finished)
{
    const QString& key = outcome.strKey;
    Secret& secret = StateOf(key);
    if (secret.read != READ_PENDING) {
        return;  // written meanwhile: the new value stands
    }
    secret.read = READ_NONE;
    if (finished != nullptr) {
        finished->append(key);
    }
    // With no store at all, an empty password not known to be in a store is
    // no password: nothing could have put one there on this machine. It
    // stays unmarked, for a store that comes later.
    if (outcome.iResult == CMSecretBackend::READ_NO_STORE &&
        !m_pHost->FileValue(InStorePath(m_pHost->PathOf(key))).toBool()) {
        // A held password stays in the file, as all do without a store.
        ReleaseHeld(key);
        m_pHost->KeepSecretsInFile();
        if (read != nullptr) {
            read->insert(key, secret.value);
        }
        return;
    }
    if (outcome.iResult == CMSecretBackend::READ_FAILED || outcome.iResult == CMSecretBackend::READ_NO_STORE) {
        // A held password stays held: what the store holds is not known.
        secret.read = READ_FAILED;
        m_pHost->KeepSecretsInFile();
        return;
    }
    QString address;
    QString password;
    const bool bound = CMBoundSecret::Decode(outcome.strValue, &address, &password);
    const int no = ConnectionOf(key);
    if (secret.bHeld) {
        // The operator confirmed a connection of an untrusted file: its
        // password is taken only where the store holds none.
        ReleaseHeld(key);
        if (password.isEmpty()) {
            secret.bRebind = false;
            BindSecret(key, m_pHost->ConnectionAddress(no), QStringLiteral("by the operator"));
            return;
        }
        if (password != secret.value) {
            LogWarn(QStringLiteral("Password of connection %1 in the untrusted settings file dropped: the one in "
                                   "the secret store stands")
                        .arg(no),
                    "void CMConnectionSecrets::HandleRead(const CMSecretStoreWorker::Outcome&, QMap<QString, "
                    "QString>*, QStringList*)",
                    LOG_INDENT);
        }
        m_pHost->PutFileValue(m_pHost->PathOf(key), QString());
        // Bound to the address confirmed, as a stored password is.
        secret.bRebind = true;
    }
    secret.value = password;
    secret.bKnown = true;
    secret.binding = BINDING_NONE;
    secret.boundTo.clear();
    secret.stored.clear();
    secret.bStored = false;
    if (!password.isEmpty()) {
        CMSecretMemory::Hold();
        secret.stored = password;
        secret.bStored = true;
        if (bound) {
            Bind(key, address);
        } else {
            secret.binding = BINDING_OLDER;
        }
    }
    MarkInStore(key, outcome.iResult == CMSecretBackend::READ_FOUND);
    if (bound && !password.isEmpty() && !IsAddressConfirmed(no) && address == m_pHost->ConnectionAddress(no)) {
        // Saved for this address by the operator, or from a file that was
        // trusted: the store, which no other user can write, keeps the
        // confirmation while a folder above the file stays open to others.
        m_Unconfirmed.remove(no);
        m_pHost->RemoveFileValue(UnconfirmedPath(no));
        LogInfo(QStringLiteral("Connection %1 confirmed: its password in the secret store was saved for [%2]")
                    .arg(no)
                    .arg(CMLogText::Escape(address, 64)),
                "void CMConnectionSecrets::HandleRead(const CMSecretStoreWorker::Outcome&, QMap<QString, QString>*, "
                "QStringList*)",
                LOG_INDENT);
    }
    if (read != nullptr) {
        read->insert(key, password);
    }
    if (secret.bRebind) {
        secret.bRebind = false;
        ConfirmAddress(ConnectionOf(key));
    }
}

void CMConnectionSecrets::HandleWrite(const CMSecretStoreWorker::Outcome& outcome)
{
    const QString& key = outcome.strKey;
    Secret& secret = StateOf(key);
    QString address;
    QString password;
    const bool bound = CMBoundSecret::Decode(outcome.strValue, &address, &password);
    if (outcome.bLate) {
        // The write was taken for failed and the password kept in the file;
        // the store took it after all. Unless a newer value was given since,
        // it now stands as if taken in time.
        if (outcome.iResult == 0 || secret.value != password ||
            (bound && secret.binding == BINDING_ADDRESS && secret.boundTo != address)) {
            return;
        }
        if (bound) {
            Bind(key, address);
        }
        if (!password.isEmpty()) {
            LogInfo(QStringLiteral("Secret store took the password of connection %1 late: it leaves the "
                                   "settings file")
                        .arg(ConnectionOf(key)),
                    "void CMConnectionSecrets::HandleWrite(const CMSecretStoreWorker::Outcome&)", LOG_INDENT);
        }
    }
    if (secret.value != password || (bound && BoundAddress(key) != address)) {
        return;  // a newer value is on its way
    }
    if (outcome.iResult != 0) {
        m_pHost->PutFileValue(m_pHost->PathOf(key), QString());
        MarkInStore(key, !password.isEmpty());
        secret.stored = password;
        secret.bStored = !password.isEmpty();
    } else {
        KeepUnwrittenSecret(key, password);
    }
}

void CMConnectionSecrets::Flush()
{
    QMap<QString, QString> unwritten;
    const QList<CMSecretStoreWorker::Outcome> outcomes = m_pStore->Flush(&unwritten);
    HandleOutcomes(outcomes, nullptr, nullptr);
    for (auto it = unwritten.cbegin(); it != unwritten.cend(); ++it) {
        QString address;
        QString password;
        CMBoundSecret::Decode(it.value(), &address, &password);
        if (IsSecretKey(it.key()) && State(it.key()).value == password) {
            KeepUnwrittenSecret(it.key(), password);
        }
    }
}

void CMConnectionSecrets::KeepUnwrittenSecret(const QString& key, const QString& value)
{
    const Secret& secret = State(key);
    if (!value.isEmpty() && secret.bStored && secret.stored == value) {
        // Only the address was not saved: the store keeps the password, and
        // the next start asks for the connection to be confirmed again.
        LogWarn(QStringLiteral("Secret store did not save the address of the password of connection %1")
                    .arg(ConnectionOf(key)),
                "void CMConnectionSecrets::KeepUnwrittenSecret(const QString&, const QString&)", LOG_INDENT);
        return;
    }
    KeepSecretInFile(key, value);
}

void CMConnectionSecrets::KeepSecretInFile(const QString& key, const QString& value)
{
    // In the file the password goes with the file's address, as without a
    // store.
    Secret& secret = StateOf(key);
    secret.binding = BINDING_NONE;
    secret.boundTo.clear();
    m_pHost->KeepSecretsInFile();
    m_pHost->PutFileValue(m_pHost->PathOf(key), value);
    MarkInStore(key, false);
}

void CMConnectionSecrets::MarkInStore(const QString& key, bool inStore)
{
    const QString path = InStorePath(m_pHost->PathOf(key));
    const QVariant now = m_pHost->FileValue(path);
    if (!now.isValid() || now.toBool() != inStore) {
        m_pHost->PutFileValue(path, inStore);
    }
}

void CMConnectionSecrets::BindSecret(const QString& key, const QString& address, const QString& how)
{
    const QString password = State(key).value;
    if (password.isEmpty()) {
        return;
    }
    Bind(key, address);
    m_pStore->QueueWrite(key, CMBoundSecret::Encode(address, password));
    LogInfo(QStringLiteral("Password of connection %1 bound to [%2] %3")
                .arg(ConnectionOf(key))
                .arg(CMLogText::Escape(address, 64), how),
            "void CMConnectionSecrets::BindSecret(const QString&, const QString&, const QString&)", LOG_INDENT);
}

void CMConnectionSecrets::ReleaseHeld(const QString& key)
{
    Secret& secret = StateOf(key);
    if (!secret.bHeld) {
        return;
    }
    secret.bHeld = false;
    const int no = ConnectionOf(key);
    if (IsAddressConfirmed(no)) {
        // Confirmed while the password was held: the mark goes now.
        m_pHost->RemoveFileValue(UnconfirmedPath(no));
    }
}

void CMConnectionSecrets::ConfirmAddress(int no)
{
    const QString key = KeyOf(no);
    if (key.isEmpty()) {
        return;
    }
    Secret& secret = StateOf(key);
    const QString address = m_pHost->ConnectionAddress(no);
    const QString how = QStringLiteral("by the operator");
    if (m_Unconfirmed.remove(no)) {
        LogInfo(QStringLiteral("Connection %1 confirmed by the operator").arg(no),
                "void CMConnectionSecrets::ConfirmAddress(int)", LOG_INDENT);
        if (secret.bHeld) {
            // The store is read first: a password saved there is not
            // replaced by the file's. Until it answers, the file keeps its
            // mark, so that a later start does not take the file's password
            // for a confirmed one.
            secret.read = READ_PENDING;
            m_pStore->QueueRead(key);
            return;
        }
        m_pHost->RemoveFileValue(UnconfirmedPath(no));
    }
    if (secret.read != READ_NONE) {
        // Bound once the store has given the password.
        secret.bRebind = true;
        return;
    }
    if (secret.binding == BINDING_OLDER || (secret.binding == BINDING_ADDRESS && secret.boundTo != address)) {
        BindSecret(key, address, how);
    }
}

bool CMConnectionSecrets::PasswordMayGoTo(int no, const QString& address, QString* savedFor)
{
    savedFor->clear();
    const QString key = KeyOf(no);
    if (key.isEmpty()) {
        return true;
    }
    const Secret& secret = State(key);
    if (secret.binding == BINDING_OLDER) {
        if (!IsAddressConfirmed(no)) {
            return false;
        }
        BindSecret(key, address, QStringLiteral("at its first use (saved by an older version)"));
        return true;
    }
    if (secret.binding != BINDING_ADDRESS || secret.boundTo == address) {
        return true;
    }
    *savedFor = secret.boundTo;
    return false;
}

QString CMConnectionSecrets::PasswordSavedElsewhere(int no) const
{
    const Secret& secret = State(KeyOf(no));
    if (secret.binding != BINDING_ADDRESS || secret.boundTo == m_pHost->ConnectionAddress(no)) {
        return QString();
    }
    return secret.boundTo;
}
