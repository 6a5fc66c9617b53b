#include "core/CMLog.h"
#include "core/CMSecretStore.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxFakeSecretBackend.h"
#include "testsupport/KxLogSince.h"
#include "testsupport/KxTestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <csignal>
#include <memory>

// A secret store that stops answering while a changed password waits to be
// written: the exit, with the store's own time-out, waits only its short
// bound, and the password stays in the settings file.
class TestStalledStoreAtExit : public QObject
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
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, KX_AWAIT_MSEC);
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

    // The whole program held (a busy machine, a stop signal) while its
    // exit waits for the store's thread, for longer than that wait's bound:
    // once it runs again the thread, ready to end, gets its turn and is not
    // left running, and the program ends with code 0. The child stops
    // itself from that thread as it ends, so the hold falls inside the wait
    // however slowly this side runs.
    void exitHeldWhileItWaitsForTheStoresThread()
    {
        const QString program = qEnvironmentVariable("KX_STORE_HELD_AT_EXIT");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        QProcess child;
        // Its folder stays after it ends, for the log to be read.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KX_KEEP_TEST_HOME"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(program, QStringList());
        QVERIFY(child.waitForStarted(KX_AWAIT_MSEC));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), KX_AWAIT_MSEC);
        const QString childLog = QString::fromLocal8Bit(child.readLine()).trimmed();
        const QString childHome = childLog.left(childLog.indexOf(QLatin1String("/.local/share/")));
        QVERIFY2(childHome.contains(QLatin1String("/kx-test-")), qPrintable(childLog));
        const auto removeHome = qScopeGuard([&childHome]() { QDir(childHome).removeRecursively(); });
        const auto logText = [&childLog]() {
            QFile f(childLog);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const auto stopped = [&child]() {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child.processId()));
            if (!stat.open(QIODevice::ReadOnly)) {
                return false;
            }
            const QByteArray line = stat.readAll();
            const int end = line.lastIndexOf(')');
            return end > 0 && line.mid(end + 2, 1) == "T";
        };
        QTRY_VERIFY2_WITH_TIMEOUT(stopped() || child.state() == QProcess::NotRunning,
                                  qPrintable(QString::fromLocal8Bit(child.readAllStandardError())), KX_AWAIT_MSEC);
        QVERIFY2(child.state() != QProcess::NotRunning, child.readAllStandardError().constData());
        QElapsedTimer held;
        held.start();
        QTRY_VERIFY_WITH_TIMEOUT(held.elapsed() > 2 * CMSecretStore::EXIT_WAIT_MSEC, KX_AWAIT_MSEC);
        QCOMPARE(::kill(pid_t(child.processId()), SIGCONT), 0);
        QVERIFY2(child.waitForFinished(KX_AWAIT_MSEC), child.readAllStandardError().constData());
        const QByteArray said = child.readAllStandardError();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, said.constData());
        QVERIFY2(logText().contains("Waiting for the secret store's thread to end"), logText().right(2000).constData());
        QVERIFY2(!logText().contains("left running"), logText().right(2000).constData());
    }
};

KX_TEST_GUILESS_MAIN(TestStalledStoreAtExit)
#include "tst_StalledStoreAtExit.moc"
