#include "core/CMLog.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>

// A secret store that stops answering while a changed password waits to be
// written: the exit, with the store's own time-out, waits only its short
// bound, and the password stays in the settings file.
class TestAttackStalledStoreAtExit : public QObject
{
    Q_OBJECT

private:
    KxFakeSecretState m_State;

    static QString IniPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + "/Setting/KXM9Viewer.ini";
    }

private slots:
    void cleanupTestCase() { CMSecretStore::SetBackendFactory(nullptr); }

    void exitDoesNotWaitForTheStoresTimeout()
    {
        CMSecretBackend* backend = nullptr;
        CMSecretStore::SetBackendFactory([this, &backend](const QString&) {
            auto* made = new KxFakeSecretBackend(&m_State);
            if (backend == nullptr) {
                backend = made;  // the store of the status object below
            }
            return made;
        });
        auto status = std::make_unique<CMStatusManager>();
        QSignalSpy finished(status.get(), &CMStatusManager::SecretReadFinished);
        status->InitData();
        QTRY_COMPARE(finished.count(), 3);
        {
            QMutexLocker lock(&m_State.mutex);
            m_State.mode = KxFakeSecretState::NEVER_ANSWER;
        }
        status->SetValue(STATUS_CONNECTION1_PASSWORD, "typed-before-exit", false);

        const qint64 offset = QFile(LogFilePath()).size();
        status->SaveData();
        // Waiting for the store's own time-out would log it before the
        // exit goes on.
        const QByteArray log = KxLogSince(offset);
        QVERIFY2(!log.contains("timed out"), log.constData());
        QVERIFY(log.contains("Secret store did not answer within 1000 ms"));
        QCOMPARE(QSettings(IniPath(), QSettings::IniFormat).value("ConnectSetting/Connection1Password").toString(),
                 QString("typed-before-exit"));
        QVERIFY(!log.contains("typed-before-exit"));

        // The store answers at last, so that its worker can go.
        QMetaObject::invokeMethod(
            backend, [backend]() { emit backend->WriteDone(STATUS_CONNECTION1_PASSWORD, false); }, Qt::QueuedConnection);
        status.reset();
    }
};

KX_TEST_GUILESS_MAIN(TestAttackStalledStoreAtExit)
#include "tst_AttackStalledStoreAtExit.moc"
