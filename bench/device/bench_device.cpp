// Speed of the device link: the live picture from the datagrams to the
// pixels on the window against the bare library calls that make them (a
// libjpeg-turbo decode of the same frames and one smooth draw into the
// pane), and the stream parser on a large download answer.
#include "core/CMCommonDef.h"
#include "core/CMScramble.h"
#include "device/CMFrameParser.h"
#include "device/CMProtocolCodec.h"
#include "device/CMRebuildImage.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "imaging/ViewCtrlWidget.h"
#include "imaging/ViewWidget.h"
#include "screens/live/LiveViewWidget.h"
#include "sim/CMSimLiveStream.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxLivePort.h"
#include "testsupport/KxTestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csetjmp>
#include <functional>
#include <functional>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <jpeglib.h>

namespace {

const QString UNIT = QStringLiteral("127.0.0.191");

QTextStream& Out()
{
    static QTextStream out(stdout);
    return out;
}

// A camera-like picture: shades, fine detail and grain, a moving patch.
QByteArray MakeFrame(int index, const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(index + 1));
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int v = (x / 3 + y / 3 + index * 9) & 0xFF;
            line[x] = qRgb(v, (x / 2) & 0xFF, (y / 2 + static_cast<int>(random.bounded(24u))) & 0xFF);
        }
    }
    QPainter painter(&image);
    const double scale = size.width() / 1920.0;
    painter.fillRect(QRectF((100 + index * 20) * scale, 300 * scale, 400 * scale, 300 * scale),
                     QColor::fromHsv(index * 13 % 360, 200, 220));
    painter.end();
    return CMSimLiveStream::EncodeJpeg(image, 85);
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU seconds of each thread of the process, by thread name.
QMap<QString, double> ThreadCpuByName()
{
    QMap<QString, double> byName;
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray stat = file.readAll();
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        if (open < 0 || close < open) {
            continue;
        }
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 13) {
            continue;
        }
        // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
        byName[QString::fromUtf8(stat.mid(open + 1, close - open - 1))] +=
            (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
    }
    return byName;
}

struct BareError
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void BareErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<BareError*>(info->err)->jump, 1);
}

// The floor: libjpeg-turbo alone, each frame at full size into 4-byte pixels
// (or scaled by eighths in the DCT).
bool BareDecodeOne(const QByteArray& jpeg, QImage& out, int eighths = 8)
{
    jpeg_decompress_struct info;
    BareError error;
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = BareErrorExit;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    info.scale_num = unsigned(eighths);
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    if (out.width() != int(info.output_width) || out.height() != int(info.output_height)) {
        out = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// CPU seconds a frame, best of a few passes over the frames.
double BareDecodeCpu(const QList<QByteArray>& jpegs)
{
    QImage out;
    double best = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
        const double start = ThreadCpuSeconds();
        for (const QByteArray& jpeg : jpegs) {
            BareDecodeOne(jpeg, out);
        }
        best = qMin(best, (ThreadCpuSeconds() - start) / jpegs.size());
    }
    return best;
}

// The same at the stream's pace, each frame after a sleep until its time as
// the live path gets them (a core idle between frames runs them slower than
// a tight loop does); with `pane` valid, each frame then drawn smoothly
// scaled into a picture of the pane's size, fitted as the pane fits it.
double PacedFloorCpu(const QList<QByteArray>& jpegs, double fps, const QSize& pane, int frames)
{
    QImage out;
    QImage shown;
    if (pane.isValid()) {
        shown = QImage(pane, QImage::Format_RGB32);
        shown.fill(Qt::black);
    }
    const qint64 interval = qint64(1e9 / fps);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    double cpu = 0;
    for (int i = 0; i < frames; ++i) {
        next.tv_nsec += interval;
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const double start = ThreadCpuSeconds();
        BareDecodeOne(jpegs.at(i % jpegs.size()), out);
        if (pane.isValid()) {
            const QSize fitted = out.size().scaled(pane, Qt::KeepAspectRatio);
            const QRectF target(QPointF((pane.width() - fitted.width()) / 2.0, (pane.height() - fitted.height()) / 2.0),
                                QSizeF(fitted));
            QPainter painter(&shown);
            if (fitted == out.size()) {
                painter.drawImage(target.topLeft(), out);
            } else {
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter.drawImage(target, out);
            }
        }
        cpu += ThreadCpuSeconds() - start;
    }
    return cpu / frames;
}

// CPU seconds a call, best of a few passes over count calls; of the whole
// process, as Qt may scale in the threads of its pool.
double CpuPerCall(int count, const std::function<void(int)>& call)
{
    double best = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
        const double start = ProcessCpuSeconds();
        for (int i = 0; i < count; ++i) {
            call(i);
        }
        best = qMin(best, (ProcessCpuSeconds() - start) / count);
    }
    return best;
}

// Other ways to the pane's pixels from a frame than the view's smooth draw,
// each alone, against the bare decode: why the floor holds that draw.
QString WaysToThePane(const QList<QByteArray>& jpegs, const QSize& pane)
{
    QList<QImage> frames;
    for (const QByteArray& jpeg : jpegs) {
        QImage frame;
        BareDecodeOne(jpeg, frame);
        frames.append(frame);
    }
    const QSize size = frames.first().size();
    const QSize fitted = size.scaled(pane, Qt::KeepAspectRatio);
    if (fitted == size) {
        return QStringLiteral("the frame has the pane's size");
    }
    // The smallest scale in eighths that the DCT gives at least the pane's size at.
    int eighths = 1;
    while (eighths < 16 && ((size.width() * eighths + 7) / 8 < fitted.width() ||
                            (size.height() * eighths + 7) / 8 < fitted.height())) {
        ++eighths;
    }
    QImage out;
    QImage shown(pane, QImage::Format_RGB32);
    const int count = frames.size();
    const double decode = CpuPerCall(count, [&](int i) { BareDecodeOne(jpegs.at(i), out); });
    const auto draw = [&](bool smooth) {
        return CpuPerCall(count, [&](int i) {
            QPainter painter(&shown);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            painter.drawImage(QRect(QPoint(0, 0), fitted), frames.at(i));
        });
    };
    const double smooth = draw(true);
    const double plain = draw(false);
    const double scaled = CpuPerCall(
        count, [&](int i) { out = frames.at(i).scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); });
    const double dct = CpuPerCall(count, [&](int i) { BareDecodeOne(jpegs.at(i), out, eighths); });
    return QString::asprintf("to %dx%d: bare decode %.2f ms; smooth draw (the view's) %.2f ms; QImage::scaled, "
                             "smooth, %.2f ms; a decode at %d/8 in the DCT (%dx%d) %.2f ms; a plain draw %.2f ms",
                             fitted.width(), fitted.height(), decode * 1e3, smooth * 1e3, scaled * 1e3, eighths,
                             out.width(), out.height(), dct * 1e3, plain * 1e3);
}

// The simulated unit in a thread of its own, sending ready frames at a
// given rate once logged in. Its CPU time is left out of the program's.
class UnitThread : public QThread
{
public:
    explicit UnitThread(const CMSimUnitConfig& config) : m_Config(config) {}

    std::atomic<bool> listening{false};
    std::atomic<int> framesSent{0};
    std::atomic<double> cpu{0};

    // Frames to send from now on, at fps (0: none).
    void SetStream(const QList<QByteArray>& frames, double fps)
    {
        QMetaObject::invokeMethod(m_pContext, [this, frames, fps] {
            m_Frames = frames;
            m_Timer->stop();
            if (fps > 0 && !frames.isEmpty()) {
                m_Timer->start(qMax(1, qRound(1000.0 / fps)));
            }
        }, Qt::BlockingQueuedConnection);
    }

protected:
    void run() override
    {
        CMSimUnit unit(m_Config);
        QObject context;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        m_pContext = &context;
        m_Timer = &timer;
        int next = 0;
        QObject::connect(&timer, &QTimer::timeout, &context, [&] {
            if (unit.IsLoggedIn() && !m_Frames.isEmpty()) {
                unit.Live().SendFrameData(m_Frames.at(next++ % m_Frames.size()));
                ++framesSent;
            }
            cpu = ThreadCpuSeconds();
        });
        listening = unit.Start();
        exec();
    }

private:
    CMSimUnitConfig m_Config;
    QObject* m_pContext = nullptr;
    QTimer* m_Timer = nullptr;
    QList<QByteArray> m_Frames;
};

// The window: the live pane between a bar on the left and the menu on the
// right, as on the live view screen, drawn with every frame.
struct LiveWindow
{
    QWidget window;
    LiveViewWidget* pane = nullptr;
    int paints = 0;

    LiveWindow()
    {
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* bar = new QWidget(&window);
        bar->setFixedWidth(96);
        bar->setAutoFillBackground(true);
        auto* menu = new QWidget(&window);
        menu->setFixedWidth(150);
        menu->setAutoFillBackground(true);
        pane = new LiveViewWidget(&window);
        layout->addWidget(bar);
        layout->addWidget(pane, 1);
        layout->addWidget(menu);
    }
};

class PaintCounter : public QObject
{
public:
    explicit PaintCounter(int* count) : m_pCount(count) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++*m_pCount;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int* m_pCount;
};

void RunFor(int msec)
{
    QEventLoop loop;
    QTimer::singleShot(msec, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Viewer
{
    CMTcpConnectionApl connection{nullptr};
    CMRebuildImage rebuild{nullptr};
    CMUdpReceiver receiver{nullptr, &rebuild};
    LiveWindow live;
    int shown = 0;
};

struct Measured
{
    double cpuPerFrame = 0;   // s, the program's
    double cpuShare = 0;      // of one core
    int sent = 0;
    int shown = 0;
    int paints = 0;
    QMap<QString, double> threads;   // s a shown frame, by thread name
};

Measured Stream(Viewer& viewer, UnitThread& unit, const QList<QByteArray>& frames, double fps, int warmMs, int runMs)
{
    unit.SetStream(frames, fps);
    RunFor(warmMs);
    const int sent0 = unit.framesSent;
    const int shown0 = viewer.shown;
    const int paints0 = viewer.live.paints;
    const double unit0 = unit.cpu;
    const double cpu0 = ProcessCpuSeconds();
    const QMap<QString, double> threads0 = ThreadCpuByName();
    QElapsedTimer clock;
    clock.start();
    RunFor(runMs);
    const double wall = clock.nsecsElapsed() / 1e9;
    Measured m;
    const double unitCpu = unit.cpu - unit0;
    const double cpu = ProcessCpuSeconds() - cpu0 - unitCpu;
    const QMap<QString, double> threads1 = ThreadCpuByName();
    m.sent = unit.framesSent - sent0;
    m.shown = viewer.shown - shown0;
    m.paints = viewer.live.paints - paints0;
    unit.SetStream({}, 0);
    RunFor(300);
    m.cpuPerFrame = m.shown > 0 ? cpu / m.shown : 0;
    m.cpuShare = cpu / wall;
    // By thread, per shown frame; per frame sent when none is shown.
    const int perFrames = m.shown > 0 ? m.shown : m.sent;
    for (auto it = threads1.begin(); it != threads1.end(); ++it) {
        if (perFrames > 0) {
            m.threads[it.key()] = (it.value() - threads0.value(it.key())) / perFrames;
        }
    }
    return m;
}

QString ByThread(const Measured& m)
{
    QStringList split;
    for (auto it = m.threads.begin(); it != m.threads.end(); ++it) {
        if (it.value() * 1e3 >= 0.001) {
            split << QString::asprintf("%s %.3f", qPrintable(it.key()), it.value() * 1e3);
        }
    }
    return split.join(QStringLiteral(", "));
}

double ParseDownload(int fileSize, int chunkSize)
{
    QVariantMap map;
    map.insert(KEY_KIND, KIND_DOWNLOAD_RES);
    map.insert(KEY_DATETIME, QStringLiteral("2025/04/01 09:30:15.250"));
    map.insert(KEY_FILE_PATH, QStringLiteral("Internal/IMG_0001.tif"));
    map.insert(KEY_ENABLED, true);
    map.insert(KEY_FILE, QByteArray(fileSize, 'k'));
    const QByteArray frame = CMProtocolCodec::EncodeFrame(CMProtocolCodec::EncodeBody(map));
    QList<QByteArray> chunks;
    for (int i = 0; i < frame.size(); i += chunkSize) {
        chunks.append(frame.mid(i, chunkSize));
    }
    // Bytes from the network are not in the cache: evict the chunks first.
    static QByteArray scratch(768 * 1024 * 1024, '\0');
    for (int i = 0; i < scratch.size(); i += 64) {
        scratch[i] = static_cast<char>(scratch.at(i) + 1);
    }
    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    QElapsedTimer timer;
    timer.start();
    int messages = 0;
    for (const QByteArray& chunk : chunks) {
        parser.Append(chunk);
        QVariantMap message;
        while (parser.Next(message) == CMFrameParser::PARSE_MESSAGE) {
            ++messages;
        }
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (messages != 1) {
        Out() << "parser yielded " << messages << " messages" << Qt::endl;
    }
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    // Large blocks from the heap and kept after free, so that both sizes pay
    // the same for memory the kernel hands out: the parser is what is timed.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    KxTestEnvironment::Setup();
    QApplication app(argc, argv);
    const int runSeconds = argc > 1 ? qMax(2, atoi(argv[1])) : 15;
    const int warmSeconds = argc > 2 ? qMax(1, atoi(argv[2])) : 6;
    const int fragmentSize = 32768;

    const quint16 udpPort = KxLivePort(UNIT);
    CMSimUnitConfig config;
    config.address = QHostAddress(UNIT);
    config.strUserID = QStringLiteral("bench");
    config.iUdpPort = udpPort;
    config.live.dFps = 0;
    config.live.iFragmentSize = fragmentSize;
    UnitThread unit(config);
    unit.setObjectName(QStringLiteral("sim unit"));
    unit.start();
    QElapsedTimer wait;
    wait.start();
    while (!unit.listening && wait.elapsed() < 10000) {
        QThread::msleep(10);
    }
    if (!unit.listening) {
        Out() << "the simulated unit did not start on " << UNIT << Qt::endl;
        return 2;
    }

    Viewer viewer;
    viewer.connection.SetRebuildImageInstance(&viewer.rebuild);
    PaintCounter counter(&viewer.live.paints);
    viewer.live.pane->GetViewCtrl()->GetViewWidget()->installEventFilter(&counter);
    // What the live view does with each frame.
    QObject::connect(&viewer.rebuild, &CMRebuildImage::NewImage, &app, [&] {
        QImage image;
        QSize frameSize;
        viewer.rebuild.GetImage(image, frameSize);
        viewer.live.pane->UpdateImage(&image, frameSize);
        viewer.rebuild.SetDrawBox(viewer.live.pane->DrawBox());
        ++viewer.shown;
    });
    const QSize screen(1920, 1080);
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr && primary->size() == screen) {
        // Without a window manager only the geometry makes it full screen.
        viewer.live.window.setGeometry(primary->geometry());
        viewer.live.window.showFullScreen();
    } else {
        viewer.live.window.resize(screen);
        viewer.live.window.show();
    }
    bool loggedIn = false;
    {
        QEventLoop login;
        QObject::connect(&viewer.connection, &CMTcpConnectionApl::RecvLoginRes, &login,
                         [&](bool granted, const QString& address, int port) {
                             loggedIn = granted && viewer.receiver.UdpConnect(address, port,
                                                                              viewer.connection.LocalAddress());
                             login.quit();
                         });
        QTimer::singleShot(10000, &login, &QEventLoop::quit);
        viewer.connection.TCPConnect(UNIT, 12103);
        viewer.connection.SendLoginReq(ScrambleString("bench"), ScrambleString(""), false);
        login.exec();
    }
    if (!loggedIn) {
        Out() << "no log-in" << Qt::endl;
        return 2;
    }
    RunFor(200);
    viewer.rebuild.SetDrawBox(viewer.live.pane->DrawBox());
    const QSize view = viewer.live.pane->GetViewCtrl()->GetViewWidget()->size();
    Out() << "window " << viewer.live.window.width() << "x" << viewer.live.window.height() << " on "
          << QGuiApplication::platformName() << ", live pane " << view.width() << "x" << view.height() << ", "
          << runSeconds << " s after " << warmSeconds << " s of warm-up" << Qt::endl;

    struct Case
    {
        QSize size;
        double fps;
        double target;
    };
    bool livePass = true;
    // KX_BENCH_ONLY=<frame width>, or "minimised": that stream alone, e.g.
    // under a profiler.
    const bool onlyMinimised = qgetenv("KX_BENCH_ONLY") == "minimised";
    const int only = onlyMinimised ? -1 : qEnvironmentVariableIntValue("KX_BENCH_ONLY");
    QList<QByteArray> fullHd;
    for (int i = 0; i < 8; ++i) {
        fullHd.append(MakeFrame(i, QSize(1920, 1080)));
    }
    for (const Case& c : {Case{QSize(1920, 1080), 30, 1.3}, Case{QSize(3840, 2160), 20, 1.3},
                          Case{QSize(640, 480), 10, 1.3}}) {
        if (only != 0 && only != c.size.width()) {
            continue;
        }
        QList<QByteArray> frames;
        qint64 bytes = 0;
        for (int i = 0; i < 8; ++i) {
            frames.append(MakeFrame(i, c.size));
            bytes += frames.last().size();
        }
        const double bare = BareDecodeCpu(frames);
        const int pacedFrames = qMax(20, int(c.fps * 3));
        const double paced = PacedFloorCpu(frames, c.fps, QSize(), pacedFrames);
        const QSize paneSize = viewer.live.pane->GetViewCtrl()->GetViewWidget()->size();
        const double drawnBefore = PacedFloorCpu(frames, c.fps, paneSize, pacedFrames);
        const Measured m = Stream(viewer, unit, frames, c.fps, warmSeconds * 1000, runSeconds * 1000);
        // The paced floor varies most from run to run: taken on both sides.
        const double pacedDrawn = (drawnBefore + PacedFloorCpu(frames, c.fps, paneSize, pacedFrames)) / 2;
        const double bareAfter = BareDecodeCpu(frames);
        const double tight = qMin(bare, bareAfter);
        const double shownShare = m.sent > 0 ? double(m.shown) / m.sent : 0;
        const double ratio = pacedDrawn > 0 ? m.cpuPerFrame / pacedDrawn : 0;
        const bool pass = ratio <= c.target && shownShare >= 0.99;
        livePass = livePass && pass;
        Out() << QString::asprintf("%dx%d at %.0f fps (frames of %lld KiB): the program %.2f ms a shown frame (%.1f %% "
                                   "of a core); its floor, a bare decode and one smooth draw into the pane at the "
                                   "stream's pace, %.2f ms: ratio %.2f (target <= %.1f); shown %d of %d sent (%.1f %%, "
                                   "target >= 99 %%), %d paints at 1/%d: %s",
                                   c.size.width(), c.size.height(), c.fps, static_cast<long long>(bytes / 8 / 1024),
                                   m.cpuPerFrame * 1e3, m.cpuShare * 100, pacedDrawn * 1e3, ratio, c.target, m.shown,
                                   m.sent, shownShare * 100, m.paints, viewer.rebuild.LastScaleDivisor(),
                                   pass ? "PASS" : "FAIL")
              << Qt::endl;
        Out() << QString::asprintf("  a bare libjpeg-turbo decode alone: %.2f ms a frame in a tight loop, %.2f ms at "
                                   "the stream's pace; the program against them: %.2f, %.2f",
                                   tight * 1e3, paced * 1e3, m.cpuPerFrame / tight, m.cpuPerFrame / paced)
              << Qt::endl;
        Out() << "  ms a shown frame by thread: " << ByThread(m) << Qt::endl;
        Out() << "  ways to the pane " << WaysToThePane(frames, paneSize) << Qt::endl;
    }

    if (only > 0) {
        unit.quit();
        unit.wait();
        return livePass ? 0 : 1;
    }
    // Minimised: nothing shows the picture, so nothing is decoded.
    viewer.live.window.showMinimized();
    viewer.live.window.hide();
    viewer.rebuild.SetDecoding(false);
    const Measured hidden = Stream(viewer, unit, fullHd, 30, warmSeconds * 1000, runSeconds * 1000);
    const bool hiddenPass = hidden.cpuShare <= 0.01;
    Out() << QString::asprintf("1920x1080 at 30 fps minimised: %.2f %% of a core (target <= 1 %%), %d frames sent, "
                               "%d decoded: %s",
                               hidden.cpuShare * 100, hidden.sent, hidden.shown, hiddenPass ? "PASS" : "FAIL")
          << Qt::endl;
    Out() << "  ms a frame sent by thread: " << ByThread(hidden) << Qt::endl;
    if (onlyMinimised) {
        unit.quit();
        unit.wait();
        return hiddenPass ? 0 : 1;
    }
    ParseDownload(1 << 20, 65536);   // warm up
    double small = 1e9;
    double large = 1e9;
    for (int run = 0; run < 5; ++run) {
        small = qMin(small, ParseDownload(8 << 20, 65536));
        large = qMin(large, ParseDownload(64 << 20, 65536));
    }
    const double growth = large / small;
    Out() << QString::asprintf("stream parsing: 8 MiB DownloadRes in 64 KiB chunks %.1f ms, 64 MiB %.1f ms, "
                               "ratio %.2f (target <= 10): %s",
                               small, large, growth, growth <= 10.0 ? "PASS" : "FAIL")
          << Qt::endl;
    unit.quit();
    unit.wait();
    return livePass && hiddenPass && growth <= 10.0 ? 0 : 1;
}
