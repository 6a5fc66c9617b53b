// Speed of the device link: the live picture from the datagrams to the
// pixels on the window against the bare library calls that make them (a
// libjpeg-turbo decode of the same frames, libyuv's bilinear scale to the
// size the pane draws them at and one copy into a pane-sized picture), the
// window thread's share, a tap's answer while 4K plays, the same frames
// through GStreamer's player, the cost while minimised (the main window's,
// through bench_app), and the stream parser on a large download answer.
#include "core/CMCommonDef.h"
#include "core/CMScramble.h"
#include "device/CMFrameParser.h"
#include "device/CMFrameScaler.h"
#include "device/CMJpegDecoder.h"
#include "device/CMPictureFit.h"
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
#include "testsupport/KxPicture.h"
#include "testsupport/KxTestEnvironment.h"
#include "testsupport/KxThreadCpu.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>
#include <libyuv/scale_argb.h>
#ifdef KX_BENCH_PIXMAN
#include <pixman.h>
#endif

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

double LoadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The bare way to the pane's pixels, tight (no pause between frames): a
// libjpeg-turbo decode into 4-byte pixels at 8/eighths of the frame's size,
// libyuv's bilinear scale to the pixels the pane covers with the frame,
// one copy into a pane-sized picture. CPU seconds a frame, the mean of a
// few passes over the frames; `decodeOnly` gets the decode's own share.
// With pauseMs, the same steps with that pause after each frame, as a
// stream paces them: what a cold cache and a waking core add.
double FloorCpu(const QList<QByteArray>& jpegs, int eighths, const QRect& covered, const QSize& pane,
                double* decodeOnly = nullptr, int pauseMs = 0)
{
    QImage decoded;
    QImage scaled(covered.size(), QImage::Format_RGB32);
    QImage shown(pane, QImage::Format_RGB32);
    shown.fill(Qt::black);
    const int passes = pauseMs > 0 ? 2 : 5;
    double decode = 0;
    const double start = ThreadCpuSeconds();
    for (int pass = 0; pass < passes; ++pass) {
        for (const QByteArray& jpeg : jpegs) {
            const double before = ThreadCpuSeconds();
            BareDecodeOne(jpeg, decoded, eighths);
            decode += ThreadCpuSeconds() - before;
            const QImage* source = &decoded;
            if (decoded.size() != covered.size()) {
                libyuv::ARGBScale(decoded.constBits(), int(decoded.bytesPerLine()), decoded.width(), decoded.height(),
                                  scaled.bits(), int(scaled.bytesPerLine()), scaled.width(), scaled.height(),
                                  libyuv::kFilterBilinear);
                source = &scaled;
            }
            for (int y = 0; y < covered.height(); ++y) {
                std::memcpy(shown.scanLine(covered.top() + y) + covered.left() * 4, source->constScanLine(y),
                            size_t(covered.width()) * 4);
            }
            if (pauseMs > 0) {
                QThread::msleep(static_cast<unsigned long>(pauseMs));
            }
        }
    }
    const int frames = passes * jpegs.size();
    if (decodeOnly != nullptr) {
        *decodeOnly = decode / frames;
    }
    return (ThreadCpuSeconds() - start) / frames;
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


// Ways from a decoded frame to the pane's pixels, each alone, with how close
// each comes to Qt's smooth draw (what the view did at each paint before).
QString WaysToThePane(const QList<QByteArray>& jpegs, int eighths, const QSize& pane)
{
    QList<QImage> frames;
    for (const QByteArray& jpeg : jpegs) {
        QImage frame;
        BareDecodeOne(jpeg, frame, eighths);
        frames.append(frame);
    }
    const QSize size = frames.first().size();
    const QRectF target =
        CMPictureFit::Target(size, pane, CMPictureFit::FitScale(size, pane), QPointF());
    const QRect covered = CMPictureFit::Covered(target, 1.0);
    if (covered.size() == size) {
        return QStringLiteral("none: the frame has the size drawn");
    }
    const int count = frames.size();
    QImage qt(pane, QImage::Format_RGB32);
    qt.fill(Qt::black);
    const double smooth = CpuPerCall(count, [&](int i) {
        QPainter painter(&qt);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, frames.at(i));
    });
    const double plain = CpuPerCall(count, [&](int i) {
        QPainter painter(&qt);
        painter.drawImage(target, frames.at(i));
    });
    QImage reference(pane, QImage::Format_RGB32);
    reference.fill(Qt::black);
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, frames.first());
    }
    const auto placed = [&](const QImage& scaled) {
        QImage out(pane, QImage::Format_RGB32);
        out.fill(Qt::black);
        QPainter painter(&out);
        painter.drawImage(covered.topLeft(), scaled);
        painter.end();
        return out;
    };
    QImage scaled(covered.size(), QImage::Format_RGB32);
    const auto yuv = [&](const QImage& frame) {
        libyuv::ARGBScale(frame.constBits(), int(frame.bytesPerLine()), frame.width(), frame.height(), scaled.bits(),
                          int(scaled.bytesPerLine()), scaled.width(), scaled.height(), libyuv::kFilterBilinear);
    };
    const double libyuvCpu = CpuPerCall(count, [&](int i) { yuv(frames.at(i)); });
    yuv(frames.first());
    const double libyuvPsnr = KxPicture::Psnr(placed(scaled), reference);
    // The program's: libyuv's bilinear row kernels at the positions Qt samples.
    const QPointF origin = target.topLeft() - QPointF(covered.topLeft());
    const double rowsCpu = CpuPerCall(
        count, [&](int i) { CMFrameScaler::ScalePlaced(frames.at(i), scaled, covered.size(), origin, target.size()); });
    CMFrameScaler::ScalePlaced(frames.first(), scaled, covered.size(), origin, target.size());
    const double rowsPsnr = KxPicture::Psnr(placed(scaled), reference);
    QString pixmanText = QStringLiteral("pixman not built in");
#ifdef KX_BENCH_PIXMAN
    // pixman samples where Qt does: the whole target, its fractions too.
    QImage pixmanOut(pane, QImage::Format_RGB32);
    pixmanOut.fill(Qt::black);
    const auto pix = [&](const QImage& frame) {
        pixman_image_t* source = pixman_image_create_bits(PIXMAN_x8r8g8b8, frame.width(), frame.height(),
                                                          const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(
                                                              frame.constBits())),
                                                          int(frame.bytesPerLine()));
        pixman_image_t* target8888 =
            pixman_image_create_bits(PIXMAN_x8r8g8b8, pixmanOut.width(), pixmanOut.height(),
                                     reinterpret_cast<uint32_t*>(pixmanOut.bits()), int(pixmanOut.bytesPerLine()));
        pixman_transform_t transform;
        pixman_transform_init_identity(&transform);
        const double sx = frame.width() / target.width();
        const double sy = frame.height() / target.height();
        transform.matrix[0][0] = pixman_double_to_fixed(sx);
        transform.matrix[0][2] = pixman_double_to_fixed(-target.left() * sx);
        transform.matrix[1][1] = pixman_double_to_fixed(sy);
        transform.matrix[1][2] = pixman_double_to_fixed(-target.top() * sy);
        pixman_image_set_transform(source, &transform);
        pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
        pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, target8888, covered.left(), covered.top(), 0, 0,
                                 covered.left(), covered.top(), covered.width(), covered.height());
        pixman_image_unref(source);
        pixman_image_unref(target8888);
    };
    const double pixmanCpu = CpuPerCall(count, [&](int i) { pix(frames.at(i)); });
    pix(frames.first());
    pixmanText = QString::asprintf("pixman bilinear %.2f ms (%.1f dB)", pixmanCpu * 1e3, KxPicture::Psnr(pixmanOut, reference));
#endif
    return QString::asprintf("%dx%d to %dx%d: Qt's smooth draw %.2f ms; libyuv ARGBScale bilinear %.2f ms (%.1f dB "
                             "against Qt's); libyuv's bilinear rows placed as Qt samples (the program's) %.2f ms "
                             "(%.1f dB); %s; a plain draw (not smooth) %.2f ms",
                             size.width(), size.height(), covered.width(), covered.height(), smooth * 1e3,
                             libyuvCpu * 1e3, libyuvPsnr, rowsCpu * 1e3, rowsPsnr, qPrintable(pixmanText),
                             plain * 1e3);
}

// The simulated unit in a thread of its own, sending ready frames at a
// given rate once logged in. Its CPU time is left out of the program's.
class UnitThread : public QThread
{
public:
    explicit UnitThread(const CMSimUnitConfig& config) : m_Config(config) {}

    std::atomic<bool> listening{false};
    // Its start was tried (listening says how it went).
    std::atomic<bool> started{false};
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
        started = true;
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
    QPushButton* tab = nullptr;
    int paints = 0;

    LiveWindow()
    {
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* bar = new QWidget(&window);
        bar->setFixedWidth(96);
        bar->setAutoFillBackground(true);
        // A tab of the bar: a tap turns it on or off.
        tab = new QPushButton(QStringLiteral("Tab"), bar);
        tab->setCheckable(true);
        tab->setGeometry(8, 8, 80, 80);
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

// The peer: the same frames played at the same rate by GStreamer's
// gst-launch-1.0 to an X window of the size the pane draws them at.
struct Peer
{
    QString skipped;        // why it did not run; empty when it did
    double cpuPerFrame = 0; // s a rendered frame, over the measured time
    double cpuShare = 0;    // of one core
    int frames = 0;         // played in all
    int dropped = 0;        // by any element (QoS), in all
    QString droppedBy;
};

Peer PlayThroughGStreamer(const QList<QByteArray>& jpegs, double fps, const QSize& size, int warmMs, int runMs)
{
    Peer peer;
    const QString launch = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (launch.isEmpty()) {
        peer.skipped = QStringLiteral("gst-launch-1.0 not installed (scripts/setup-deps.sh)");
        return peer;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        peer.skipped = QStringLiteral("no X display (QT_QPA_PLATFORM=xcb under Xvfb)");
        return peer;
    }
    QTemporaryDir folder;
    for (int i = 0; i < jpegs.size(); ++i) {
        QFile file(folder.filePath(QStringLiteral("frame-%1.jpg").arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(jpegs.at(i)) != jpegs.at(i).size()) {
            peer.skipped = QStringLiteral("frames not written to %1").arg(folder.path());
            return peer;
        }
    }
    // A second past the measured time, so that it still plays when measured.
    peer.frames = int(std::lround(fps * (warmMs + runMs + 1000) / 1000.0));
    const QString pipeline =
        QStringLiteral("multifilesrc location=%1/frame-%d.jpg loop=true index=0 stop-index=%2 num-buffers=%3 "
                       "caps=image/jpeg,framerate=%4/1 ! jpegdec ! videoscale method=bilinear ! "
                       "video/x-raw,width=%5,height=%6 ! videoconvert ! ximagesink sync=true")
            .arg(folder.path())
            .arg(jpegs.size() - 1)
            .arg(peer.frames)
            .arg(qRound(fps))
            .arg(size.width())
            .arg(size.height());
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -m: every bus message, the QoS ones among them, which carry each
    // element's count of frames dropped.
    process.start(launch, QStringList{QStringLiteral("-m")} + pipeline.split(QLatin1Char(' ')));
    if (!process.waitForStarted(30000)) {
        peer.skipped = QStringLiteral("gst-launch-1.0 did not start: %1").arg(process.errorString());
        return peer;
    }
    RunFor(warmMs);
    const double cpu0 = KxProcessCpuSeconds(process.processId());
    QElapsedTimer clock;
    clock.start();
    RunFor(runMs);
    const double cpu1 = KxProcessCpuSeconds(process.processId());
    const double wall = clock.nsecsElapsed() / 1e9;
    const int endMsec = int(1000.0 * peer.frames / fps) + 60000;
    if (!process.waitForFinished(endMsec)) {
        process.kill();
        process.waitForFinished(10000);
    }
    const QString said = QString::fromUtf8(process.readAll());
    if (cpu0 < 0 || cpu1 < 0 || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        peer.skipped = QStringLiteral("gst-launch-1.0 ended early (exit %1): %2")
                           .arg(process.exitCode())
                           .arg(said.right(300).simplified());
        return peer;
    }
    // The last count each element gave.
    QMap<QString, int> dropped;
    static const QRegularExpression qos(
        QStringLiteral("from element \"([^\"]+)\" \\(qos\\):.*dropped=\\(guint64\\)(\\d+)"));
    for (const QString& line : said.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = qos.match(line);
        if (match.hasMatch()) {
            dropped[match.captured(1)] = match.captured(2).toInt();
        }
    }
    QStringList by;
    for (auto it = dropped.begin(); it != dropped.end(); ++it) {
        peer.dropped += it.value();
        by << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    }
    peer.droppedBy = by.isEmpty() ? QStringLiteral("none") : by.join(QStringLiteral(", "));
    // The frames rendered while measured, at the share rendered in all.
    const double rendered = fps * wall * double(peer.frames - peer.dropped) / peer.frames;
    peer.cpuShare = (cpu1 - cpu0) / wall;
    peer.cpuPerFrame = rendered > 0 ? (cpu1 - cpu0) / rendered : 0;
    return peer;
}

struct Viewer
{
    CMTcpConnectionApl connection{nullptr};
    CMRebuildImage rebuild{nullptr};
    CMUdpReceiver receiver{nullptr, &rebuild, CMUdpReceiver::Threading::Own};
    LiveWindow live;
    int shown = 0;
    // Off: frames are decoded and scaled for the pane as ever, not shown.
    bool draw = true;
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

// Taps on the tab from another thread, as the system's input thread hands
// them in, each timed from its event until the tab has drawn its answer.
class Tapper : public QThread
{
public:
    Tapper(QPushButton* tab, int count, int intervalMs) : m_pTab(tab), m_iCount(count), m_iInterval(intervalMs)
    {
        m_pTab->installEventFilter(&m_Filter);
        QObject::connect(m_pTab, &QPushButton::clicked, m_pTab, [this] { m_Filter.clicked = true; });
    }
    ~Tapper() override { m_pTab->removeEventFilter(&m_Filter); }

    QList<double> Answers() const { return m_Filter.answers; }

protected:
    void run() override
    {
        for (int i = 0; i < m_iCount; ++i) {
            QThread::msleep(static_cast<unsigned long>(m_iInterval));
            const QPointF at(40, 40);
            m_Filter.sent = Now();
            QCoreApplication::postEvent(m_pTab, new QMouseEvent(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton,
                                                                Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(m_pTab, new QMouseEvent(QEvent::MouseButtonRelease, at, at, at, Qt::LeftButton,
                                                                Qt::NoButton, Qt::NoModifier));
        }
    }

private:
    static double Now()
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec + ts.tv_nsec / 1e9;
    }
    struct Filter : QObject
    {
        std::atomic<double> sent{0};
        bool clicked = false;
        QList<double> answers;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && clicked) {
                // The paint is done when the next event comes; its start is near enough.
                clicked = false;
                answers.append(Now() - sent);
            }
            return QObject::eventFilter(watched, event);
        }
    };
    QPushButton* m_pTab;
    int m_iCount;
    int m_iInterval;
    Filter m_Filter;
};

Measured Stream(Viewer& viewer, UnitThread& unit, const QList<QByteArray>& frames, double fps, int warmMs, int runMs,
                QList<double>* taps = nullptr)
{
    unit.SetStream(frames, fps);
    RunFor(warmMs);
    const int sent0 = unit.framesSent;
    const int shown0 = viewer.shown;
    const int paints0 = viewer.live.paints;
    const double unit0 = unit.cpu;
    const double cpu0 = ProcessCpuSeconds();
    const QMap<QString, double> threads0 = KxThreadCpuByName();
    QElapsedTimer clock;
    clock.start();
    RunFor(runMs);
    const double wall = clock.nsecsElapsed() / 1e9;
    Measured m;
    const double unitCpu = unit.cpu - unit0;
    const double cpu = ProcessCpuSeconds() - cpu0 - unitCpu;
    const QMap<QString, double> threads1 = KxThreadCpuByName();
    m.sent = unit.framesSent - sent0;
    m.shown = viewer.shown - shown0;
    m.paints = viewer.live.paints - paints0;
    if (taps != nullptr) {
        // Taps while the stream goes on, after its CPU time was taken.
        // A few more than the 20 the median is taken of: a tap whose paint
        // runs into the next tap's is not timed.
        Tapper tapper(viewer.live.tab, 24, 150);
        tapper.start();
        while (!tapper.isFinished()) {
            RunFor(50);
        }
        RunFor(200);
        *taps = tapper.Answers();
    }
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

// Minor page faults of the calling thread so far.
long ThreadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

struct ParseCost
{
    double cpuMs = 0;   // the parsing thread's CPU time
    long faults = 0;    // pages the system handed it meanwhile
};

// The parser's CPU time over one "DownloadRes" of fileSize bytes in chunks.
// The memory it will take is touched first: the check is of the parse, not
// of the pages a fresh heap hands out (which a loaded machine slows most).
ParseCost ParseDownload(int fileSize, int chunkSize)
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
    {
        // Freed to the heap, which keeps it (M_TRIM_THRESHOLD): the
        // parser's buffer comes out of pages already backed.
        QByteArray touched(frame.size() * 2 + (1 << 20), '\0');
    }
    // Bytes from the network are not in the cache: evict the chunks first.
    static QByteArray scratch(768 * 1024 * 1024, '\0');
    for (int i = 0; i < scratch.size(); i += 64) {
        scratch[i] = static_cast<char>(scratch.at(i) + 1);
    }
    CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
    const long faults0 = ThreadFaults();
    const double cpu0 = ThreadCpuSeconds();
    int messages = 0;
    for (const QByteArray& chunk : chunks) {
        parser.Append(chunk);
        QVariantMap message;
        while (parser.Next(message) == CMFrameParser::PARSE_MESSAGE) {
            ++messages;
        }
    }
    ParseCost cost;
    cost.cpuMs = (ThreadCpuSeconds() - cpu0) * 1e3;
    cost.faults = ThreadFaults() - faults0;
    if (messages != 1) {
        Out() << "parser yielded " << messages << " messages" << Qt::endl;
    }
    return cost;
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
    // bench_device [run seconds] [warm-up seconds] [--load N]: --load runs N
    // busy processes beside the minimised stream once more.
    QStringList args = QCoreApplication::arguments().mid(1);
    int extraLoad = 0;
    const int loadAt = int(args.indexOf(QStringLiteral("--load")));
    if (loadAt >= 0 && loadAt + 1 < args.size()) {
        extraLoad = qBound(0, args.at(loadAt + 1).toInt(), 64);
        args.erase(args.begin() + loadAt, args.begin() + loadAt + 2);
    }
    const int runSeconds = args.size() > 0 ? qMax(2, args.at(0).toInt()) : 15;
    const int warmSeconds = args.size() > 1 ? qMax(1, args.at(1).toInt()) : 6;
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
    // Every way out stops the unit's thread first: a QThread destroyed
    // while it runs aborts the process.
    struct UnitStop
    {
        UnitThread& unit;
        ~UnitStop()
        {
            unit.quit();
            unit.wait();
        }
    } unitStop{unit};
    // A loaded machine may take long to start and log in: no figure depends on it.
    const int startWaitMsec = 120000;
    QElapsedTimer wait;
    wait.start();
    while (!unit.started && wait.elapsed() < startWaitMsec) {
        QThread::msleep(10);
    }
    if (!unit.listening) {
        Out() << "the simulated unit did not start on " << UNIT << " within " << wait.elapsed() / 1000
              << " s (load average " << LoadAverage() << ")" << Qt::endl;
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
        if (viewer.draw) {
            viewer.live.pane->UpdateImage(&image, frameSize);
        }
        ++viewer.shown;
    });
    viewer.live.pane->SetPictureSource(&viewer.rebuild);
    const QSize screen(1920, 1080);
    const QScreen* primary = QGuiApplication::primaryScreen();
    // Without a window manager only the geometry makes it full screen.
    const auto fullScreen = [&]() {
        if (primary != nullptr && primary->size() == screen) {
            viewer.live.window.setGeometry(primary->geometry());
            viewer.live.window.showFullScreen();
        } else {
            viewer.live.window.resize(screen);
            viewer.live.window.show();
        }
    };
    fullScreen();
    bool loggedIn = false;
    {
        QEventLoop login;
        QObject::connect(&viewer.connection, &CMTcpConnectionApl::RecvLoginRes, &login,
                         [&](bool granted, const QString& address, int port) {
                             loggedIn = granted && viewer.receiver.UdpConnect(address, port,
                                                                              viewer.connection.LocalAddress());
                             login.quit();
                         });
        QTimer::singleShot(startWaitMsec, &login, &QEventLoop::quit);
        wait.restart();
        viewer.connection.TCPConnect(UNIT, 12103);
        viewer.connection.SendLoginReq(ScrambleString("bench"), ScrambleString(""), false);
        login.exec();
    }
    if (!loggedIn) {
        Out() << "no log-in to the simulated unit on " << UNIT << " after " << wait.elapsed() / 1000
              << " s (load average " << LoadAverage() << ")" << Qt::endl;
        return 2;
    }
    RunFor(200);
    const QSize view = viewer.live.pane->GetViewCtrl()->GetViewWidget()->size();
    Out() << "window " << viewer.live.window.width() << "x" << viewer.live.window.height() << " on "
          << QGuiApplication::platformName() << ", live pane " << view.width() << "x" << view.height() << ", "
          << runSeconds << " s after " << warmSeconds << " s of warm-up; load average " << LoadAverage() << " on "
          << QThread::idealThreadCount() << " cores" << Qt::endl;

    struct Case
    {
        QSize size;
        double fps;
    };
    const double floorTarget = 1.3;
    bool livePass = true;
    // KX_BENCH_ONLY=<frame width>, or "minimised": that stream alone, e.g.
    // under a profiler.
    const bool onlyMinimised = qgetenv("KX_BENCH_ONLY") == "minimised";
    const int only = onlyMinimised ? -1 : qEnvironmentVariableIntValue("KX_BENCH_ONLY");
    ViewWidget* viewWidget = viewer.live.pane->GetViewCtrl()->GetViewWidget();
    for (const Case& c : {Case{QSize(1920, 1080), 30}, Case{QSize(3840, 2160), 20}, Case{QSize(640, 480), 10}}) {
        if (only != 0 && only != c.size.width()) {
            continue;
        }
        QList<QByteArray> frames;
        qint64 bytes = 0;
        for (int i = 0; i < 8; ++i) {
            frames.append(MakeFrame(i, c.size));
            bytes += frames.last().size();
        }
        // The floor takes the way the program takes: the decode reduced in
        // the DCT as far as it still fills the pane, the rest by libyuv.
        const QSize paneSize = viewWidget->size();
        const qreal ratio = viewWidget->devicePixelRatioF();
        const QRect covered = CMPictureFit::FittedCovered(c.size, paneSize, ratio);
        const int divisor = CMJpegDecoder::ScaleDivisor(c.size, covered.size());
        const QSize paneDevice = (QSizeF(paneSize) * ratio).toSize();
        const double loadBefore = LoadAverage();
        double decodeBefore = 0;
        double decodeAfter = 0;
        const double floorBefore = FloorCpu(frames, 8 / divisor, covered, paneDevice, &decodeBefore);
        // The same frames, rate and fitted size through another player, before
        // and after the program: the mean of the two evens out the machine's drift.
        const Peer peerBefore =
            PlayThroughGStreamer(frames, c.fps, covered.size(), warmSeconds * 1000, runSeconds * 1000);
        const int scaled0 = viewer.rebuild.ScaledPictures();
        const int scaledPaints0 = viewWidget->ScaledPaints();
        QList<double> taps;
        const Measured m = Stream(viewer, unit, frames, c.fps, warmSeconds * 1000, runSeconds * 1000,
                                  c.size.width() == 3840 ? &taps : nullptr);
        const int scaledPictures = viewer.rebuild.ScaledPictures() - scaled0;
        const int scaledPaints = viewWidget->ScaledPaints() - scaledPaints0;
        const double floorAfter = FloorCpu(frames, 8 / divisor, covered, paneDevice, &decodeAfter);
        const double floor = (floorBefore + floorAfter) / 2;
        double pacedDecode = 0;
        const double paced = FloorCpu(frames, 8 / divisor, covered, paneDevice, &pacedDecode, int(1000 / c.fps));
        const double shownShare = m.sent > 0 ? double(m.shown) / m.sent : 0;
        const double ratioToFloor = floor > 0 ? m.cpuPerFrame / floor : 0;
        const double window = m.threads.value(QStringLiteral("window"));
        const bool windowPass = c.size.width() != 1920 || window <= 0.001;
        const bool pass = ratioToFloor <= floorTarget && shownShare >= 0.99 && windowPass;
        livePass = livePass && pass;
        Out() << QString::asprintf("%dx%d at %.0f fps (frames of %lld KiB), load average %.1f: the program %.2f ms a "
                                   "shown frame (%.1f %% of a core); its floor (a tight bare decode at 1/%d, libyuv's "
                                   "bilinear scale to %dx%d, one copy) %.2f ms (%.2f before the stream, %.2f after): "
                                   "ratio %.2f (target <= %.1f); shown %d of %d sent (%.1f %%, target >= 99 %%): %s",
                                   c.size.width(), c.size.height(), c.fps, static_cast<long long>(bytes / 8 / 1024),
                                   loadBefore, m.cpuPerFrame * 1e3, m.cpuShare * 100, divisor, covered.width(),
                                   covered.height(), floor * 1e3, floorBefore * 1e3, floorAfter * 1e3, ratioToFloor,
                                   floorTarget, m.shown, m.sent, shownShare * 100, pass ? "PASS" : "FAIL")
              << Qt::endl;
        Out() << QString::asprintf("  the window's thread %.3f ms a shown frame%s; the floor's decode alone %.2f ms; "
                                   "pictures scaled off the window %d (the warm-up's too), paints that scaled %d, paints %d",
                                   window * 1e3,
                                   c.size.width() == 1920 ? (window <= 0.001 ? " (target <= 1 ms: PASS)"
                                                                             : " (target <= 1 ms: FAIL)")
                                                          : "",
                                   (decodeBefore + decodeAfter) / 2 * 1e3, scaledPictures, scaledPaints, m.paints)
              << Qt::endl;
        Out() << "  ms a shown frame by thread: " << ByThread(m) << Qt::endl;
        const Peer peerAfter =
            PlayThroughGStreamer(frames, c.fps, covered.size(), warmSeconds * 1000, runSeconds * 1000);
        if (!peerBefore.skipped.isEmpty() || !peerAfter.skipped.isEmpty()) {
            Out() << "  the peer (GStreamer) not measured: "
                  << (peerBefore.skipped.isEmpty() ? peerAfter.skipped : peerBefore.skipped) << Qt::endl;
        } else {
            const double peerMean = (peerBefore.cpuPerFrame + peerAfter.cpuPerFrame) / 2;
            Out() << QString::asprintf("  the peer (gst-launch-1.0: multifilesrc ! jpegdec ! videoscale bilinear to "
                                       "%dx%d ! videoconvert ! ximagesink sync=true) %.2f ms a rendered frame before "
                                       "the program, %.2f after (%.1f / %.1f %% of a core), %d of %d and %d of %d "
                                       "frames rendered, dropped: %s / %s; the program %.2f ms a shown frame, %.2f "
                                       "times the peer's mean (target <= 0.8)",
                                       covered.width(), covered.height(), peerBefore.cpuPerFrame * 1e3,
                                       peerAfter.cpuPerFrame * 1e3, peerBefore.cpuShare * 100,
                                       peerAfter.cpuShare * 100, peerBefore.frames - peerBefore.dropped,
                                       peerBefore.frames, peerAfter.frames - peerAfter.dropped, peerAfter.frames,
                                       qPrintable(peerBefore.droppedBy), qPrintable(peerAfter.droppedBy),
                                       m.cpuPerFrame * 1e3, peerMean > 0 ? m.cpuPerFrame / peerMean : 0)
                  << Qt::endl;
        }
        Out() << QString::asprintf("  the floor's steps paced at %.0f fps (not the target's floor): %.2f ms a frame, "
                                   "the decode %.2f ms; the program %.2f times that",
                                   c.fps, paced * 1e3, pacedDecode * 1e3, paced > 0 ? m.cpuPerFrame / paced : 0)
              << Qt::endl;
        if (!taps.isEmpty()) {
            std::sort(taps.begin(), taps.end());
            const double median = taps.at(taps.size() / 2);
            const bool tapPass = taps.size() >= 20 && median <= 0.016;
            livePass = livePass && tapPass;
            Out() << QString::asprintf("  %d taps on a tab while it plays: answered (drawn) in %.1f ms median, %.1f "
                                       "ms at most (target: median <= 16 ms): %s",
                                       int(taps.size()), median * 1e3, taps.last() * 1e3, tapPass ? "PASS" : "FAIL")
                  << Qt::endl;
        }
        // What the window's draw of each frame costs: the same stream, its
        // frames made for the pane but not handed to it.
        viewer.draw = false;
        const Measured undrawn = Stream(viewer, unit, frames, c.fps, 1000, runSeconds * 1000);
        viewer.draw = true;
        Out() << QString::asprintf("  the same stream not drawn (frames made for the pane, not handed to it): the "
                                   "program %.2f ms a frame, %.2f times the floor; the draw %.2f ms a frame",
                                   undrawn.cpuPerFrame * 1e3, floor > 0 ? undrawn.cpuPerFrame / floor : 0,
                                   (m.cpuPerFrame - undrawn.cpuPerFrame) * 1e3)
              << Qt::endl;
        Out() << "    not drawn, ms a frame by thread: " << ByThread(undrawn) << Qt::endl;
        Out() << "  ways to the pane from the decoded frame: " << WaysToThePane(frames, 8 / divisor, paneSize) << Qt::endl;
    }

    if (only > 0) {
        return livePass ? 0 : 1;
    }
    // Without the picture: the program's own main window, minimised by its
    // Minimise tab and behind another tab, measured by bench_app in a
    // process of its own (this one holds no main window), after this
    // one's stream has stopped.
    bool hiddenPass = true;
    {
        QProcess hidden;
        hidden.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList hiddenArgs{QStringLiteral("minimised"), QStringLiteral("--seconds"), QString::number(runSeconds),
                               QStringLiteral("--warm-up"), QString::number(warmSeconds)};
        if (extraLoad > 0) {
            hiddenArgs << QStringLiteral("--load") << QString::number(extraLoad);
        }
        Out().flush();
        hidden.start(QStringLiteral(KX_BENCH_APP), hiddenArgs);
        const bool ended = hidden.waitForFinished(-1);
        hiddenPass = ended && hidden.exitStatus() == QProcess::NormalExit && hidden.exitCode() == 0;
        if (!ended || hidden.exitStatus() != QProcess::NormalExit) {
            Out() << "bench_app minimised did not end normally: " << hidden.errorString() << Qt::endl;
        }
    }
    if (onlyMinimised) {
        return hiddenPass ? 0 : 1;
    }
    ParseDownload(1 << 20, 65536);   // warm up
    ParseCost small{1e9, 0};
    ParseCost large{1e9, 0};
    for (int run = 0; run < 5; ++run) {
        const ParseCost s8 = ParseDownload(8 << 20, 65536);
        const ParseCost s64 = ParseDownload(64 << 20, 65536);
        small = s8.cpuMs < small.cpuMs ? s8 : small;
        large = s64.cpuMs < large.cpuMs ? s64 : large;
    }
    const double growth = small.cpuMs > 0 ? large.cpuMs / small.cpuMs : 0;
    Out() << QString::asprintf("stream parsing: 8 MiB DownloadRes in 64 KiB chunks %.2f ms CPU (%ld page faults), "
                               "64 MiB %.2f ms (%ld page faults), best of 5 on memory touched before; ratio %.2f "
                               "(target <= 10): %s",
                               small.cpuMs, small.faults, large.cpuMs, large.faults, growth,
                               growth <= 10.0 ? "PASS" : "FAIL")
          << Qt::endl;
    return livePass && hiddenPass && growth <= 10.0 ? 0 : 1;
}
