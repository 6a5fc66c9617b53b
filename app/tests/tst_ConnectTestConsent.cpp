// Connect Test on a connection whose stored password was saved for another
// address: the test would send that password to the address shown, which a
// changed settings file may have put there. The operator is asked first,
// with the address named; the binding moves only after a log-in that
// worked. The password was saved for 127.0.0.238; a host on 127.0.0.239
// refuses it (a listener that only wants the password), one on 127.0.0.240
// takes it.
#include "app/CMMainFormWidget.h"
#include "app/tests/StoredPasswordTest.h"
#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "resources/KxResources.h"
#include "screens/live/CMMainWidget.h"
#include "screens/settings/ConnectSetting.h"
#include "screens/settings/ConnectTest.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxTestMain.h"
#include "ui/CMMessageDialog.h"
#include "ui/tests/UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>

#include <memory>

namespace
{
// The address the password is bound to at the start of every run; neither unit listens here, so a
// test that used it without asking would reach nothing.
const QString SAVED_ADDRESS = QStringLiteral("127.0.0.238");
const QString REFUSING_ADDRESS = QStringLiteral("127.0.0.239");
const QString TAKING_ADDRESS = QStringLiteral("127.0.0.240");
const QString PASSWORD = QStringLiteral("Zecret 1");

// The form an entry takes when PASSWORD is bound to address, so StoredEntry() can be compared with
// it whole.
QString BoundEntry(const QString& address)
{
    return StoredPasswordTest::BoundEntry(address, PASSWORD);
}
}

class TestConnectTestConsent : public QObject
{
    Q_OBJECT

private:
    // Shared with every backend the factory in initTestCase makes, so a write by the program shows
    // up here; its mutex guards the entries.
    KxFakeSecretState m_Store;
    // Started once for the whole case and kept across rows, so Connections() counts every log-in
    // since start.
    std::unique_ptr<CMSimUnit> m_Refusing;
    std::unique_ptr<CMSimUnit> m_Taking;
    // Rebuilt by each Start, so no screen state carries from one row to the next.
    std::unique_ptr<CMMainFormWidget> m_Window;
    QString m_Ini;

    QString StoredEntry() { return StoredPasswordTest::StoredEntry(m_Store); }

    // A new run whose trusted settings file names address for connection 1,
    // whose password is stored for SAVED_ADDRESS; no connection is chosen,
    // so that only the test reaches a unit.
    void Start(const QString& address)
    {
        // The old window goes before the settings are reloaded beneath it.
        m_Window.reset();
        {
            QMutexLocker lock(&m_Store.mutex);
            // Put back on every run, because a passing row moves the binding to the address it
            // tested.
            m_Store.entries.insert(STATUS_CONNECTION1_PASSWORD, BoundEntry(SAVED_ADDRESS));
        }
        CMStatusManager* status = CMStatusManager::GetInstance();
        // Synced before the file is rewritten and initialized after, so the settings object reads
        // the new file.
        status->AplSetting()->Sync();
        QVERIFY(StoredPasswordTest::WriteSettings(m_Ini, address, 0));
        status->AplSetting()->Initialize();
        status->InitData();
        // The stored password loads asynchronously; until it has loaded, PasswordSavedElsewhere
        // would not reflect the binding.
        QTRY_VERIFY_WITH_TIMEOUT(!status->IsSecretPending(STATUS_CONNECTION1_PASSWORD), KX_AWAIT_MSEC);
        // The precondition of every row: the password is bound to an address other than the one
        // shown, so the click must ask.
        QCOMPARE(status->AplSetting()->PasswordSavedElsewhere(1), SAVED_ADDRESS);
        m_Window.reset(new CMMainFormWidget(nullptr));
        m_Window->resize(1104, 768);
        m_Window->Initialize();
        m_Window->show();
    }

    ConnectSetting* OpenConnectSetting()
    {
        ConnectSetting* settings = m_Window->ConnectSettingWidget();
        emit m_Window->MainWidget()->changedFormEvent(WIDGET_CONNECT_SETTING);
        // Null when the screen does not come up within the await limit; callers check for it.
        if (!QTest::qWaitFor([&]() { return m_Window->CurrentScreen() == settings; }, KX_AWAIT_MSEC)) {
            return nullptr;
        }
        // Set before the click, because the test only starts once the question has been answered.
        settings->GetConnectTest()->SetDurations(1, KX_AWAIT_MSEC, KX_AWAIT_MSEC);
        return settings;
    }

    // The question shown over the window, or null.
    CMMessageDialog* Question() const
    {
        auto* question = m_Window->findChild<CMMessageDialog*>(QStringLiteral("TestQuestion"));
        // A dialog that exists but is hidden counts as no question, which lets Answer wait for it
        // to close.
        return question != nullptr && question->isVisible() ? question : nullptr;
    }

    static QString QuestionText(CMMessageDialog* question)
    {
        QStringList texts;
        // Every label's text is joined, so the check finds the question whichever label holds it.
        for (QLabel* label : question->findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts.join('\n');
    }

    void Answer(const char* button)
    {
        CMMessageDialog* question = Question();
        QVERIFY(question != nullptr);
        // button is the push button's object name, such as m_btnOK or m_btnCancel.
        auto* answer = question->findChild<QPushButton*>(button);
        QVERIFY(answer != nullptr);
        answer->click();
        // Returns only once the dialog has closed, so the checks that follow see the state after
        // the answer.
        QTRY_VERIFY_WITH_TIMEOUT(Question() == nullptr, KX_AWAIT_MSEC);
    }

private slots:
    void initTestCase()
    {
        KxInitResources();
        UiTest::ApplyDesignScreen();
        // Every secret backend the store makes is a fake over m_Store, so no real keyring is
        // touched.
        CMSecretStore::SetBackendFactory([this](const QString&) { return new KxFakeSecretBackend(&m_Store); }, 60000);
        const QString settingDir = QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting";
        QVERIFY(QDir().mkpath(settingDir));
        m_Ini = settingDir + "/KXM9Viewer.ini";
        // This unit wants a different password, so a log-in with PASSWORD fails there.
        m_Refusing = StoredPasswordTest::StartUnit(REFUSING_ADDRESS, QStringLiteral("another one"), 12339);
        m_Taking = StoredPasswordTest::StartUnit(TAKING_ADDRESS, PASSWORD, 12340);
        QVERIFY(m_Refusing != nullptr && m_Taking != nullptr);
    }

    void cleanupTestCase()
    {
        // The window goes first, while the units it may be connected to still exist.
        m_Window.reset();
        m_Refusing.reset();
        m_Taking.reset();
    }

    // Asked, with the address; Cancel sends nothing and binds nothing.
    void testAsksBeforeSendingThePassword()
    {
        Start(REFUSING_ADDRESS);
        ConnectSetting* settings = OpenConnectSetting();
        QVERIFY(settings != nullptr);
        settings->findChild<QPushButton*>("btnConnectTest1")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Question() != nullptr, KX_AWAIT_MSEC);
        QVERIFY2(QuestionText(Question()).contains(ConnectSetting::TEST_QUESTION.arg(REFUSING_ADDRESS)),
                 qPrintable(QuestionText(Question())));
        // The whole question is shown, the address included.
        auto* message = Question()->findChild<QLabel*>("m_lblMessage");
        QVERIFY(message != nullptr);
        // The label is at least its size hint in both directions, so no part of the message, the
        // address included, is cut off.
        QVERIFY2(message->width() >= message->sizeHint().width() && message->height() >= message->sizeHint().height(),
                 qPrintable(message->text()));
        QVERIFY(m_Window->grab().save(qEnvironmentVariable("KX_BINARY_DIR") + "/connect-test-question.png"));
        // The connect test does not open before an answer, and Cancel does not open it.
        QVERIFY(!settings->GetConnectTest()->isVisible());
        Answer("m_btnCancel");
        QVERIFY(!settings->GetConnectTest()->isVisible());
        // No connection reached the unit, so the password was never sent.
        QCOMPARE(m_Refusing->Connections(), 0);
        QCOMPARE(StoredEntry(), BoundEntry(SAVED_ADDRESS));
        QCOMPARE(CMStatusManager::GetInstance()->AplSetting()->PasswordSavedElsewhere(1), SAVED_ADDRESS);
        // The connection row still carries the note naming the address the password was saved for.
        QCOMPARE(settings->findChild<QLabel*>("lblIP1")->text(),
                 ConnectSetting::PASSWORD_ELSEWHERE_NOTE.arg(SAVED_ADDRESS));
    }

    // Agreed, the test runs; a log-in that failed moves no binding.
    void failedTestBindsNothing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("passes");
        QTest::newRow("password refused") << REFUSING_ADDRESS << false;
        // The passing row checks the other side: a log-in that worked does move the binding.
        QTest::newRow("log-in taken") << TAKING_ADDRESS << true;
    }

    void failedTestBindsNothing()
    {
        QFETCH(QString, address);
        QFETCH(bool, passes);
        Start(address);
        ConnectSetting* settings = OpenConnectSetting();
        QVERIFY(settings != nullptr);
        settings->findChild<QPushButton*>("btnConnectTest1")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Question() != nullptr, KX_AWAIT_MSEC);
        Answer("m_btnOK");
        ConnectTest* test = settings->GetConnectTest();
        QVERIFY(test->isVisible());
        const int outcome = passes ? int(ConnectTest::TEST_STATE_PASSED) : int(ConnectTest::TEST_STATE_FAILED);
        QTRY_COMPARE_WITH_TIMEOUT(test->GetTestState(), outcome, KX_AWAIT_MSEC);
        // The binding changes only after the test dialog is closed with OK.
        test->on_btnOK_clicked();
        CMVemraAplSetting* store = CMStatusManager::GetInstance()->AplSetting();
        if (passes) {
            // Awaited rather than compared at once, since the new entry may reach the store after
            // this returns.
            QTRY_COMPARE_WITH_TIMEOUT(StoredEntry(), BoundEntry(address), KX_AWAIT_MSEC);
            QCOMPARE(store->PasswordSavedElsewhere(1), QString());
            QVERIFY(settings->findChild<QLabel*>("lblIP1")->text() !=
                    ConnectSetting::PASSWORD_ELSEWHERE_NOTE.arg(SAVED_ADDRESS));
        } else {
            QCOMPARE(StoredEntry(), BoundEntry(SAVED_ADDRESS));
            QCOMPARE(store->PasswordSavedElsewhere(1), SAVED_ADDRESS);
            QString savedFor;
            // The address that was tried is still not one the password may be sent to; savedFor
            // receives the address it is bound to.
            QVERIFY(!store->PasswordMayGoTo(1, address, &savedFor));
        }
    }
};

KX_TEST_MAIN(TestConnectTestConsent)
#include "tst_ConnectTestConsent.moc"
