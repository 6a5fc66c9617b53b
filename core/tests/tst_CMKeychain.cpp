/*
 * Checks that connection passwords are saved to the Secret Service rather than the settings file,
 * and are read back from it. Each helper job runs on a store of its own and is flushed with a
 * timeout, as the exit waits for pending jobs, so its result is final on return. Status managers
 * live inside scopes so that SaveData and destruction are complete before the file or the store is
 * inspected. Values loaded by InitData arrive later, hence the polling comparisons.
 */
#include "core/CMLog.h"
#include "core/CMSecretBackend.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

// Passwords in the platform's secret store, with a real Secret Service
// (gnome-keyring in a private session bus, started by the test wrapper).
class TestCMKeychain : public QObject
{
    Q_OBJECT

private:
    static QString IniPath()
    {
        // This is the file the status manager writes, under the application data location, so
        // slots can read it and delete it.
        return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting/KXM9Viewer.ini";
    }
    static QString IniValue(const QString& key) { return QSettings(IniPath(), QSettings::IniFormat).value(key).toString(); }
    // One job on a store of its own, waited for as the exit does.
    static CMSecretStoreWorker::Outcome RunJob(const QString& key, const QString* write)
    {
        CMSecretStore store("KXM9Viewer");
        if (write != nullptr) {
            store.QueueWrite(key, *write);
        } else {
            store.QueueRead(key);
        }
        QMap<QString, QString> unwritten;
        // Waits up to twice the store's own timeout. Jobs left unwritten are handed back in the
        // map, which is ignored here.
        const QList<CMSecretStoreWorker::Outcome> outcomes = store.Flush(&unwritten, 2 * CMSecretStore::TIMEOUT_MSEC);
        // Getting no outcome at all becomes a result of -1, which neither helper counts as
        // success.
        return outcomes.isEmpty() ? CMSecretStoreWorker::Outcome{write != nullptr, key, QString(), -1}
                                  : outcomes.last();
    }
    static bool StoreRead(const QString& key, QString* value)
    {
        const CMSecretStoreWorker::Outcome outcome = RunJob(key, nullptr);
        *value = outcome.strValue;
        // A missing entry still counts as an answer from the store; the value is then empty, as
        // the last slot expects.
        return outcome.iResult == CMSecretBackend::READ_FOUND || outcome.iResult == CMSecretBackend::READ_MISSING;
    }
    // Success is a result of exactly 1.
    static bool StoreWrite(const QString& key, const QString& value) { return RunJob(key, &value).iResult == 1; }

private slots:
    void initTestCase()
    {
        // The variable is set only by the wrapper that starts a private keyring. The probe read
        // then shows that the service answers before any slot relies on it.
        QVERIFY2(qEnvironmentVariableIsSet("KX_SECRET_STORE_EXPECTED"), "run through testsupport/with-keyring.sh");
        QString probe;
        QVERIFY2(StoreRead("availability-probe", &probe), "the Secret Service did not answer");
    }

    void passwordGoesToSecretStore()
    {
        const QString secret = QStringLiteral("Kx!pw-one");
        {
            std::unique_ptr<CMStatusManager> status(new CMStatusManager());
            status->InitData();
            status->SetValue(STATUS_CONNECTION1_PASSWORD, secret, false);
            status->SaveData();
            // False here shows the secret went to the store rather than to the file fallback.
            QVERIFY(!status->AplSetting()->SecretsInIniFile());
        }
        QVERIFY(QSettings(IniPath(), QSettings::IniFormat).contains("ConnectSetting/Connection1Password"));
        QCOMPARE(IniValue("ConnectSetting/Connection1Password"), QString());
        QString stored;
        QVERIFY(StoreRead(STATUS_CONNECTION1_PASSWORD, &stored));
        QCOMPARE(stored, "kxm9viewer-address:127.0.0.1\n" + secret);

        std::unique_ptr<CMStatusManager> again(new CMStatusManager());
        again->InitData();
        // Loading from the store is asynchronous, so the value is polled until it arrives. The log
        // must hold neither the password nor the no-store warning.
        QTRY_COMPARE_WITH_TIMEOUT(again->GetValue(STATUS_CONNECTION1_PASSWORD).toString(), secret, KX_AWAIT_MSEC);
        QVERIFY(!KxLogText().contains(secret));
        QVERIFY(!KxLogText().contains("No secret store answers"));
    }

    void plainPasswordInOldFileIsMoved()
    {
        const QString secret = QStringLiteral("old-plain9");
        // An older settings file kept the password as plain text under the connection key.
        QDir().mkpath(QFileInfo(IniPath()).absolutePath());
        {
            QSettings ini(IniPath(), QSettings::IniFormat);
            ini.setValue("ConnectSetting/Connection3Password", secret);
        }
        {
            std::unique_ptr<CMStatusManager> status(new CMStatusManager());
            status->InitData();
            // InitData reads the plain value at once. SaveData then moves it to the store and
            // blanks it in the file.
            QCOMPARE(status->GetValue(STATUS_CONNECTION3_PASSWORD).toString(), secret);
            status->SaveData();
        }
        QCOMPARE(IniValue("ConnectSetting/Connection3Password"), QString());
        QString stored;
        QVERIFY(StoreRead(STATUS_CONNECTION3_PASSWORD, &stored));
        QCOMPARE(stored, "kxm9viewer-address:127.0.0.3\n" + secret);
    }

    // An entry of an older version, the bare password, is read as it is
    // and saved again with the address at its first use; one saved for
    // another address is not given to this one.
    void olderEntryIsBoundAndKept()
    {
        // A bare value with no address line, as an older version saved it.
        QVERIFY(StoreWrite(STATUS_CONNECTION2_PASSWORD, "older-pw"));
        // Settings of that version: nothing says where the password is.
        QFile::remove(IniPath());
        {
            std::unique_ptr<CMStatusManager> status(new CMStatusManager());
            status->InitData();
            QTRY_COMPARE_WITH_TIMEOUT(status->GetValue(STATUS_CONNECTION2_PASSWORD).toString(), QString("older-pw"), KX_AWAIT_MSEC);
            QString savedFor;
            // With nothing recording an earlier address, the password may go to the current one.
            // SaveData then rewrites the entry bound to it.
            QVERIFY(status->AplSetting()->PasswordMayGoTo(2, "127.0.0.2", &savedFor));
            status->SaveData();
        }
        QString stored;
        QVERIFY(StoreRead(STATUS_CONNECTION2_PASSWORD, &stored));
        QCOMPARE(stored, QString("kxm9viewer-address:127.0.0.2\nolder-pw"));

        std::unique_ptr<CMStatusManager> again(new CMStatusManager());
        again->InitData();
        // Changing the address does not hide the value. PasswordMayGoTo now refuses, though, and
        // reports the address the password was saved for.
        again->SetValue(STATUS_CONNECTION2_IP_ADDRESS, "127.0.0.5", false);
        QTRY_COMPARE_WITH_TIMEOUT(again->GetValue(STATUS_CONNECTION2_PASSWORD).toString(), QString("older-pw"), KX_AWAIT_MSEC);
        QString savedFor;
        QVERIFY(!again->AplSetting()->PasswordMayGoTo(2, "127.0.0.5", &savedFor));
        QCOMPARE(savedFor, QString("127.0.0.2"));
    }

    void emptyPasswordRemovesEntry()
    {
        QVERIFY(StoreWrite(STATUS_CONNECTION2_PASSWORD, "temp"));
        // Writing an empty password deletes the entry. The read then reports it missing, which
        // still counts as success, and clears the value.
        QVERIFY(StoreWrite(STATUS_CONNECTION2_PASSWORD, QString()));
        QString stored = "x";
        QVERIFY(StoreRead(STATUS_CONNECTION2_PASSWORD, &stored));
        QCOMPARE(stored, QString());
    }
};

KX_TEST_GUILESS_MAIN(TestCMKeychain)
#include "tst_CMKeychain.moc"
