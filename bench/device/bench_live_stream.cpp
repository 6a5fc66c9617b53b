// The live view end to end: the simulated unit, in a thread of its own,
// streams frames over loopback to the viewer's control connection, datagram
// receiver and reassembly in this one. Counts the frames shown and the
// datagrams the kernel dropped on the receiving socket (/proc/net/udp).
#include "core/CMScramble.h"
#include "device/CMRebuildImage.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxLivePort.h"
#include "testsupport/KxTestEnvironment.h"
#include "testsupport/KxUdpDrops.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <ctime>

namespace {

// Loopback address the simulated unit listens on and the viewer connects to; it also selects the
// UDP port through KxLivePort.
const QString UNIT = QStringLiteral("127.0.0.190");

QTextStream& Out()
{
    // One static stream on stdout serves every report line, and each Qt::endl flushes it.
    static QTextStream out(stdout);
    return out;
}

// Detail and noise as a camera picture has them: JPEG frames several times
// the size of the unit's plain ones.
QByteArray NoisyFrame(int index, const QSize& size)
{
    // The generator is seeded from the frame index, so frame i always has the same pixels and
    // encodes to the same JPEG size.
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(index + 1));
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Diagonal bands that shift with the index, masked to 0..255; for example x=8, y=4,
            // index=1 gives 2+1+9 = 12 in red, while blue gets up to 39 of random noise on top of
            // its own gradient.
            const int v = (x / 4 + y / 4 + index * 9) & 0xFF;
            line[x] = qRgb(v, (x / 2) & 0xFF, (y / 3 + static_cast<int>(random.bounded(40u))) & 0xFF);
        }
    }
    return CMSimLiveStream::EncodeJpeg(image, 75);
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Only the calling thread's CPU time, as seconds in a double.
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    KxTestEnvironment::Setup();
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption seconds("seconds", "Length of the run.", "s", "15");
    const QCommandLineOption width("width", "Frame width.", "px", "3840");
    const QCommandLineOption height("height", "Frame height.", "px", "2160");
    const QCommandLineOption fps("fps", "Frames a second the unit sends.", "fps", "20");
    const QCommandLineOption fragment("fragment", "Data bytes per fragment.", "bytes", "32768");
    const QCommandLineOption noisy("noisy",
                                   "Frames of camera-like detail (several times the size of the unit's own plain ones).");
    const QCommandLineOption stall("stall", "Holds the receiving thread this long once a second (a busy screen).",
                                   "ms", "0");
    parser.addHelpOption();
    parser.addOptions({seconds, width, height, fps, fragment, noisy, stall});
    parser.process(app);
    // At least one second; a zero, negative or non-numeric value gives a 1000 ms run.
    const int runMs = qMax(1, parser.value(seconds).toInt()) * 1000;
    const int stallMs = qMax(0, parser.value(stall).toInt());

    const quint16 udpPort = KxLivePort(UNIT);
    CMSimUnitConfig config;
    config.address = QHostAddress(UNIT);
    config.strUserID = QStringLiteral("bench");
    config.iUdpPort = udpPort;
    config.live.dFps = parser.value(fps).toDouble();
    config.live.iWidth = parser.value(width).toInt();
    config.live.iHeight = parser.value(height).toInt();
    config.live.iFragmentSize = parser.value(fragment).toInt();
    // With --noisy the unit sends ready-made frames on its own timer instead.
    QList<QByteArray> noisyFrames;
    // Eight distinct frames are encoded once before the run, so encoding costs nothing while the
    // unit sends.
    if (parser.isSet(noisy)) {
        for (int i = 0; i < 8; ++i) {
            noisyFrames.append(NoisyFrame(i, QSize(config.live.iWidth, config.live.iHeight)));
        }
        config.live.dFps = 0;
    }
    // The requested rate is kept apart because config.live.dFps may have just been set to 0; it
    // drives the timer and the pass target.
    const double sentFps = parser.value(fps).toDouble();

    // The unit generates and encodes its frames in its own thread, as a real one would elsewhere.
    std::atomic<bool> listening{false};
    std::atomic<int> framesSent{0};
    std::atomic<int> datagramsSent{0};
    // Everything the lambda captures by reference lives in main until after wait(), so the unit
    // thread can use it for its whole life.
    QThread* unitThread = QThread::create([&] {
        CMSimUnit unit(config);
        listening = unit.Start();
        QTimer timer;
        int next = 0;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // Nothing is sent before the viewer has logged in, and the frames cycle through the
            // eight prepared ones.
            if (unit.IsLoggedIn()) {
                unit.Live().SendFrameData(noisyFrames.at(next++ % noisyFrames.size()));
            }
        });
        if (!noisyFrames.isEmpty()) {
            // The timer interval follows the requested rate: 20 fps gives 50 ms, and qMax keeps it
            // at 1 ms or more for rates above 1000.
            timer.start(qMax(1, static_cast<int>(1000.0 / sentFps)));
        }
        QEventLoop loop;   // ended by the thread's quit()
        loop.exec();
        // The counters are read once the loop has ended and are published through atomics that
        // main reads after wait().
        framesSent = unit.Live().FramesSent();
        datagramsSent = unit.Live().DatagramsSent();
    });
    unitThread->start();
    QElapsedTimer wait;
    wait.start();
    // The main thread polls every 10 ms, up to 10 s, for Start's result; a failed start leaves
    // listening false, and the wait runs out.
    while (!listening && wait.elapsed() < 10000) {
        QThread::msleep(10);
    }
    if (!listening) {
        Out() << "the simulated unit did not start on " << UNIT << Qt::endl;
        return 2;
    }

    CMTcpConnectionApl connection(nullptr);
    CMRebuildImage rebuild(nullptr);
    CMUdpReceiver receiver(nullptr, &rebuild);
    // The connection and the datagram receiver share one reassembly, and each NewImage it emits
    // counts as one frame shown.
    connection.SetRebuildImageInstance(&rebuild);
    int shown = 0;
    QObject::connect(&rebuild, &CMRebuildImage::NewImage, &app, [&] { ++shown; });

    bool loggedIn = false;
    QEventLoop login;
    QObject::connect(&connection, &CMTcpConnectionApl::RecvLoginRes, &login,
                     [&](bool granted, const QString& address, int port) {
                         // Log-in counts only if the unit granted it and the receiver could open
                         // on the address and port the response names, bound to the connection's
                         // local address.
                         loggedIn = granted && receiver.UdpConnect(address, port, connection.LocalAddress());
                         login.quit();
                     });
    // If no response comes within 10 s, the loop quits with loggedIn still false.
    QTimer::singleShot(10000, &login, &QEventLoop::quit);
    connection.TCPConnect(UNIT, 12103);
    // The request is sent straight after TCPConnect, without waiting for the connection to be up.
    connection.SendLoginReq(ScrambleString("bench"), ScrambleString(""), false);
    login.exec();
    if (!loggedIn) {
        Out() << "no log-in" << Qt::endl;
        return 2;
    }

    // A busy screen: the receiving thread held once a second.
    QTimer stallTimer;
    if (stallMs > 0) {
        // The sleep blocks this thread's event loop, where the receiver runs, so datagrams pile up
        // in the socket's receive buffer and the drop count shows whether it held.
        QObject::connect(&stallTimer, &QTimer::timeout, [&] { QThread::msleep(static_cast<unsigned long>(stallMs)); });
        stallTimer.start(1000);
    }
    // This is the CPU time of the receiving thread; sleeping in the stall adds nothing to it.
    const double cpuStart = ThreadCpuSeconds();
    QEventLoop run;
    QTimer::singleShot(runMs, &run, &QEventLoop::quit);
    run.exec();
    stallTimer.stop();
    const double cpu = ThreadCpuSeconds() - cpuStart;
    // Drops are read while the unit is still running, for the receiver's bound port only.
    const qint64 drops = KxUdpDrops::ForPort(receiver.BoundPort());
    // Taken before the drain, so frames shown late do not raise the measured rate.
    const int shownInRun = shown;
    // quit() ends the unit thread's event loop; after wait() its counters are final.
    unitThread->quit();
    unitThread->wait();
    delete unitThread;
    // Frames still in the reassembly's queue are shown late: wait until none comes for a second.
    QEventLoop drain;
    QTimer quiet;
    quiet.setSingleShot(true);
    QObject::connect(&quiet, &QTimer::timeout, &drain, &QEventLoop::quit);
    // Each late frame restarts the one-second timer, so the drain ends after a full second without
    // a frame.
    QObject::connect(&rebuild, &CMRebuildImage::NewImage, &quiet, [&] { quiet.start(1000); });
    quiet.start(1000);
    drain.exec();

    const double runSeconds = runMs / 1000.0;
    const double shownFps = shownInRun / runSeconds;
    // The pass threshold is 90 % of the sent rate: 20 fps gives 18 fps, or 270 frames in a 15 s
    // run.
    const double targetFps = 0.9 * sentFps;
    Out() << QString::asprintf("%dx%d at %.0f fps for %.0f s, %d KiB fragments%s: receive buffer granted %lld bytes",
                               config.live.iWidth, config.live.iHeight, sentFps, runSeconds,
                               config.live.iFragmentSize / 1024,
                               stallMs > 0 ? qPrintable(QStringLiteral(", receiving thread held %1 ms a second")
                                                            .arg(stallMs))
                                           : "",
                               static_cast<long long>(receiver.ReceiveBufferSize()))
          << Qt::endl;
    // Datagrams per frame is, for example, 6000 datagrams over 300 frames, which gives 20.0.
    Out() << QString::asprintf("unit sent %d frames in %d datagrams (%.1f fps, %.1f datagrams a frame); shown %d during the run (%.1f fps, "
                               "target >= %.1f), %d in all; datagrams dropped %lld (target 0)",
                               framesSent.load(), datagramsSent.load(), framesSent / runSeconds,
                               framesSent > 0 ? double(datagramsSent) / framesSent : 0.0, shownInRun, shownFps,
                               targetFps, shown, static_cast<long long>(drops))
          << Qt::endl;
    // The CPU time is spread over every datagram sent, for example 1.5 s over 30000 datagrams,
    // which gives 50 us each.
    Out() << QString::asprintf("receiving thread CPU %.3f s, %.1f us per datagram", cpu,
                               datagramsSent > 0 ? cpu * 1e6 / datagramsSent : 0.0)
          << Qt::endl;
    const bool pass = drops == 0 && shownFps >= targetFps;
    Out() << (pass ? "PASS" : "FAIL") << Qt::endl;
    // The exit code is 0 on pass and 1 on fail; returns 2 earlier mean the unit did not start or
    // log-in failed.
    return pass ? 0 : 1;
}
