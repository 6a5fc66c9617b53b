// The connection passwords against a secret store of the test's own and a
// settings file held in memory: where a password may go, what the store and
// the file hold after the operator's act or the store's late answer.
#include "core/CMConnectionSecrets.h"
#include "core/CMLog.h"
#include "core/CMSecretMemory.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QFile>

#include <sys/prctl.h>

namespace
{
const QString ADDRESS = QStringLiteral("127.0.0.8");
const QString OTHER_ADDRESS = QStringLiteral("127.0.0.9");
const QString PASSWORD_PATH = QStringLiteral("ConnectSetting/") + STATUS_CONNECTION1_PASSWORD;
const QString IN_STORE_PATH = PASSWORD_PATH + QStringLiteral("InStore");

// A store entry as written by hand.
QString Bound(const QString& address, const QString& password)
{
    return "kxm9viewer-address:" + address + "\n" + password;
}

// The settings file, in memory.
class FileInMemory : public CMConnectionSecrets::Host
{
public:
    QVariant FileValue(const QString& path) const override { return values.value(path); }
    void PutFileValue(const QString& path, const QVariant& value) override { values.insert(path, value); }
    void RemoveFileValue(const QString& path) override { values.remove(path); }
    QString PathOf(const QString& key) const override { return QStringLiteral("ConnectSetting/") + key; }
    QString ConnectionAddress(int no) const override { return addresses.value(no); }
    void KeepSecretsInFile() override { bKeptInFile = true; }

    QMap<QString, QVariant> values;
    QMap<int, QString> addresses;
    bool bKeptInFile = false;
};
}

class TestCMConnectionSecrets : public QObject
{
    Q_OBJECT

private:
    enum Act
    {
        NOTHING,
        CONFIRM,        // the operator confirms connection 1
        TAKEN_LATE,     // a password typed; the store takes it after its wait
        REFUSED_LATE,   // a password typed; the store refuses it after its wait
    };

    KxFakeSecretState m_Store;

    QString StoreEntry()
    {
        QMutexLocker lock(&m_Store.mutex);
        return m_Store.entries.value(STATUS_CONNECTION1_PASSWORD);
    }

    QStringList StoreWrites()
    {
        QMutexLocker lock(&m_Store.mutex);
        return m_Store.writes;
    }

    void SetMode(KxFakeSecretState::Mode mode)
    {
        QMutexLocker lock(&m_Store.mutex);
        m_Store.mode = mode;
    }

private slots:
    void cleanupTestCase() { CMSecretStore::SetBackendFactory(nullptr); }

    // Once it holds a password the process leaves no core file and cannot
    // be attached to, whichever way the password came. Each row starts from
    // a dumpable process that holds none.
    void noCoreOnceAPasswordIsHeld_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("typed") << "typed";
        QTest::newRow("read from the secret store") << "store";
        QTest::newRow("left in the settings file") << "file";
    }
    void noCoreOnceAPasswordIsHeld()
    {
        QFETCH(QString, way);
        CMSecretMemory::ForgetHeld();
        QCOMPARE(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
        {
            QMutexLocker lock(&m_Store.mutex);
            m_Store.mode = KxFakeSecretState::ANSWER;
            m_Store.entries.clear();
            m_Store.writes.clear();
            m_Store.entries.insert(STATUS_CONNECTION1_PASSWORD, Bound(ADDRESS, "Zecret"));
        }
        CMSecretStore::SetBackendFactory([this](const QString&) { return new KxFakeSecretBackend(&m_Store); },
                                         KX_AWAIT_MSEC);
        FileInMemory file;
        file.addresses = {{1, ADDRESS}};
        CMConnectionSecrets secrets(&file, QStringLiteral("KXM9ViewerTest"));
        connect(secrets.Store(), &CMSecretStore::OutcomesReady, this, [&secrets]() { secrets.TakeOutcomes(nullptr); });
        secrets.Begin(QString());
        if (way == "typed") {
            secrets.Write(STATUS_CONNECTION1_PASSWORD, QString());
            QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
            secrets.Write(STATUS_CONNECTION1_PASSWORD, QStringLiteral("Zecret 2"));
            // The store's write is done before the next row clears it.
            QTRY_COMPARE_WITH_TIMEOUT(StoreEntry(), Bound(ADDRESS, "Zecret 2"), KX_AWAIT_MSEC);
        } else if (way == "store") {
            secrets.Read(STATUS_CONNECTION1_PASSWORD, QString());
            QTRY_VERIFY_WITH_TIMEOUT(!secrets.IsPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
            QVERIFY(!secrets.IsReadFailed(STATUS_CONNECTION1_PASSWORD));
        } else {
            secrets.Read(STATUS_CONNECTION1_PASSWORD, QStringLiteral("Zecret 3"));
            QTRY_COMPARE_WITH_TIMEOUT(StoreEntry(), Bound(ADDRESS, "Zecret 3"), KX_AWAIT_MSEC);
        }
        QVERIFY2(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0,
                 qPrintable(QStringLiteral("a process holding a password (%1) can leave a core file").arg(way)));
        secrets.Flush();
    }

    void wherePasswordsGo_data()
    {
        QTest::addColumn<QString>("stored");        // the store's entry at start, empty for none
        QTest::addColumn<QString>("inFile");        // the password the file holds
        QTest::addColumn<bool>("trusted");          // the file was trusted at start
        QTest::addColumn<int>("act");
        QTest::addColumn<bool>("confirmed");       // connection 1 is confirmed once the store has answered
        QTest::addColumn<bool>("goesBefore");       // the log-in may go to ADDRESS before the act
        QTest::addColumn<QString>("savedFor");      // the address named in a refusal
        QTest::addColumn<bool>("goesAfter");        // and after it
        QTest::addColumn<QString>("storedAfter");   // the store's entry at the end
        QTest::addColumn<QString>("inFileAfter");   // the file's password at the end
        QTest::addColumn<QString>("logged");        // a line the act logs
        QTest::addColumn<QString>("stands");        // the password the store's answers give, empty for none

        const QString pw = QStringLiteral("Zecret");
        QTest::newRow("saved for this address") << Bound(ADDRESS, pw) << "" << true << int(NOTHING) << true << true << ""
                                                << true << Bound(ADDRESS, pw) << "" << "" << pw;
        QTest::newRow("address changed in the file")
            << Bound(OTHER_ADDRESS, pw) << "" << true << int(NOTHING) << true << false << OTHER_ADDRESS << false
            << Bound(OTHER_ADDRESS, pw) << "" << "" << pw;
        QTest::newRow("address changed, operator confirms")
            << Bound(OTHER_ADDRESS, pw) << "" << true << int(CONFIRM) << true << false << OTHER_ADDRESS << true
            << Bound(ADDRESS, pw) << "" << "Password of connection 1 bound to [" + ADDRESS + "] by the operator" << pw;
        QTest::newRow("older unbound entry, bound at its first use")
            << pw << "" << true << int(NOTHING) << true << true << "" << true << Bound(ADDRESS, pw) << ""
            << "Password of connection 1 bound to [" + ADDRESS + "] at its first use (saved by an older version)" << pw;
        QTest::newRow("older unbound entry, untrusted file")
            << pw << "" << false << int(NOTHING) << false << false << "" << false << pw << "" << "" << pw;
        QTest::newRow("older unbound entry, untrusted file, operator confirms")
            << pw << "" << false << int(CONFIRM) << false << false << "" << true << Bound(ADDRESS, pw) << ""
            << "Connection 1 confirmed by the operator" << pw;
        QTest::newRow("untrusted file, password planted in it")
            << Bound(ADDRESS, pw) << "planted" << false << int(NOTHING) << false << true << "" << true << Bound(ADDRESS, pw)
            << "planted" << "" << "";
        // A password planted in an untrusted file never replaces a stored
        // one, also once the operator confirms the address beside it.
        const QString dropped = QStringLiteral("WARN  - Password of connection 1 in the untrusted settings file "
                                               "dropped: the one in the secret store stands");
        QTest::newRow("untrusted file, planted password confirmed")
            << Bound(ADDRESS, pw) << "planted" << false << int(CONFIRM) << false << true << "" << true
            << Bound(ADDRESS, pw) << "" << dropped << pw;
        QTest::newRow("untrusted file, planted password confirmed, stored for another address")
            << Bound(OTHER_ADDRESS, pw) << "planted" << false << int(CONFIRM) << false << true << "" << true
            << Bound(ADDRESS, pw) << "" << dropped << pw;
        QTest::newRow("untrusted file, planted password confirmed, older unbound entry")
            << pw << "planted" << false << int(CONFIRM) << false << true << "" << true << Bound(ADDRESS, pw) << ""
            << dropped << pw;
        QTest::newRow("untrusted file, the stored password in it, confirmed")
            << Bound(ADDRESS, pw) << pw << false << int(CONFIRM) << false << true << "" << true << Bound(ADDRESS, pw)
            << "" << "Connection 1 confirmed by the operator" << pw;
        QTest::newRow("untrusted file, its password confirmed, nothing stored")
            << "" << "planted" << false << int(CONFIRM) << false << true << "" << true << Bound(ADDRESS, "planted")
            << "" << "Password of connection 1 bound to [" + ADDRESS + "] by the operator" << "";
        QTest::newRow("password in a trusted file moves to the store")
            << "" << pw << true << int(NOTHING) << true << true << "" << true << Bound(ADDRESS, pw) << "" << "" << "";
        QTest::newRow("untrusted file, confirmation kept in the store")
            << Bound(ADDRESS, pw) << "" << false << int(NOTHING) << true << true << "" << true << Bound(ADDRESS, pw)
            << "" << "Connection 1 confirmed: its password in the secret store was saved for [" + ADDRESS + "]" << pw;
        QTest::newRow("untrusted file, stored for another address")
            << Bound(OTHER_ADDRESS, pw) << "" << false << int(NOTHING) << false << false << OTHER_ADDRESS << false
            << Bound(OTHER_ADDRESS, pw) << "" << "" << pw;
        QTest::newRow("late answer: taken") << "" << "" << true << int(TAKEN_LATE) << true << true << "" << true
                                            << Bound(ADDRESS, "typed") << ""
                                            << "Secret store took the password of connection 1 late" << "";
        QTest::newRow("late answer: refused")
            << "" << "" << true << int(REFUSED_LATE) << true << true << "" << true << "" << "typed" << "" << "";
    }

    void wherePasswordsGo()
    {
        QFETCH(QString, stored);
        QFETCH(QString, inFile);
        QFETCH(bool, trusted);
        QFETCH(int, act);
        QFETCH(bool, confirmed);
        QFETCH(bool, goesBefore);
        QFETCH(QString, savedFor);
        QFETCH(bool, goesAfter);
        QFETCH(QString, storedAfter);
        QFETCH(QString, inFileAfter);
        QFETCH(QString, logged);
        QFETCH(QString, stands);
        const bool late = act == TAKEN_LATE || act == REFUSED_LATE;
        {
            QMutexLocker lock(&m_Store.mutex);
            m_Store.mode = KxFakeSecretState::ANSWER;
            m_Store.entries.clear();
            m_Store.writes.clear();
            m_Store.heldWrites.clear();
            if (!stored.isEmpty()) {
                m_Store.entries.insert(STATUS_CONNECTION1_PASSWORD, stored);
            }
        }
        // A late answer is one after the store's wait: a short wait there.
        CMSecretStore::SetBackendFactory([this](const QString&) { return new KxFakeSecretBackend(&m_Store); },
                                         late ? 300 : KX_AWAIT_MSEC);
        FileInMemory file;
        file.addresses = {{1, ADDRESS}, {2, "127.0.0.2"}, {3, "127.0.0.3"}};
        file.values.insert(PASSWORD_PATH, inFile);
        if (stored.isEmpty() && inFile.isEmpty()) {
            file.values.insert(IN_STORE_PATH, false);
        }
        const qint64 logStart = QFile(LogFilePath()).size();
        CMConnectionSecrets secrets(&file, QStringLiteral("KXM9ViewerTest"));
        QMap<QString, QString> given;  // what the status store would take from the answers
        connect(secrets.Store(), &CMSecretStore::OutcomesReady, this,
                [&secrets, &given]() { given.insert(secrets.TakeOutcomes(nullptr)); });
        secrets.Begin(trusted ? QString() : QStringLiteral("the folder's group (gid 100) can write to it"));
        QCOMPARE(secrets.IsAddressConfirmed(1), trusted);
        QCOMPARE(file.values.value(CMConnectionSecrets::UnconfirmedPath(1)).toBool(), !trusted);

        secrets.Read(STATUS_CONNECTION1_PASSWORD, inFile);
        QTRY_VERIFY_WITH_TIMEOUT(!secrets.IsPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
        QVERIFY2(secrets.IsAddressConfirmed(1) == confirmed,
                 confirmed ? "the connection stayed unconfirmed" : "the connection counts as confirmed");
        QVERIFY2(secrets.IsAddressConfirmed(2) == trusted, "what confirmed connection 1 confirmed connection 2");
        QCOMPARE(file.values.value(CMConnectionSecrets::UnconfirmedPath(1)).toBool(), !confirmed);
        QString refusedFor = QStringLiteral("x");
        QVERIFY2(secrets.PasswordMayGoTo(1, ADDRESS, &refusedFor) == goesBefore,
                 goesBefore ? "the password was refused its own address" : "the password went where it may not");
        QCOMPARE(refusedFor, savedFor);

        switch (act) {
        case CONFIRM:
            secrets.ConfirmAddress(1);
            QVERIFY(secrets.IsAddressConfirmed(1));
            // A password of the file's own keeps the mark until the store
            // has answered (checked below).
            if (inFile.isEmpty()) {
                QVERIFY(!file.values.contains(CMConnectionSecrets::UnconfirmedPath(1)));
            }
            break;
        case TAKEN_LATE:
        case REFUSED_LATE:
            SetMode(KxFakeSecretState::HOLD_WRITES);
            secrets.Write(STATUS_CONNECTION1_PASSWORD, QStringLiteral("typed"));
            // Taken for failed after the wait: the password goes to the file.
            QTRY_COMPARE_WITH_TIMEOUT(file.values.value(PASSWORD_PATH).toString(), QString("typed"), KX_AWAIT_MSEC);
            QVERIFY(file.bKeptInFile);
            SetMode(KxFakeSecretState::ANSWER);
            KxAnswerHeldWrites(&m_Store, act == TAKEN_LATE);
            QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(logStart).contains("Secret store answers again"), KX_AWAIT_MSEC);
            break;
        default:
            break;
        }
        // Until the act's write has come, or a wrong one.
        QTRY_VERIFY_WITH_TIMEOUT(StoreEntry() == storedAfter || StoreEntry() != stored, KX_AWAIT_MSEC);
        const auto storeHolds = [&]() {
            return QStringLiteral("the store holds [%1], not [%2]: a password went where it may not")
                .arg(StoreEntry(), storedAfter)
                .toLocal8Bit();
        };
        QVERIFY2(StoreEntry() == storedAfter, storeHolds().constData());
        QTRY_COMPARE_WITH_TIMEOUT(file.values.value(PASSWORD_PATH).toString(), inFileAfter, KX_AWAIT_MSEC);
        if (act == CONFIRM) {
            QTRY_VERIFY_WITH_TIMEOUT(!file.values.contains(CMConnectionSecrets::UnconfirmedPath(1)), KX_AWAIT_MSEC);
        }
        QCOMPARE(secrets.PasswordMayGoTo(1, ADDRESS, &refusedFor), goesAfter);
        secrets.Flush();
        QVERIFY2(StoreEntry() == storedAfter, storeHolds().constData());
        if (storedAfter == stored) {
            QVERIFY2(StoreWrites().isEmpty(), qPrintable(StoreWrites().join(' ')));
        }
        if (!storedAfter.isEmpty() && inFileAfter.isEmpty()) {
            QCOMPARE(file.values.value(IN_STORE_PATH).toBool(), true);
        }
        QCOMPARE(given.value(STATUS_CONNECTION1_PASSWORD), stands);
        if (!logged.isEmpty()) {
            QVERIFY2(KxLogSince(logStart).contains(logged.toUtf8()), KxLogSince(logStart).constData());
        }
        if (!logged.contains("dropped")) {
            QVERIFY2(!KxLogSince(logStart).contains("dropped"), KxLogSince(logStart).constData());
        }
        QVERIFY(!KxLogSince(logStart).contains("Zecret"));
        QVERIFY(!KxLogSince(logStart).contains("planted"));
    }

    // The operator confirms a connection of an untrusted file whose password
    // was planted there, and the store cannot say what it holds (it fails,
    // or has not answered yet). The file the program writes then must not
    // pass the planted password for a confirmed one at the next start, when
    // the program's own rewrite makes the file trusted.
    void plantedPasswordUnresolvedAcrossStarts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("store read fails") << int(KxFakeSecretState::FAIL_READS);
        QTest::newRow("store has not answered") << int(KxFakeSecretState::HOLD_READS);
    }
    void plantedPasswordUnresolvedAcrossStarts()
    {
        QFETCH(int, mode);
        const QString stored = Bound(ADDRESS, QStringLiteral("Zecret"));
        {
            QMutexLocker lock(&m_Store.mutex);
            m_Store.mode = KxFakeSecretState::ANSWER;
            m_Store.entries.clear();
            m_Store.writes.clear();
            m_Store.entries.insert(STATUS_CONNECTION1_PASSWORD, stored);
        }
        CMSecretStore::SetBackendFactory([this](const QString&) { return new KxFakeSecretBackend(&m_Store); },
                                         KX_AWAIT_MSEC);
        FileInMemory file;
        file.addresses = {{1, ADDRESS}};
        file.values.insert(PASSWORD_PATH, QStringLiteral("planted"));
        {
            CMConnectionSecrets secrets(&file, QStringLiteral("KXM9ViewerTest"));
            bool answered = false;
            connect(secrets.Store(), &CMSecretStore::OutcomesReady, this, [&secrets, &answered]() {
                secrets.TakeOutcomes(nullptr);
                answered = true;
            });
            secrets.Begin(QStringLiteral("the folder's group (gid 100) can write to it"));
            secrets.Read(STATUS_CONNECTION1_PASSWORD, QStringLiteral("planted"));
            SetMode(KxFakeSecretState::Mode(mode));
            secrets.ConfirmAddress(1);
            QVERIFY(secrets.IsAddressConfirmed(1));
            if (mode == KxFakeSecretState::FAIL_READS) {
                QTRY_VERIFY_WITH_TIMEOUT(answered, KX_AWAIT_MSEC);
                QVERIFY(secrets.IsReadFailed(STATUS_CONNECTION1_PASSWORD));
            } else {
                QVERIFY(secrets.IsPending(STATUS_CONNECTION1_PASSWORD));
            }
            // The exit: the store is waited for a bounded time.
            secrets.Flush();
            QVERIFY(secrets.IsPending(STATUS_CONNECTION1_PASSWORD) || mode == KxFakeSecretState::FAIL_READS);
            // The answer comes after the run has given up on it: nothing
            // takes it any more, and the store's thread ends.
            SetMode(KxFakeSecretState::ANSWER);
            KxAnswerHeldReads(&m_Store);
        }
        // The next start, over the file as the program left it, now trusted.
        CMConnectionSecrets next(&file, QStringLiteral("KXM9ViewerTest"));
        connect(next.Store(), &CMSecretStore::OutcomesReady, this, [&next]() { next.TakeOutcomes(nullptr); });
        next.Begin(QString());
        next.Read(STATUS_CONNECTION1_PASSWORD, file.values.value(PASSWORD_PATH).toString());
        QVERIFY2(!next.IsAddressConfirmed(1),
                 "a connection whose planted password the store never settled counts as confirmed at the next start");
        next.Flush();
        QVERIFY2(StoreEntry() == stored,
                 qPrintable(QStringLiteral("the password planted in an untrusted file replaced the stored one at "
                                           "the next start: the store holds [%1]")
                                .arg(StoreEntry())));
    }
};

KX_TEST_GUILESS_MAIN(TestCMConnectionSecrets)
#include "tst_CMConnectionSecrets.moc"
