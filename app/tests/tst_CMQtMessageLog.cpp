#include "app/CMQtMessageLog.h"
#include "core/CMLog.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestMain.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMediaPlayer>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <vector>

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

const QString NO_SOUND = QStringLiteral("No sound server: the shutter is silent");
// What Qt's player says for each player when its audio sink finds no sound
// server.
const QString SINK_REFUSED = QStringLiteral("Warning: \"Failed to connect: Connection refused\"");

// The lines of a log holding part, after the last line holding since (all
// of them for an empty since).
QStringList LinesWith(const QString& path, const QString& part, const QString& since = QString())
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("(cannot read %1)").arg(path)};
    }
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (!since.isEmpty() && line.contains(since)) {
            lines.clear();
        } else if (line.contains(part)) {
            lines << line;
        }
    }
    return lines;
}

// Once a marker logged after them is in the warnings log, every earlier
// line is written.
bool AwaitWarningsWritten(const QString& marker)
{
    qWarning("%s", qPrintable(marker));
    return QTest::qWaitFor([&marker]() { return !LinesWith(LogWarningsFilePath(), marker).isEmpty(); },
                           KX_AWAIT_MSEC);
}

// A short silent WAV, written byte by byte.
bool WriteWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const quint32 rate = 48000;
    const quint32 samples = 4800;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    for (quint32 i = 0; i < samples; ++i) {
        out << qint16(0);
    }
    return out.status() == QDataStream::Ok;
}

// The GStreamer plugins the players need to reach a sound server.
bool HaveSoundBackend()
{
    QStringList dirs = qEnvironmentVariable("GST_PLUGIN_SYSTEM_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    dirs << qEnvironmentVariable("GST_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (!qEnvironmentVariableIsSet("GST_PLUGIN_SYSTEM_PATH")) {
        dirs << QStringLiteral("/usr/lib/x86_64-linux-gnu/gstreamer-1.0") << QStringLiteral("/usr/lib/gstreamer-1.0");
    }
    auto found = [&dirs](const QString& plugin) {
        for (const QString& dir : qAsConst(dirs)) {
            if (QFile::exists(dir + QLatin1Char('/') + plugin)) {
                return true;
            }
        }
        return false;
    };
    return found(QStringLiteral("libgstpulseaudio.so")) && found(QStringLiteral("libgstplayback.so"));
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
        // The sound system's, where no sound server runs: in their stead one
        // line says so (noSoundServerSaidOnce).
        QTest::newRow("no sound server") << "default" << int(QtWarningMsg) << SINK_REFUSED << false;
        QTest::newRow("no sound server, error")
            << "default" << int(QtCriticalMsg) << "Error: \"Failed to connect: Connection refused\"" << false;
        QTest::newRow("another sound warning") << "default" << int(QtWarningMsg) << "Warning: \"kx-sound\"" << true;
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

    // Each shutter player's line where no sound server runs: one line on
    // stderr and in the warnings log says what is missing, the players' own
    // go to the main log only.
    void noSoundServerSaidOnce()
    {
        g_Previous.clear();
        const QtMessageHandler before = qInstallMessageHandler(&RecordPrevious);
        CMQtMessageLog::Install();
        CMQtMessageLog::StartLogging();
        const QString start = QStringLiteral("kx-before-players-by-hand");
        qWarning("%s", qPrintable(start));
        for (int i = 0; i < 5; ++i) {
            qWarning("%s", qPrintable(SINK_REFUSED));
        }
        QVERIFY(AwaitWarningsWritten(QStringLiteral("kx-after-players-by-hand")));
        CMQtMessageLog::Uninstall();
        qInstallMessageHandler(before);
        const QString summary = NO_SOUND + QStringLiteral(" (Failed to connect: Connection refused)");
        QCOMPARE(g_Previous.filter(QStringLiteral("Connection refused")), QStringList{summary});
        const QStringList warned = LinesWith(LogWarningsFilePath(), QStringLiteral("Connection refused"), start);
        QVERIFY2(warned.size() == 1 && warned.at(0).contains(summary), qPrintable(warned.join('\n')));
        QCOMPARE(LinesWith(LogFilePath(), SINK_REFUSED, start).size(), 5);
    }

    // The real players, as the live view makes them, with no sound server:
    // neither the terminal nor the warnings log gets their lines.
    void noSoundServerFromThePlayers()
    {
        if (!HaveSoundBackend()) {
            QSKIP("GStreamer's pulseaudio and playback plugins are not installed (gstreamer1.0-plugins-good): "
                  "no sound backend to start");
        }
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // A sound server's address where none listens.
        qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + tmp.filePath("no-sound-server")));
        const QString wav = tmp.filePath(QStringLiteral("shutter.wav"));
        QVERIFY(WriteWav(wav));
        g_Previous.clear();
        const QtMessageHandler before = qInstallMessageHandler(&RecordPrevious);
        CMQtMessageLog::Install();
        CMQtMessageLog::StartLogging();
        const QString start = QStringLiteral("kx-before-players");
        qWarning("%s", qPrintable(start));
        std::vector<std::unique_ptr<QMediaPlayer> > players;
        for (int i = 0; i < 5; ++i) {
            players.push_back(std::make_unique<QMediaPlayer>());
            players.back()->setMedia(QUrl::fromLocalFile(wav));
        }
        // However long the sound system takes: the summary comes once the
        // first player has failed to connect.
        const bool said = QTest::qWaitFor([]() { return !g_Previous.filter(NO_SOUND).isEmpty(); }, KX_AWAIT_MSEC);
        // The others fail too, each with its own line in the main log.
        QTest::qWaitFor(
            [&start]() { return LinesWith(LogFilePath(), QStringLiteral("Failed to connect:"), start).size() >= 6; },
            KX_AWAIT_MSEC);
        const bool written = AwaitWarningsWritten(QStringLiteral("kx-after-players"));
        players.clear();
        CMQtMessageLog::Uninstall();
        qInstallMessageHandler(before);
        qunsetenv("PULSE_SERVER");
        QVERIFY2(said, qPrintable(QStringLiteral("no \"%1\" line within a minute; stderr had: %2")
                                      .arg(NO_SOUND, g_Previous.join(QLatin1Char('\n')))));
        QVERIFY(written);
        QCOMPARE(g_Previous.filter(NO_SOUND).size(), 1);
        QCOMPARE(g_Previous.filter(QStringLiteral("Failed to connect")).size(), 1);
        const QStringList warned = LinesWith(LogWarningsFilePath(), QStringLiteral("Failed to connect"), start);
        QVERIFY2(warned.size() == 1 && warned.at(0).contains(NO_SOUND), qPrintable(warned.join('\n')));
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
