// The main window at the bounds of saving and of the single image, each
// with the longest time the window did not answer: a JPEG and a TIFF capture
// and a download as large as the link carries, through the simulated unit on
// loopback (its executable in a process of its own), quick swipes among
// local 100-megapixel pictures, and the cost of the live stream while the
// window is minimised or shows another tab.
#include "app/CMMainFormWidget.h"
#include "app/tests/MainWindowTestSupport.h"
#include "core/CMCommonDef.h"
#include "core/CMEventLoopProbe.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMWorkCounters.h"
#include "device/CMTcpConnectionApl.h"
#include "exif/CameraParameters.h"
#include "exif/ExifReadWrite.h"
#include "exif/ExifWriteInfo.h"
#include "imaging/CMDataAccessBase.h"
#include "imaging/CMImageIO.h"
#include "device/CMJpegDecoder.h"
#include "device/CMLiveSession.h"
#include "device/CMRebuildImage.h"
#include "imaging/ViewCtrlWidget.h"
#include "imaging/ViewWidget.h"
#include "screens/browser/CMDownloadDialog.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/ImageViewWidget.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "screens/live/CMMainWidget.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxTestEnvironment.h"
#include "testsupport/KxThreadCpu.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The window answers within this at every bound.
const qint64 TARGET_STALL_MSEC = 100;
// The simulated unit listens on this loopback address, and every connection the window is told to
// make goes to it, so the link never leaves the machine.
const QString UNIT_ADDRESS = QStringLiteral("127.0.0.176");
// The largest picture the viewer decodes, as a camera's 4:3 frame would
// come close to it: 12000 x 8333 is 99,996,000 pixels.
const int PICTURE_WIDTH = 12000;
// Integer division rounds down, so width times height never exceeds the viewer's pixel limit;
// PaintWatch compares painted images against exactly this size.
const int PICTURE_HEIGHT = int(CMImageIO::MAX_IMAGE_PIXELS / PICTURE_WIDTH);
const int PICTURES = 6;
// The grid opens on picture 0, so five swipes end on picture 5, the last one, whose decode is the
// one timed.
const int SWIPES = PICTURES - 1;
// The wait after the last swipe: one decode of the picture and this much more.
const double WAIT_MARGIN_FACTOR = 1.1;
// With a median bare decode of 740 ms, the full picture must follow the last swipe within 1.1 x
// 740 + 100 = 914 ms.
const double WAIT_MARGIN_MSEC = 100.0;

QTextStream& Out()
{
    // One stream on stdout serves the whole run; every report ends with Qt::endl, which flushes it
    // so each line appears as its measure finishes.
    static QTextStream out(stdout);
    return out;
}

QString Verdict(bool pass)
{
    return pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

double Ms(qint64 nsecs)
{
    // Nanoseconds to milliseconds, e.g. 1,500,000 ns gives 1.5 ms.
    return nsecs / 1e6;
}

// The machine's load, printed beside each figure.
QString Load()
{
    // The first field of /proc/loadavg is the one-minute load average; an unreadable file is
    // reported as unknown instead.
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("load unknown");
    }
    const QList<QByteArray> parts = file.readAll().split(' ');
    return QStringLiteral("load %1").arg(QString::fromLatin1(parts.value(0)));
}

// Debug, info and warning messages are dropped so the reports on stdout stay readable; only
// critical and fatal ones reach stderr.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
    }
}

// The simulated unit as a process of its own, as the unit is a machine of
// its own: building and sending its 256 MiB answers neither takes the
// viewer's CPU time nor its memory map. Its captures are padded to the
// largest body the protocol carries.
class UnitProcess
{
public:
    // The folder is served as the unit's storage; the capture size is the simulator's largest
    // fill, so Capture can check that the saved file has exactly that many bytes.
    bool Start(const QString& storage)
    {
        return Start({"--fps", "0", "--heartbeat", "0", "--capture-bytes", QString::number(CMSimUnit::MAX_FILL_BYTES),
                      "--images", storage});
    }
    bool Start(const QStringList& options)
    {
        // Merged channels let readAll see the start-up line whether the simulator prints it on
        // stdout or stderr.
        m_Process.setProcessChannelMode(QProcess::MergedChannels);
        m_Process.start(QStringLiteral(KX_SIM_UNIT),
                        QStringList{"--address", UNIT_ADDRESS, "--user", "viewer", "--password", "pw"} + options);
        // The output is accumulated because the start-up line may arrive split over several reads.
        QByteArray said;
        // Succeeds only when the start-up line has been seen; an exit of the process before it, or
        // 60 s without it, gives false.
        return KxLoopUntil(
                   [&] {
                       said += m_Process.readAll();
                       return said.contains("simulated unit on") || m_Process.state() == QProcess::NotRunning;
                   },
                   60000) &&
               said.contains("simulated unit on");
    }
    ~UnitProcess()
    {
        // A terminate first, with ten seconds to end, then a kill with another ten seconds, so the
        // simulator does not outlive the measure.
        m_Process.terminate();
        if (!m_Process.waitForFinished(10000)) {
            m_Process.kill();
            m_Process.waitForFinished(10000);
        }
    }

private:
    QProcess m_Process;
};

QStringList Saved(const QString& folder)
{
    // Plain file names only, sorted by name; the callers count them to check that exactly one file
    // was saved.
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

void ClearFolder(const QString& folder)
{
    // Only files are removed; a subfolder would stay.
    for (const QString& name : Saved(folder)) {
        QFile::remove(folder + QLatin1Char('/') + name);
    }
}

// One capture of the given type through the live view, from the shot until
// the file is saved and the screen has been drawn after it.
bool Capture(CMMainFormWidget& window, const QString& type, const QString& pictures)
{
    // An empty folder at the start means the single file found afterwards is this capture's.
    ClearFolder(pictures);
    // The format is set in the shared status store before the shot, so the live screen shoots in
    // it.
    CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_IMAGE_FORMAT_TYPE, type, false);
    CMMainWidget* screen = window.MainWidget();
    bool saved = false;
    bool savedResult = false;
    qint64 answerNsec = -1;
    qint64 savedNsec = -1;
    QElapsedTimer clock;
    // The lambdas capture locals by reference, so both connections are cut before the function
    // returns.
    const QMetaObject::Connection onSaved =
        QObject::connect(screen, &CMMainWidget::CaptureSavedEvent, [&](bool result) {
            saved = true;
            savedResult = result;
            savedNsec = clock.nsecsElapsed();
        });
    const QMetaObject::Connection onAnswer =
        QObject::connect(window.GetTcpConnection(), &CMTcpConnectionApl::RecvCaptureRes, [&] {
            answerNsec = clock.nsecsElapsed();
        });
    // The counter of files created on the GUI thread; an unchanged value after the capture shows
    // that the writing happened elsewhere.
    const qint64 writesBefore = CMWorkCounters::Get(CMWorkCounters::NEW_FILES_ON_MAIN_THREAD);
    CMEventLoopProbe probe(nullptr, 5);
    probe.Start();
    clock.start();
    // Called by name through the meta-object system, so OnShooting must stay a slot or invokable
    // for this call to reach it.
    QMetaObject::invokeMethod(screen, "OnShooting");
    // Up to three minutes for the save signal; its result, not only its arrival, decides the
    // verdict.
    const bool done = KxLoopUntil([&] { return saved; }, 180000);
    // The result drawn, and what follows the save (the answer let go).
    window.repaint();
    // 300 ms more of events so the probe also sees the work that follows the save.
    KxLoopFor(300);
    // Both figures are read before Stop and cover the shot, the save and the 300 ms after.
    const qint64 stall = probe.LongestStallMsec();
    const qint64 own = probe.LongestOwnStallMsec();
    probe.Stop();
    QObject::disconnect(onSaved);
    QObject::disconnect(onAnswer);
    const QStringList files = Saved(pictures);
    // Size is -1 when the folder holds no file or more than one, which fails the exact-size check.
    const qint64 size = files.size() == 1 ? QFileInfo(pictures + QLatin1Char('/') + files.first()).size() : -1;
    const bool writtenOff = CMWorkCounters::Get(CMWorkCounters::NEW_FILES_ON_MAIN_THREAD) == writesBefore;
    // Every condition must hold: a result within the wait, a successful save, the full padded
    // size, no file created on the GUI thread and both stalls at most 100 ms.
    const bool pass = done && savedResult && size == CMSimUnit::MAX_FILL_BYTES && writtenOff &&
                      stall <= TARGET_STALL_MSEC && own <= TARGET_STALL_MSEC;
    // answerNsec and savedNsec stay -1 when their signal never came, and then print as -0 ms.
    Out() << QString::asprintf("%s capture of %lld bytes through the link: answer parsed %.0f ms, saved %.0f ms "
                               "after the shot (%s, %s); longest unanswered window %lld ms, the window thread's "
                               "own share %lld ms (target <= %lld ms each) [%s]: %s",
                               qPrintable(type), size, Ms(answerNsec), Ms(savedNsec),
                               done ? (savedResult ? "saved" : "NOT saved") : "NO RESULT",
                               writtenOff ? "not written on the GUI thread" : "WRITTEN ON THE GUI THREAD", stall, own,
                               TARGET_STALL_MSEC, qPrintable(Load()), qPrintable(Verdict(pass)))
          << Qt::endl;
    // Emptied again so the next capture or download starts clean.
    ClearFolder(pictures);
    return pass;
}

// A file of the unit's storage as large as one answer carries: a small
// picture, then zeros.
bool MakeLargeUnitFile(const QString& path)
{
    // A real JPEG at the head keeps the file a readable picture; the zeros after it only give it
    // bulk.
    QByteArray bytes = BrowserTest::Jpeg(BrowserTest::Picture(640, 480, Qt::darkGreen));
    // The answer's body holds the path and the time stamp beside the file.
    const int size = CMSimUnit::MAX_FILL_BYTES - 4096;
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    QFile file(path);
    // True only if the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A download of that file through the download dialog, to its result.
bool Download(CMMainFormWidget& window, const QString& name, const QString& pictures, qint64 expected)
{
    ClearFolder(pictures);
    // One browser record naming the file on the unit, handed to the dialog as its list to fetch.
    QList<QSharedPointer<CMImageData> > list{BrowserTest::Record(name)};
    const qint64 writesBefore = CMWorkCounters::Get(CMWorkCounters::NEW_FILES_ON_MAIN_THREAD);
    CMEventLoopProbe probe(nullptr, 5);
    QElapsedTimer clock;
    int result = -1;
    QString message;
    bool shown = false;
    {
        // The dialog lives in this inner scope, so its destruction falls inside both the clock and
        // the probe's watch.
        CMDownloadDialog dialog(window.GetTcpConnection(), &list, &window);
        dialog.resize(window.size());
        probe.Start();
        clock.start();
        // Counted as shown only when ShowDialog returns 0.
        shown = dialog.ShowDialog(80) == 0;
        // Up to three minutes for the dialog to leave its running state, whatever result it ends
        // in.
        KxLoopUntil([&] { return dialog.ResultCode() != CMDownloadDialog::RESULT_RUNNING; }, 180000);
        dialog.repaint();
        KxLoopFor(300);
        result = dialog.ResultCode();
        // The label's text is read while the dialog still exists, before the end of the scope
        // destroys it.
        message = dialog.findChild<QLabel*>(QStringLiteral("m_lblMessage"))->text();
    }
    // Taken after the dialog is gone, so the time includes its teardown.
    const double took = Ms(clock.nsecsElapsed());
    KxLoopFor(200);
    const qint64 stall = probe.LongestStallMsec();
    const qint64 own = probe.LongestOwnStallMsec();
    probe.Stop();
    const QStringList files = Saved(pictures);
    const qint64 size = files.size() == 1 ? QFileInfo(pictures + QLatin1Char('/') + files.first()).size() : -1;
    const bool writtenOff = CMWorkCounters::Get(CMWorkCounters::NEW_FILES_ON_MAIN_THREAD) == writesBefore;
    // As for a capture, plus the completed code and the exact completion message; expected is the
    // size of the file on the unit, so the copy must match it byte for byte.
    const bool pass = shown && result == CMDownloadDialog::RESULT_COMPLETED &&
                      message == QLatin1String("Completed Download.") && size == expected && writtenOff &&
                      stall <= TARGET_STALL_MSEC && own <= TARGET_STALL_MSEC;
    Out() << QString::asprintf("download of %lld bytes through the download dialog: \"%s\" after %.0f ms (%s); "
                               "longest unanswered window %lld ms, the window thread's own share %lld ms "
                               "(target <= %lld ms each) [%s]: %s",
                               size, qPrintable(message), took,
                               writtenOff ? "not written on the GUI thread" : "WRITTEN ON THE GUI THREAD", stall, own,
                               TARGET_STALL_MSEC, qPrintable(Load()), qPrintable(Verdict(pass)))
          << Qt::endl;
    ClearFolder(pictures);
    return pass;
}

bool SavingAtTheBound(const QString& base, bool captures, bool download)
{
    // Both folders live under base: pictures receives what the window saves, unit is the
    // simulator's storage.
    const QString pictures = base + QStringLiteral("/pictures");
    const QString unitFolder = base + QStringLiteral("/unit");
    QDir().mkpath(pictures);
    QDir().mkpath(unitFolder);
    ::chmod(QFile::encodeName(pictures).constData(), 0755);
    const QString large = QStringLiteral("LARGE_0001.JPG");
    // The large file is written only when a download is measured.
    if (download && !MakeLargeUnitFile(unitFolder + QLatin1Char('/') + large)) {
        Out() << "cannot write the unit's file" << Qt::endl;
        return false;
    }
    // Read back from the file written above; only the download uses it.
    const qint64 largeSize = QFileInfo(unitFolder + QLatin1Char('/') + large).size();
    UnitProcess unit;
    if (!unit.Start(unitFolder)) {
        Out() << "the simulated unit does not start on " << UNIT_ADDRESS << Qt::endl;
        return false;
    }
    CMStatusManager* status = CMStatusManager::GetInstance();
    // The window saves into pictures, and its browser looks there too.
    status->SetValue(STATUS_APPLICATION_DATA_DIRECTORY, pictures, false);
    BrowserTest::SetBrowserFolders(pictures);
    // Connection slot 1 is pointed at the simulator with the user and password the simulator was
    // started with.
    KxSelectConnection(1, UNIT_ADDRESS, QStringLiteral("viewer"), QStringLiteral("pw"));
    bool pass = true;
    {
        // A scope of its own, so the window is destroyed before the unit's file is removed and
        // before the unit process is stopped.
        std::unique_ptr<CMMainFormWidget> window;
        KxMakeMainWindow(window, CMMainWidget::CAPTURE_TIMEOUT_MSEC, CMMainWidget::LOGIN_TIMEOUT_MSEC, 40, 30);
        window->show();
        // Up to a minute to reach the live state; if it never does, nothing is measured and the
        // run fails.
        if (!KxLoopUntil([&] { return window->MainWidget()->ConnectState() == int(CMMainWidget::CONNECT_STATUS_LIVE); },
                  60000)) {
            Out() << "the live view did not connect to " << UNIT_ADDRESS << Qt::endl;
            pass = false;
        } else {
            // Half a second of settling before the first shot.
            KxLoopFor(500);
            if (captures) {
                // The measure stands before the && so it runs even when an earlier one has failed;
                // the same holds for the lines below.
                pass = Capture(*window, FORMAT_JPEG, pictures) && pass;
                pass = Capture(*window, FORMAT_TIFF, pictures) && pass;
            }
            if (download) {
                pass = Download(*window, large, pictures, largeSize) && pass;
            }
        }
        // Closed on both paths, connected or not, before the window goes away.
        window->GetTcpConnection()->TCPClose();
    }
    // Only the large file is removed; the folders stay under base.
    QFile::remove(unitFolder + QLatin1Char('/') + large);
    return pass;
}

// CPU seconds of the whole process so far.
double ProcessCpu()
{
    // CPU time of every thread in this process; RUSAGE_SELF leaves children out, so the busy
    // processes are not counted.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system time, with seconds and microseconds added separately, e.g. 1 s 600,000 us
    // user and 0 s 500,000 us system gives 2.1 s.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Times the window's thread was woken so far: its context switches, given
// up (a wait) and taken.
qint64 WindowThreadWakeUps()
{
    // On Linux the main thread's task id equals the process id, so this reads the thread running
    // the Qt event loop.
    QFile file(QStringLiteral("/proc/self/task/%1/status").arg(getpid()));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    qint64 switches = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Voluntary switches count the waits the thread gave up and involuntary ones its
        // preemptions; both are summed.
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
            switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return switches;
}

// Busy processes beside the measure, each a loop of its own, until destroyed.
class BusyProcesses
{
public:
    explicit BusyProcesses(int count)
    {
        // A fork that fails returns -1, is skipped and is not recorded.
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            // The child never leaves this loop: it spins on a volatile counter the compiler cannot
            // drop until the parent kills it.
            if (child == 0) {
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            }
            if (child > 0) {
                m_Children.append(child);
            }
        }
    }
    ~BusyProcesses()
    {
        for (const pid_t child : qAsConst(m_Children)) {
            // SIGKILL then waitpid, so no child is left running or as a zombie when the load ends.
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }

private:
    QList<pid_t> m_Children;
};

// One measure's figures, each a difference over the run: share is a fraction of a core, while
// threads holds percentages.
struct HiddenCost
{
    double share = 0;          // of one core
    double wakeUps = 0;        // of the window's thread, a second
    int framesHeld = 0;        // kept undecoded meanwhile
    int decoded = 0;
    QMap<QString, double> threads;   // % of a core by thread
};

// Reads every counter before and after runMs of event processing and divides by the measured wall
// time rather than by runMs.
HiddenCost MeasureFor(CMMainFormWidget& window, int runMs)
{
    CMRebuildImage* rebuild = window.MainWidget()->Session()->RebuildImage();
    const int held0 = rebuild->HeldFrames();
    const int decoded0 = rebuild->DecodedFrames();
    const qint64 wake0 = WindowThreadWakeUps();
    const QMap<QString, double> threads0 = KxThreadCpuByName();
    const double cpu0 = ProcessCpu();
    QElapsedTimer clock;
    clock.start();
    KxLoopFor(runMs);
    const double wall = clock.nsecsElapsed() / 1e9;
    HiddenCost cost;
    // E.g. 0.3 CPU seconds over 30 s of wall time gives 0.01, one percent of a core.
    cost.share = (ProcessCpu() - cpu0) / wall;
    cost.wakeUps = (WindowThreadWakeUps() - wake0) / wall;
    cost.framesHeld = rebuild->HeldFrames() - held0;
    cost.decoded = rebuild->DecodedFrames() - decoded0;
    const QMap<QString, double> threads1 = KxThreadCpuByName();
    for (auto it = threads1.begin(); it != threads1.end(); ++it) {
        // A thread absent from the first sample counts from zero; shares below 0.005 % are dropped
        // to keep the list short.
        const double share = (it.value() - threads0.value(it.key())) / wall * 100;
        if (share >= 0.005) {
            cost.threads[it.key()] = share;
        }
    }
    return cost;
}

QString ByThread(const HiddenCost& cost)
{
    QStringList parts;
    // QMap iterates in key order, so the threads print sorted by name.
    for (auto it = cost.threads.begin(); it != cost.threads.end(); ++it) {
        parts << QString::asprintf("%s %.2f", qPrintable(it.key()), it.value());
    }
    return parts.join(QStringLiteral(", "));
}

// The program's own main window, live at 1920 x 1080 30 fps from the
// simulated unit (a process of its own), minimised through its own
// Minimise tab and with another tab shown: the whole process's share of a
// core, the window thread's wake-ups, then how soon a restore shows a frame.
bool WithoutThePicture(int runSeconds, int warmSeconds, int busy)
{
    // One percent of a core, matching the printed target.
    const double target = 0.01;
    UnitProcess unit;
    // This unit gets a frame rate, a frame size and a fragment size of its own, and no storage
    // folder.
    if (!unit.Start({"--fps", "30", "--width", "1920", "--height", "1080", "--fragment", "32768"})) {
        Out() << "the simulated unit does not start on " << UNIT_ADDRESS << Qt::endl;
        return false;
    }
    KxSelectConnection(1, UNIT_ADDRESS, QStringLiteral("viewer"), QStringLiteral("pw"));
    std::unique_ptr<CMMainFormWidget> window(new CMMainFormWidget(nullptr));
    // Full screen is set before Initialize and show; the minimise way restores to full screen as
    // well.
    window->setWindowState(window->windowState() | Qt::WindowFullScreen);
    window->Initialize();
    window->show();
    CMMainWidget* live = window->MainWidget();
    CMRebuildImage* rebuild = live->Session()->RebuildImage();
    bool pass = true;
    // Nothing is measured until at least one frame has been decoded, for up to two minutes.
    if (!KxLoopUntil([&] { return rebuild->DecodedFrames() > 0; }, 120000)) {
        Out() << "no live frame from " << UNIT_ADDRESS << " within 120 s" << Qt::endl;
        window->GetTcpConnection()->TCPClose();
        return false;
    }
    // The warm-up keeps start-up work out of the shown baseline.
    KxLoopFor(warmSeconds * 1000);
    // The baseline against which each hidden share is printed as a percentage.
    const HiddenCost shown = MeasureFor(*window, runSeconds * 1000);
    Out() << QString::asprintf("the main window shown, 1920x1080 at 30 fps from the simulated unit [%s]: %.2f %% of "
                               "a core, the window's thread woken %.1f times a second, %d frames decoded",
                               qPrintable(Load()), shown.share * 100, shown.wakeUps, shown.decoded)
          << Qt::endl;
    Out() << "  % of a core by thread: " << ByThread(shown) << Qt::endl;

    // enter is the object name of the button that hides the picture; leave brings the picture
    // back.
    struct Way
    {
        const char* name;
        const char* enter;
        std::function<void()> leave;
    };
    const QList<Way> ways{
        {"minimised by its Minimise tab", "btnMinimum",
         [&] {
             // Clears the minimised flag while keeping full screen, then shows and activates the
             // window.
             window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
             window->show();
             window->activateWindow();
         }},
        {"with the settings tab shown", "btnSetting",
         [&] { QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("btnMain")), Qt::LeftButton); }},
    };
    // Each way is measured without load and, when --load asked for it, again with that many busy
    // processes.
    QList<int> busyCounts{0};
    if (busy > 0) {
        busyCounts << busy;
    }
    for (const Way& way : ways) {
        // Looked up by object name; a missing button ends the whole measure with a failure.
        auto* button = window->findChild<QPushButton*>(QLatin1String(way.enter));
        if (button == nullptr) {
            Out() << "no button " << way.enter << " in the main window" << Qt::endl;
            return false;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        // The hidden state is measured only once no decode is running, waiting up to a minute.
        if (!KxLoopUntil([&] { return !rebuild->IsDecoding(); }, 60000)) {
            Out() << way.name << ": the picture still decoded after 60 s" << Qt::endl;
            pass = false;
            continue;
        }
        for (const int count : busyCounts) {
            // Null for the unloaded pass, so no process is forked.
            std::unique_ptr<BusyProcesses> load(count > 0 ? new BusyProcesses(count) : nullptr);
            // Under load the warm-up lasts at least five seconds, even if --warm-up is shorter.
            KxLoopFor(count > 0 ? qMax(5, warmSeconds) * 1000 : warmSeconds * 1000);
            const HiddenCost hidden = MeasureFor(*window, runSeconds * 1000);
            // The busy processes are killed right after the measure, before the report is built.
            load.reset();
            // A hidden way passes only at or under one percent of a core with no frame decoded;
            // held frames and wake-ups are only reported.
            const bool ok = hidden.share <= target && hidden.decoded == 0;
            pass = pass && ok;
            // The share of the shown cost is guarded, so a zero baseline prints 0 instead of
            // dividing by zero.
            Out() << QString::asprintf("1920x1080 at 30 fps, the main window %s [%s%s]: %.2f %% of a core (target <= "
                                       "1 %%; %.1f %% of its cost shown), the window's thread woken %.1f times a "
                                       "second, %d frames held, %d decoded: %s",
                                       way.name, qPrintable(Load()),
                                       count > 0 ? qPrintable(QStringLiteral(", %1 busy processes").arg(count)) : "",
                                       hidden.share * 100, shown.share > 0 ? hidden.share / shown.share * 100 : 0,
                                       hidden.wakeUps, hidden.framesHeld, hidden.decoded,
                                       qPrintable(Verdict(ok)))
                  << Qt::endl;
            Out() << "  % of a core by thread: " << ByThread(hidden) << Qt::endl;
        }
        // Back: the frame held is shown without waiting for the next.
        const int decoded = rebuild->DecodedFrames();
        QElapsedTimer clock;
        clock.start();
        way.leave();
        // Timed from the call to leave, for up to a minute; no new frame fails the run.
        const bool back = KxLoopUntil([&] { return rebuild->DecodedFrames() > decoded; }, 60000);
        Out() << QString::asprintf("  back: a frame shown %.0f ms after the restore%s", Ms(clock.nsecsElapsed()),
                                   back ? "" : " (NONE within 60 s)")
              << Qt::endl;
        pass = pass && back;
        // A second between ways before the next one starts.
        KxLoopFor(1000);
    }
    window->GetTcpConnection()->TCPClose();
    return pass;
}

// A picture with a photograph's detail: smooth shades, fine texture and a
// little noise, different in each file.
QImage MakePicture(int index)
{
    // About 100 million RGB32 pixels, some 400 MB held while the picture is built and saved.
    QImage image(PICTURE_WIDTH, PICTURE_HEIGHT, QImage::Format_RGB32);
    // The seed changes with index, so each file gets its own noise.
    quint32 noise = 2463534242u + quint32(index) * 7919u;
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Xorshift steps with shifts 13, 17 and 5 give a new pseudo-random word for each
            // pixel.
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // The low four bits make grain run from -8 to 7.
            const int grain = int(noise & 15) - 8;
            // A diagonal pattern that repeats every 23 steps and runs from -11 to 11, shifted by
            // index.
            const int texture = ((x / 3 + y / 5 + index * 17) % 23) - 11;
            // Red rises from 0 at the left edge to about 254 at the right, e.g. x 6000 gives 127
            // before grain and texture; qBound keeps every channel within 0..255.
            const int r = qBound(0, x * 255 / PICTURE_WIDTH + grain + texture, 255);
            const int g = qBound(0, y * 255 / PICTURE_HEIGHT + grain, 255);
            // Blue bands run diagonally and are offset by 40 for each index.
            const int b = qBound(0, (index * 40 + (x + y) / 97) % 256 + grain - texture, 255);
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

QString PictureName(int index)
{
    // Index 0 gives P100M_0.jpg; the final key check relies on this name.
    return QStringLiteral("P100M_%1.jpg").arg(index);
}

// The pictures in folder, written once with the unit's EXIF (so the single
// image shows their own thumbnails first) and kept for the next run.
bool MakePictures(const QString& folder)
{
    // Existing files are reused as they are, so a --dir kept between runs skips the long writes.
    QDir().mkpath(folder);
    for (int i = 0; i < PICTURES; ++i) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + PictureName(i))) {
            continue;
        }
        Out() << "Writing " << PICTURE_WIDTH << " x " << PICTURE_HEIGHT << " picture " << PictureName(i) << " in "
              << folder << "..." << Qt::endl;
        ExifWriteInfo settings;
        settings.m_Quality = 90;
        CameraParameters camera;
        camera.m_ExposureTimeUs = 1000;
        ExifReadWrite facade;
        // A null result from SaveExifFile ends with failure; files already written stay.
        if (facade.SaveExifFile(folder, PictureName(i), MakePicture(i), settings, &camera) == nullptr) {
            return false;
        }
    }
    // Newest first in the browser: the first picture is the newest.
    for (int i = 0; i < PICTURES; ++i) {
        // Access and modification times are both set, each picture a minute older than the one
        // before, so picture 0 sorts first.
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = 1735700000 - i * 60;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        // Flags 0 follows a symbolic link; any failure fails the whole setup.
        if (::utimensat(AT_FDCWD, QFile::encodeName(folder + QLatin1Char('/') + PictureName(i)).constData(), times,
                        0) != 0) {
            return false;
        }
    }
    return true;
}

// The bare decode of a file as the viewer's reader does it.
double BareDecodeMs(const QString& path, QSize* size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Auto-detection is off, so the reader goes straight to the JPEG handler without probing the
    // content.
    QImageReader reader(&file, "JPG");
    reader.setAutoDetectImageFormat(false);
    QElapsedTimer clock;
    clock.start();
    // Only read() is timed; opening the file stays outside the figure.
    const QImage image = reader.read();
    const double took = Ms(clock.nsecsElapsed());
    *size = image.size();
    return image.isNull() ? -1 : took;
}

// The same with the viewer's own decoder (the one that can stop).
double ViewerDecodeMs(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    QImage image;
    QString error;
    QElapsedTimer clock;
    clock.start();
    // Any result other than DECODED gives -1; only the Decode call is timed.
    const CMJpegDecoder::EN_RESULT result = CMJpegDecoder::Decode(file, image, {}, error, CMImageIO::JpegRequest());
    const double took = Ms(clock.nsecsElapsed());
    return result == CMJpegDecoder::DECODED ? took : -1;
}

// Records when the single image's view is drawn with a full picture.
class PaintWatch : public QObject
{
public:
    // The filter sits on the view itself and the destructor removes it, so a watch must be
    // destroyed before its view.
    explicit PaintWatch(ViewWidget* view) : m_pView(view) { view->installEventFilter(this); }
    ~PaintWatch() override { m_pView->removeEventFilter(this); }
    void Arm(QElapsedTimer* clock)
    {
        // Arming resets the record, so each arming catches one new full paint.
        m_pClock = clock;
        m_iFullNsec = -1;
    }
    qint64 FullNsec() const { return m_iFullNsec; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the first paint after arming counts, and only while the view holds an image of the
        // full picture's size, so paints of anything smaller are ignored.
        if (watched == m_pView && event->type() == QEvent::Paint && m_pClock != nullptr && m_iFullNsec < 0 &&
            m_pView->getCurrentImage().size() == QSize(PICTURE_WIDTH, PICTURE_HEIGHT)) {
            // The paint runs after this filter; its end is taken by the caller.
            m_iFullNsec = m_pClock->nsecsElapsed();
        }
        // Returning false lets the paint go on to the view.
        return false;
    }

private:
    ViewWidget* m_pView;
    QElapsedTimer* m_pClock = nullptr;
    qint64 m_iFullNsec = -1;
};

// One swipe to the next picture on the view, as a finger does it: press in
// the middle, move half the width to the left, release; then the slide.
void Swipe(ViewWidget* view)
{
    // E.g. on a view 1280 wide, the press is at x 640 and the release at x 0.
    const QPointF from(view->width() / 2.0, view->height() / 2.0);
    const QPointF to = from - QPointF(view->width() / 2.0, 0);
    QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    // Four moves of a quarter each, at 480, 320, 160 and 0 for that view, with up to 2 ms of
    // events between them.
    for (int step = 1; step <= 4; ++step) {
        // During the moves the left button is held but no button changes, as Qt reports a drag.
        QMouseEvent move(QEvent::MouseMove, from + (to - from) * step / 4.0, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent is synchronous, so the view has handled the release when Swipe returns; the slide
    // that follows runs in the event loop.
    QCoreApplication::sendEvent(view, &release);
}

bool SwipesAmongLargePictures(const QString& folder, const QString& shots)
{
    if (!MakePictures(folder)) {
        Out() << "cannot write the pictures in " << folder << Qt::endl;
        return false;
    }
    // Alternating, so that the machine's load hits both alike.
    QList<double> bare;
    QList<double> viewer;
    QSize decodedSize;
    // The last picture, the one the swipes end on.
    const QString wanted = folder + QLatin1Char('/') + PictureName(SWIPES);
    // Two rounds, each a bare decode then a viewer decode.
    for (int run = 0; run < 2; ++run) {
        bare << BareDecodeMs(wanted, &decodedSize);
        viewer << ViewerDecodeMs(wanted);
    }
    Out() << QString::asprintf("bare decode of %s (%d x %d, %.1f MB) with QImageReader: %.0f and %.0f ms; the "
                               "viewer's decoder: %.0f and %.0f ms [%s]",
                               qPrintable(PictureName(SWIPES)), decodedSize.width(), decodedSize.height(),
                               QFileInfo(wanted).size() / 1e6, bare.at(0), bare.at(1), viewer.at(0), viewer.at(1),
                               qPrintable(Load()))
          << Qt::endl;

    CMStatusManager* status = CMStatusManager::GetInstance();
    BrowserTest::SetBrowserFolders(folder);
    // Connection number 0 and Bluetooth off are written to the status store before the window is
    // built.
    status->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
    status->SetValue(STATUS_BLUETOOTH_ENABLE, false, false);
    std::unique_ptr<CMMainFormWidget> window(new CMMainFormWidget(nullptr));
    window->resize(1280, 800);
    window->Initialize();
    window->show();
    KxLoopFor(300);

    // The browser on the folder, its grid filled, as a tap on its tab does.
    QMetaObject::invokeMethod(window.get(), "ChangeForm", Q_ARG(int, int(WIDGET_THUMBNAIL_APL)));
    auto* grid = window->ThumbView()->findChild<ThumbnailWidget*>(QStringLiteral("m_pthumbnailWidget"));
    CMThumListView* tiles = grid->ListView();
    // Ready when the grid has all six rows and every tile's model entry is ready.
    const auto ready = [tiles] {
        if (tiles->GetRowCount() != PICTURES) {
            return false;
        }
        for (int row = 0; row < PICTURES; ++row) {
            if (!tiles->Model()->IsReady(tiles->Model()->KeyAt(row))) {
                return false;
            }
        }
        return true;
    };
    if (!KxLoopUntil(ready, 120000)) {
        Out() << "the browser did not list the " << PICTURES << " pictures of " << folder << Qt::endl;
        return false;
    }
    ImageViewWidget* single = window->ImageView();
    CMDataAccessBase* access = single->Viewer()->GetDataAccess(1);
    ViewWidget* view = single->Viewer()->GetViewWidget();
    // Held by a unique pointer so it can be destroyed explicitly before the window.
    auto watchOwner = std::make_unique<PaintWatch>(view);
    PaintWatch& watch = *watchOwner;

    // The first picture opened from the grid, as a tap on its tile does.
    CMEventLoopProbe probe(nullptr, 5);
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    watch.Arm(&clock);
    // A click in the middle of the first tile's rectangle, which holds picture 0, the newest.
    QTest::mouseClick(tiles->viewport(), Qt::LeftButton, Qt::NoModifier,
                      tiles->visualRect(tiles->model()->index(0, 0)).center());
    // firstMs runs from just before the click to the start of the first full paint, with up to two
    // minutes allowed.
    const bool firstShown = KxLoopUntil([&] { return watch.FullNsec() >= 0; }, 120000);
    const double firstMs = Ms(watch.FullNsec());
    KxLoopFor(300);
    const qint64 openStall = probe.LongestStallMsec();
    const qint64 openOwn = probe.LongestOwnStallMsec();
    // The open passes when the full picture is painted and both stalls stay at most 100 ms; its
    // duration has no target.
    const bool openPass = firstShown && openStall <= TARGET_STALL_MSEC && openOwn <= TARGET_STALL_MSEC;
    Out() << QString::asprintf("single image opened on a 100-megapixel picture: full picture drawn after %.0f ms; "
                               "longest unanswered window %lld ms, the window thread's own share %lld ms (target "
                               "<= %lld ms each) [%s]: %s",
                               firstMs, openStall, openOwn, TARGET_STALL_MSEC, qPrintable(Load()),
                               qPrintable(Verdict(openPass)))
          << Qt::endl;

    // Five quick swipes: each as soon as the previous slide has ended.
    probe.Reset();
    // The decoder's started and stopped counts before the swipes; the report prints how far each
    // grew.
    const int decodesBefore = access->NormalDecodesStarted();
    const int stoppedBefore = access->NormalDecodesStopped();
    QElapsedTimer swipeClock;
    swipeClock.start();
    for (int i = 1; i <= SWIPES; ++i) {
        // Each swipe starts only once the previous slide has stopped.
        KxLoopUntil([&] { return !view->isMoving(); }, 60000);
        if (i == SWIPES) {
            // The clock is restarted and the watch armed only before the last swipe, so waitMs
            // runs from that swipe to the wanted picture's full paint.
            clock.restart();
            watch.Arm(&clock);
        }
        Swipe(view);
        KxLoopUntil([&] { return !view->isMoving(); }, 60000);
        // A wrong index is printed but does not fail the run by itself; the final index is checked
        // below.
        if (single->GetCurrentIndex() != i) {
            Out() << "swipe " << i << " ended on picture " << single->GetCurrentIndex() << Qt::endl;
        }
    }
    const double swipingMs = Ms(swipeClock.nsecsElapsed());
    // Up to three minutes for that paint.
    const bool lastShown = KxLoopUntil([&] { return watch.FullNsec() >= 0; }, 180000);
    const double waitMs = Ms(watch.FullNsec());
    KxLoopFor(300);
    const qint64 swipeStall = probe.LongestStallMsec();
    const qint64 swipeOwn = probe.LongestOwnStallMsec();
    probe.Stop();
    // Taken after the measure: a grab draws the whole window again.
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        // Saved only when --shots named a folder.
        window->grab().save(shots + QStringLiteral("/single-image-100mp.png"));
    }
    QString key;
    QImage image;
    // The key of the image the data access holds now.
    access->GetImage(image, key);
    // Right when the paint came, the view ends on the last index, and the held key is a '?'
    // followed by the last picture's name.
    const bool right = lastShown && single->GetCurrentIndex() == SWIPES && key == QLatin1Char('?') + PictureName(SWIPES);
    // The bare decode again, after: the machine's load varies over the run.
    for (int run = 0; run < 2; ++run) {
        bare << BareDecodeMs(wanted, &decodedSize);
    }
    // Copied before the sort reorders the list.
    const double after[2] = {bare.at(2), bare.at(3)};
    std::sort(bare.begin(), bare.end());
    // The median of four is the mean of the middle two, e.g. 700, 720, 760 and 900 give 740.
    const double bareMs = (bare.at(1) + bare.at(2)) / 2;
    Out() << QString::asprintf("bare decode after the swipes: %.0f and %.0f ms; the median of the four %.0f ms [%s]",
                               after[0], after[1], bareMs, qPrintable(Load()))
          << Qt::endl;
    const double targetMs = WAIT_MARGIN_FACTOR * bareMs + WAIT_MARGIN_MSEC;
    // The wait passes only if the right picture was shown within the target.
    const bool waitPass = right && waitMs <= targetMs;
    const bool stallPass = swipeStall <= TARGET_STALL_MSEC && swipeOwn <= TARGET_STALL_MSEC;
    Out() << QString::asprintf("%d quick swipes among %d pictures of 100 megapixels (%.0f ms of swiping): %d full "
                               "decodes started, %d of them stopped part way; the wanted picture drawn %.0f ms after the last swipe (target <= "
                               "%.1f x the bare decode + %.0f ms = %.0f ms) [%s]: %s",
                               SWIPES, PICTURES, swipingMs, access->NormalDecodesStarted() - decodesBefore,
                               access->NormalDecodesStopped() - stoppedBefore, waitMs,
                               WAIT_MARGIN_FACTOR, WAIT_MARGIN_MSEC, targetMs, qPrintable(Load()),
                               qPrintable(Verdict(waitPass)))
          << Qt::endl;
    Out() << QString::asprintf("swiping: longest unanswered window %lld ms, the window thread's own share %lld ms "
                               "(target <= %lld ms each) [%s]: %s",
                               swipeStall, swipeOwn, TARGET_STALL_MSEC, qPrintable(Load()),
                               qPrintable(Verdict(stallPass)))
          << Qt::endl;
    // The watch goes first, as its destructor uses the view.
    watchOwner.reset();
    window.reset();
    return openPass && waitPass && stallPass;
}
} // namespace

int main(int argc, char** argv)
{
    // The test environment is set up before QApplication is made.
    KxTestEnvironment::Setup();
    // Installed before QApplication, so messages from its construction are filtered too.
    qInstallMessageHandler(Quiet);
    QApplication app(argc, argv);
    QString base;
    QString shots;
    int busy = 0;
    int runSeconds = 30;
    int warmSeconds = 5;
    QStringList parts;
    // Options that take a value consume the next argument; such an option given last falls through
    // as a part name, and unknown part names are ignored.
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--dir") && i + 1 < args.size()) {
            base = args.at(++i);
        } else if (args.at(i) == QLatin1String("--shots") && i + 1 < args.size()) {
            shots = args.at(++i);
        } else if (args.at(i) == QLatin1String("--load") && i + 1 < args.size()) {
            // --load is clamped to 0..64 busy processes.
            busy = qBound(0, args.at(++i).toInt(), 64);
        } else if (args.at(i) == QLatin1String("--seconds") && i + 1 < args.size()) {
            // At least 2 s of measure; below, at least 1 s of warm-up.
            runSeconds = qMax(2, args.at(++i).toInt());
        } else if (args.at(i) == QLatin1String("--warm-up") && i + 1 < args.size()) {
            warmSeconds = qMax(1, args.at(++i).toInt());
        } else {
            parts << args.at(i);
        }
    }
    // Naming no part runs all four.
    if (parts.isEmpty()) {
        parts = QStringList{QStringLiteral("capture"), QStringLiteral("download"), QStringLiteral("swipe"),
                            QStringLiteral("minimised")};
    }
    // base defaults to a temporary folder removed at exit, so the 100-megapixel pictures are
    // written again each run unless --dir names a kept folder.
    QTemporaryDir temporary;
    if (base.isEmpty()) {
        base = temporary.path();
    }
    BrowserTest::InitTestCase();
    bool pass = true;
    if (parts.contains(QLatin1String("capture")) || parts.contains(QLatin1String("download"))) {
        // Saving always uses a fresh temporary folder of its own, never base.
        QTemporaryDir saving;
        pass = SavingAtTheBound(saving.path(), parts.contains(QLatin1String("capture")),
                                parts.contains(QLatin1String("download"))) &&
               pass;
    }
    if (parts.contains(QLatin1String("swipe"))) {
        pass = SwipesAmongLargePictures(base + QStringLiteral("/pictures-100mp"), shots) && pass;
    }
    if (parts.contains(QLatin1String("minimised"))) {
        pass = WithoutThePicture(runSeconds, warmSeconds, busy) && pass;
    }
    // Exit code 0 only when every part that ran passed.
    return pass ? 0 : 1;
}
