#include "app/CMQtMessageLog.h"
#include "core/CMLog.h"
#include "testsupport/KxTestMain.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <atomic>
#include <thread>

namespace
{
// What reached the handler that was there before (stderr in the program).
QStringList g_Previous;
void RecordPrevious(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_Previous << message;
}
}

// The toolkit's messages in the log, also from other threads while the exit
// puts the previous handler back (a data race the thread sanitizer build
// shows).
class TestCMQtMessageLog : public QObject
{
    Q_OBJECT

private slots:
    // Which of the toolkit's lines reach stderr besides the log.
    void linesOnStderr_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("onStderr");
        const QString bluez = QStringLiteral("Cannot find a running Bluez. Please check the Bluez installation.");
        QTest::newRow("debug") << "default" << int(QtDebugMsg) << "kx-debug" << false;
        QTest::newRow("info") << "default" << int(QtInfoMsg) << "kx-info" << false;
        QTest::newRow("warning") << "default" << int(QtWarningMsg) << "kx-warning" << true;
        QTest::newRow("critical") << "default" << int(QtCriticalMsg) << "kx-critical" << true;
        // Qt Bluetooth sends this one under the default category.
        QTest::newRow("no Bluez") << "default" << int(QtWarningMsg) << bluez << false;
        QTest::newRow("no Bluez, critical") << "default" << int(QtCriticalMsg) << bluez << true;
        QTest::newRow("Bluetooth warning") << "qt.bluetooth.bluez" << int(QtWarningMsg) << "kx-bt-1" << false;
        QTest::newRow("Bluetooth's own category") << "qt.bluetooth" << int(QtWarningMsg) << "kx-bt-2" << false;
        QTest::newRow("Bluetooth critical") << "qt.bluetooth.bluez" << int(QtCriticalMsg) << "kx-bt-3" << true;
        QTest::newRow("a name that only begins alike") << "qt.bluetoothx" << int(QtWarningMsg) << "kx-bt-4" << true;
    }

    void linesOnStderr()
    {
        QFETCH(QString, category);
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(bool, onStderr);
        const QByteArray name = category.toLatin1();
        const QLoggingCategory logging(name.constData());
        g_Previous.clear();
        const QtMessageHandler before = qInstallMessageHandler(&RecordPrevious);
        CMQtMessageLog::Install();
        CMQtMessageLog::StartLogging();
        const QMessageLogContext context("tst_CMQtMessageLog.cpp", __LINE__, Q_FUNC_INFO, logging.categoryName());
        qt_message_output(QtMsgType(type), context, text);
        CMQtMessageLog::Uninstall();
        qInstallMessageHandler(before);
        QCOMPARE(g_Previous.contains(text), onStderr);
        QFile log(LogFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY2(log.readAll().contains(text.toUtf8()), qPrintable(text));
    }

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
