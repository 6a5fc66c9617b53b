#include "core/CMLog.h"
#include "core/CMSecretBackend.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

// The status store's passwords against a secret store of the test's own:
// one that fails reads, one that never answers, one that is slow to write.
class TestCMSecretStore : public QObject
{
    Q_OBJECT

private:
    static QString SettingDir()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting";
    }
    static QString IniPath() { return SettingDir() + "/KXM9Viewer.ini"; }
    static QString IniValue(const QString& key)
    {
        return QSettings(IniPath(), QSettings::IniFormat).value(key).toString();
    }

    void UseStore(int timeoutMsec)
    {
        CMSecretStore::SetBackendFactory([this](const QString&) { return new KxFakeSecretBackend(&m_State); },
                                         timeoutMsec);
    }

    // A store entry as written by hand: the address it was saved for, a
    // line break, the password.
    static QString Bound(const QString& address, const QString& password)
    {
        return "kxm9viewer-address:" + address + "\n" + password;
    }

    // The settings file as the user left it, with connection 1 at address.
    static void WriteAddress(const QString& address, const QString& password = QString())
    {
        QDir().mkpath(SettingDir());
        QFile ini(IniPath());
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[ConnectSetting]\nConnection1IPAddress=" + address.toUtf8() + "\nConnection1Password=" +
                  password.toUtf8() + "\n");
    }

    static std::unique_ptr<CMStatusManager> StartStore()
    {
        std::unique_ptr<CMStatusManager> store(new CMStatusManager());
        store->InitData();
        return store;
    }

    // Counts every event that reaches the application while it is armed.
    class EventWatch : public QObject
    {
    public:
        bool eventFilter(QObject*, QEvent*) override
        {
            ++count;
            return false;
        }
        int count = 0;
    };

    KxFakeSecretState m_State;
    QSemaphore m_HeldWrites;  // outlives a worker still inside a held write

private slots:
    void init()
    {
        QDir(SettingDir()).removeRecursively();
        QMutexLocker lock(&m_State.mutex);
        m_State.mode = KxFakeSecretState::ANSWER;
        m_State.entries.clear();
        m_State.writes.clear();
        m_State.reads = 0;
        m_State.pReadGate = nullptr;
        m_State.pWriteGate = nullptr;
        m_State.pHolder = nullptr;
        m_State.held.clear();
        m_State.heldWrites.clear();
    }

    void cleanupTestCase() { CMSecretStore::SetBackendFactory(nullptr); }

    void storedPasswordIsReadAfterStart()
    {
        UseStore(KX_AWAIT_MSEC);
        m_State.entries.insert(STATUS_CONNECTION2_PASSWORD, "from-store");
        auto store = StartStore();
        QSignalSpy finished(store.get(), &CMStatusManager::SecretReadFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, KX_AWAIT_MSEC);
        QVERIFY(!store->IsSecretPending(STATUS_CONNECTION2_PASSWORD));
        QCOMPARE(store->GetValue(STATUS_CONNECTION2_PASSWORD).toString(), QString("from-store"));
        store->SaveData();
        // Read values are not written back.
        QVERIFY(m_State.writes.isEmpty());
        QVERIFY(QSettings(IniPath(), QSettings::IniFormat).contains("ConnectSetting/Connection2Password"));
        QCOMPARE(IniValue("ConnectSetting/Connection2Password"), QString());
    }

    // A read that fails takes the password as empty for this run; the
    // stored one must survive the exit's write of every setting.
    void failedReadNeverDeletesThePassword()
    {
        UseStore(KX_AWAIT_MSEC);
        m_State.entries.insert(STATUS_CONNECTION1_PASSWORD, "keep-me");
        m_State.mode = KxFakeSecretState::FAIL_READS;
        {
            auto store = StartStore();
            QSignalSpy finished(store.get(), &CMStatusManager::SecretReadFinished);
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, KX_AWAIT_MSEC);
            QCOMPARE(store->GetValue(STATUS_CONNECTION1_PASSWORD).toString(), QString());
            store->SetValue(STATUS_CONNECTION1_PASSWORD, QString(), false);  // as the exit does
            store->SaveData();
        }
        QVERIFY2(m_State.writes.isEmpty(), qPrintable(m_State.writes.join(' ')));
        QCOMPARE(m_State.entries.value(STATUS_CONNECTION1_PASSWORD), QString("keep-me"));
        QCOMPARE(IniValue("ConnectSetting/Connection1Password"), QString());

        m_State.mode = KxFakeSecretState::ANSWER;
        auto again = StartStore();
        QTRY_COMPARE_WITH_TIMEOUT(again->GetValue(STATUS_CONNECTION1_PASSWORD).toString(), QString("keep-me"), KX_AWAIT_MSEC);
    }

    void changedPasswordIsWrittenAndEmptiedOneRemoved()
    {
        UseStore(KX_AWAIT_MSEC);
        m_State.entries.insert(STATUS_CONNECTION3_PASSWORD, "old");
        {
            auto store = StartStore();
            QTRY_VERIFY_WITH_TIMEOUT(!store->IsSecretPending(STATUS_CONNECTION3_PASSWORD), KX_AWAIT_MSEC);
            store->SetValue(STATUS_CONNECTION3_PASSWORD, "new", false);
            store->SetValue(STATUS_CONNECTION1_PASSWORD, "one", false);
            store->SetValue(STATUS_CONNECTION1_PASSWORD, QString(), false);
            store->SaveData();
        }
        QCOMPARE(m_State.entries.value(STATUS_CONNECTION3_PASSWORD), Bound("127.0.0.3", "new"));
        QVERIFY(!m_State.entries.contains(STATUS_CONNECTION1_PASSWORD));
        QCOMPARE(IniValue("ConnectSetting/Connection3Password"), QString());
    }

    // The user's value wins over a read that answers after it.
    void writeBeforeReadAnswersWins()
    {
        UseStore(KX_AWAIT_MSEC);
        m_State.entries.insert(STATUS_CONNECTION1_PASSWORD, "stale");
        auto store = StartStore();
        QSignalSpy finished(store.get(), &CMStatusManager::SecretReadFinished);
        store->SetValue(STATUS_CONNECTION1_PASSWORD, "typed", false);
        QVERIFY(!store->IsSecretPending(STATUS_CONNECTION1_PASSWORD));
        QTRY_COMPARE_WITH_TIMEOUT(m_State.entries.value(STATUS_CONNECTION1_PASSWORD), Bound("127.0.0.1", "typed"), KX_AWAIT_MSEC);
        // The other two are read after this one: once their answers are
        // handled, the stale answer has been too.
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 2, KX_AWAIT_MSEC);
        QCOMPARE(store->GetValue(STATUS_CONNECTION1_PASSWORD).toString(), QString("typed"));
    }

    // Keystrokes queue writes: the store gets the first one and then only
    // the last value, and everything is written by the exit.
    void writesKeepTheLastValuePerKey()
    {
        UseStore(KX_AWAIT_MSEC);
        QSemaphore gate;
        m_State.pWriteGate = &gate;
        auto store = StartStore();
        QTRY_VERIFY_WITH_TIMEOUT(!store->IsSecretPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
        for (const QString& text : QStringList{"a", "ab", "abc", "abcd"}) {
            store->SetValue(STATUS_CONNECTION1_PASSWORD, text, false);
        }
        store->SetValue(STATUS_CONNECTION2_PASSWORD, "x", false);
        gate.release(100);
        store->SaveData();
        QCOMPARE(m_State.entries.value(STATUS_CONNECTION1_PASSWORD), Bound("127.0.0.1", "abcd"));
        QCOMPARE(m_State.entries.value(STATUS_CONNECTION2_PASSWORD), Bound("127.0.0.2", "x"));
        QVERIFY2(m_State.writes.size() <= 3, qPrintable(m_State.writes.join(' ')));
        QCOMPARE(m_State.writes.last().section('=', 0, 0), QString(STATUS_CONNECTION2_PASSWORD));
        QVERIFY(m_State.writes.contains(QString(STATUS_CONNECTION1_PASSWORD) + "=" + Bound("127.0.0.1", "abcd")));
        QCOMPARE(IniValue("ConnectSetting/Connection1Password"), QString());
    }

    // A store that never answers: start-up and every write return at once
    // without running any event inside, and the exit falls back to the
    // settings file without waiting for the store again.
    void storeThatNeverAnswers()
    {
        // Any wait for the store would last until its time-out, which logs
        // before the wait ends: no such line may come before the store's
        // own first time-out.
        UseStore(10000);
        m_State.mode = KxFakeSecretState::NEVER_ANSWER;
        const qint64 offset = QFile(LogFilePath()).size();
        auto store = StartStore();
        QVERIFY(!KxLogSince(offset).contains("timed out"));
        QVERIFY(store->IsSecretPending(STATUS_CONNECTION1_PASSWORD));

        bool timerRan = false;
        QTimer::singleShot(0, this, [&timerRan]() { timerRan = true; });
        EventWatch watch;
        QCoreApplication::instance()->installEventFilter(&watch);
        for (const QString& text : QStringList{"p", "pw", "pw!"}) {
            store->SetValue(STATUS_CONNECTION1_PASSWORD, text, false);
        }
        QCoreApplication::instance()->removeEventFilter(&watch);
        QVERIFY(!KxLogSince(offset).contains("timed out"));
        QVERIFY(!timerRan);
        QCOMPARE(watch.count, 0);
        QTRY_VERIFY_WITH_TIMEOUT(timerRan, KX_AWAIT_MSEC);

        QTRY_VERIFY_WITH_TIMEOUT(!store->IsSecretPending(STATUS_CONNECTION2_PASSWORD), KX_AWAIT_MSEC);
        // The first time-out ended every wait for this run: a write tried
        // at the exit would time out (and log it) before the exit goes on.
        const qint64 beforeExit = QFile(LogFilePath()).size();
        store->SaveData();
        QVERIFY(!KxLogSince(beforeExit).contains("timed out"));
        QCOMPARE(IniValue("ConnectSetting/Connection1Password"), QString("pw!"));
        QCOMPARE(int(QFile::permissions(IniPath())) & 0x0077, 0);
        QVERIFY(KxLogText().contains("timed out"));
        QVERIFY(!KxLogText().contains("pw!"));
    }

    // A read that timed out is not final: asked again, it fails while the
    // store still holds the first one (without a second job piling up in
    // the store), and reads the password once the store has answered.
    void storeSlowOnce()
    {
        UseStore(300);
        m_State.mode = KxFakeSecretState::HOLD_READS;
        m_State.entries.insert(STATUS_CONNECTION2_PASSWORD, "late");
        auto store = StartStore();
        QTRY_VERIFY_WITH_TIMEOUT(store->IsSecretReadFailed(STATUS_CONNECTION2_PASSWORD), KX_AWAIT_MSEC);
        QVERIFY(store->IsSecretReadFailed(STATUS_CONNECTION1_PASSWORD));

        QSignalSpy finished(store.get(), &CMStatusManager::SecretReadFinished);
        QVERIFY(store->ReadSecretAgain(STATUS_CONNECTION2_PASSWORD));
        QVERIFY(!store->ReadSecretAgain(STATUS_CONNECTION2_PASSWORD));  // one read at a time
        QVERIFY(store->IsSecretPending(STATUS_CONNECTION2_PASSWORD));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, KX_AWAIT_MSEC);
        QVERIFY(store->IsSecretReadFailed(STATUS_CONNECTION2_PASSWORD));
        {
            QMutexLocker lock(&m_State.mutex);
            QCOMPARE(m_State.reads, 1);
            m_State.mode = KxFakeSecretState::ANSWER;
        }

        KxAnswerHeldReads(&m_State);
        QTRY_VERIFY_WITH_TIMEOUT(KxLogText().contains("Secret store answers again"), KX_AWAIT_MSEC);
        QVERIFY(store->ReadSecretAgain(STATUS_CONNECTION2_PASSWORD));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, KX_AWAIT_MSEC);
        QCOMPARE(store->GetValue(STATUS_CONNECTION2_PASSWORD).toString(), QString("late"));
        QVERIFY(!store->IsSecretReadFailed(STATUS_CONNECTION2_PASSWORD));
    }

    // A store that asks the person first: nobody answers within the wait,
    // so the password is kept in the settings file. The answer that comes
    // later leaves one true state: taken, the password leaves the file and
    // the next start reads it from the store without a second write (the
    // store does not ask again); refused, it stays in the file only.
    void lateAnswerToAWrite_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::newRow("taken late") << true;
        QTest::newRow("refused late") << false;
    }

    void lateAnswerToAWrite()
    {
        QFETCH(bool, taken);
        UseStore(300);
        WriteAddress("127.0.0.1");
        auto store = StartStore();
        QTRY_VERIFY_WITH_TIMEOUT(!store->IsSecretPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
        {
            QMutexLocker lock(&m_State.mutex);
            m_State.mode = KxFakeSecretState::HOLD_WRITES;
        }
        const qint64 offset = QFile(LogFilePath()).size();
        store->SetValue(STATUS_CONNECTION1_PASSWORD, "typed-late", false);
        QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(offset).contains("Secret store write timed out"), KX_AWAIT_MSEC);
        QTRY_COMPARE_WITH_TIMEOUT(IniValue("ConnectSetting/Connection1Password"), QString("typed-late"), KX_AWAIT_MSEC);

        {
            QMutexLocker lock(&m_State.mutex);
            m_State.mode = KxFakeSecretState::ANSWER;
        }
        KxAnswerHeldWrites(&m_State, taken);
        QTRY_VERIFY_WITH_TIMEOUT(KxLogSince(offset).contains("Secret store answers again"), KX_AWAIT_MSEC);
        if (taken) {
            QTRY_COMPARE_WITH_TIMEOUT(IniValue("ConnectSetting/Connection1Password"), QString(), KX_AWAIT_MSEC);
            QTRY_COMPARE_WITH_TIMEOUT(IniValue("ConnectSetting/Connection1PasswordInStore"), QString("true"), KX_AWAIT_MSEC);
        }
        store->SaveData();
        store.reset();
        QCOMPARE(IniValue("ConnectSetting/Connection1Password"), taken ? QString() : QString("typed-late"));
        QVERIFY(!KxLogText().contains("typed-late"));

        // The next start.
        QStringList writesBefore;
        {
            QMutexLocker lock(&m_State.mutex);
            writesBefore = m_State.writes;
            QCOMPARE(m_State.entries.value(STATUS_CONNECTION1_PASSWORD),
                     taken ? Bound("127.0.0.1", "typed-late") : QString());
        }
        store = StartStore();
        QTRY_VERIFY_WITH_TIMEOUT(!store->IsSecretPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
        QCOMPARE(store->GetValue(STATUS_CONNECTION1_PASSWORD).toString(), QString("typed-late"));
        QString savedFor;
        QVERIFY(store->AplSetting()->PasswordMayGoTo(1, "127.0.0.1", &savedFor));
        if (taken) {
            store->SaveData();
            QMutexLocker lock(&m_State.mutex);
            QCOMPARE(m_State.writes, writesBefore);
            QCOMPARE(IniValue("ConnectSetting/Connection1Password"), QString());
        }
    }

    // The exit does not wait past its bound for a write that hangs: here
    // the store holds the worker's thread, so that not even the worker's
    // own time-out can end the write; only the exit's bound lets it go on.
    void exitWithAWriteInFlight()
    {
        UseStore(400);
        auto store = StartStore();
        QTRY_VERIFY_WITH_TIMEOUT(!store->IsSecretPending(STATUS_CONNECTION3_PASSWORD), KX_AWAIT_MSEC);
        {
            QMutexLocker lock(&m_State.mutex);
            m_State.pWriteGate = &m_HeldWrites;
        }
        store->SetValue(STATUS_CONNECTION3_PASSWORD, "late", false);
        store->SaveData();
        QCOMPARE(IniValue("ConnectSetting/Connection3Password"), QString("late"));
        m_HeldWrites.release(100);
        // The write let through ends before the test does: nothing may write
        // into the store's state once it is gone.
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                QMutexLocker lock(&m_State.mutex);
                return m_State.entries.value(STATUS_CONNECTION3_PASSWORD) == Bound("127.0.0.3", "late");
            }(),
            KX_AWAIT_MSEC);
    }
    // What the store holds for connection 1 and the address the settings
    // file gives it decide where its password may go.
    void passwordGoesOnlyToItsAddress_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("password");     // what the settings stand for
        QTest::addColumn<QString>("savedFor");     // empty: the log-in may go to address
        QTest::addColumn<QString>("storedAfter");  // the store's entry after that log-in
        const QString inner = "kxm9viewer-address:127.0.0.7\nZ\n";
        QTest::newRow("saved for this address") << Bound("127.0.0.9", "Zecret") << "127.0.0.9" << "Zecret" << ""
                                                << Bound("127.0.0.9", "Zecret");
        QTest::newRow("address changed in the file") << Bound("127.0.0.9", "Zecret") << "127.0.0.8" << "Zecret"
                                                     << "127.0.0.9" << Bound("127.0.0.9", "Zecret");
        QTest::newRow("older entry: bound at its first use")
            << "Zecret" << "127.0.0.8" << "Zecret" << "" << Bound("127.0.0.8", "Zecret");
        QTest::newRow("password with line breaks and the prefix")
            << Bound("127.0.0.8", inner) << "127.0.0.8" << inner << "" << Bound("127.0.0.8", inner);
        QTest::newRow("prefix without line break: an older entry")
            << "kxm9viewer-address:127.0.0.8" << "127.0.0.8" << "kxm9viewer-address:127.0.0.8" << ""
            << Bound("127.0.0.8", "kxm9viewer-address:127.0.0.8");
        QTest::newRow("address encoded") << "kxm9viewer-address:%3A%3A1\nZecret" << "::1" << "Zecret" << ""
                                         << "kxm9viewer-address:%3A%3A1\nZecret";
        QTest::newRow("encoded address changed") << "kxm9viewer-address:%3A%3A1\nZecret" << "::2" << "Zecret"
                                                 << "::1" << "kxm9viewer-address:%3A%3A1\nZecret";
    }

    void passwordGoesOnlyToItsAddress()
    {
        QFETCH(QString, stored);
        QFETCH(QString, address);
        QFETCH(QString, password);
        QFETCH(QString, savedFor);
        QFETCH(QString, storedAfter);
        UseStore(KX_AWAIT_MSEC);
        m_State.entries.insert(STATUS_CONNECTION1_PASSWORD, stored);
        WriteAddress(address);
        auto store = StartStore();
        QTRY_VERIFY_WITH_TIMEOUT(!store->IsSecretPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
        QCOMPARE(store->GetValue(STATUS_CONNECTION1_PASSWORD).toString(), password);
        CMVemraAplSetting* settings = store->AplSetting();
        QCOMPARE(settings->PasswordSavedElsewhere(1), savedFor);
        QString refusedFor = "x";
        QCOMPARE(settings->PasswordMayGoTo(1, address, &refusedFor), savedFor.isEmpty());
        QCOMPARE(refusedFor, savedFor);
        store->SaveData();
        QCOMPARE(m_State.entries.value(STATUS_CONNECTION1_PASSWORD), storedAfter);
        QCOMPARE(IniValue("ConnectSetting/Connection1Password"), QString());
    }

    // Confirmed in the connection settings, the password is saved again
    // for the address the connection has now, also when the store answers
    // only after the confirmation.
    void operatorConfirmationBindsTheAddressShown_data()
    {
        QTest::addColumn<bool>("storeLate");
        QTest::newRow("store answered") << false;
        QTest::newRow("store answers after") << true;
    }

    void operatorConfirmationBindsTheAddressShown()
    {
        QFETCH(bool, storeLate);
        UseStore(KX_AWAIT_MSEC);
        m_State.entries.insert(STATUS_CONNECTION1_PASSWORD, Bound("127.0.0.9", "Zecret"));
        m_State.mode = storeLate ? KxFakeSecretState::HOLD_READS : KxFakeSecretState::ANSWER;
        WriteAddress("127.0.0.8");
        const qint64 logStart = QFile(LogFilePath()).size();
        auto store = StartStore();
        CMVemraAplSetting* settings = store->AplSetting();
        if (storeLate) {
            QTRY_VERIFY_WITH_TIMEOUT([this] {
                QMutexLocker lock(&m_State.mutex);
                return !m_State.held.isEmpty();
            }(), KX_AWAIT_MSEC);
            settings->ConfirmAddress(1);
            {
                QMutexLocker lock(&m_State.mutex);
                m_State.mode = KxFakeSecretState::ANSWER;
            }
            KxAnswerHeldReads(&m_State);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!store->IsSecretPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
        if (!storeLate) {
            QCOMPARE(settings->PasswordSavedElsewhere(1), QString("127.0.0.9"));
            settings->ConfirmAddress(1);
        }
        QCOMPARE(settings->PasswordSavedElsewhere(1), QString());
        QString savedFor;
        QVERIFY(settings->PasswordMayGoTo(1, "127.0.0.8", &savedFor));
        store->SaveData();
        QCOMPARE(m_State.entries.value(STATUS_CONNECTION1_PASSWORD), Bound("127.0.0.8", "Zecret"));
        QVERIFY(KxLogSince(logStart).contains("Password of connection 1 bound to [127.0.0.8] by the operator"));
        QVERIFY(!KxLogSince(logStart).contains("Zecret"));
    }

    // A store that does not take the new address keeps the password under
    // the old one; the password does not move into the settings file.
    void bindingNotSavedKeepsThePasswordOutOfTheFile()
    {
        UseStore(KX_AWAIT_MSEC);
        m_State.entries.insert(STATUS_CONNECTION1_PASSWORD, Bound("127.0.0.9", "Zecret"));
        WriteAddress("127.0.0.8");
        const qint64 logStart = QFile(LogFilePath()).size();
        auto store = StartStore();
        QTRY_VERIFY_WITH_TIMEOUT(!store->IsSecretPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
        {
            QMutexLocker lock(&m_State.mutex);
            m_State.mode = KxFakeSecretState::FAIL_WRITES;
        }
        store->AplSetting()->ConfirmAddress(1);
        store->SaveData();
        QCOMPARE(m_State.entries.value(STATUS_CONNECTION1_PASSWORD), Bound("127.0.0.9", "Zecret"));
        QCOMPARE(IniValue("ConnectSetting/Connection1Password"), QString());
        QVERIFY(KxLogSince(logStart).contains("Secret store did not save the address of the password of connection 1"));
    }

    // A password the store does not take stays in the settings file, as
    // without a store, and goes with the file's address: whoever can change
    // that address can read the password beside it.
    void passwordKeptInTheFileIsNotBound()
    {
        UseStore(KX_AWAIT_MSEC);
        m_State.mode = KxFakeSecretState::FAIL_WRITES;
        WriteAddress("127.0.0.8", "in-file");
        auto store = StartStore();
        store->SaveData();
        QCOMPARE(IniValue("ConnectSetting/Connection1Password"), QString("in-file"));
        QString savedFor;
        QVERIFY(store->AplSetting()->PasswordMayGoTo(1, "127.0.0.7", &savedFor));
        QCOMPARE(savedFor, QString());
    }
};

KX_TEST_GUILESS_MAIN(TestCMSecretStore)
#include "tst_CMSecretStore.moc"
