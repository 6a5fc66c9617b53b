#include "app/CMQtMessageLog.h"
#include "core/CMLog.h"
#include "testsupport/KxTestMain.h"

#include <QFile>

#include <atomic>
#include <thread>

// The toolkit's messages in the log, also from other threads while the exit
// puts the previous handler back (a data race the thread sanitizer build
// shows).
class TestCMQtMessageLog : public QObject
{
    Q_OBJECT

private slots:
    void warningsFromThreadsWhileUninstalled()
    {
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        constexpr int total = 1000;
        std::thread logger([&stop, &sent]() {
            while (!stop.load() && sent.load() < total) {
                qWarning("kx-thread-warning %d", sent.fetch_add(1));
            }
        });
        // Installed and put back while the thread writes, each round a
        // few of its warnings long.
        for (int round = 1; sent.load() < total; ++round) {
            CMQtMessageLog::Install();
            CMQtMessageLog::StartLogging();
            while (sent.load() < qMin(total, round * 5)) {
                std::this_thread::yield();
            }
            CMQtMessageLog::Uninstall();
        }
        stop.store(true);
        logger.join();
        CMQtMessageLog::Install();
        CMQtMessageLog::StartLogging();
        qWarning("kx-main-warning");
        CMQtMessageLog::Uninstall();
        QFile log(LogFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains("kx-main-warning"));
        QVERIFY(text.contains("kx-thread-warning"));
    }
};

KX_TEST_GUILESS_MAIN(TestCMQtMessageLog)
#include "tst_CMQtMessageLog.moc"
