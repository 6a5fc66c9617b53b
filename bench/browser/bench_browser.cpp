// Image browser on large folders: the local folder listing against a bare
// unsorted listing, the screen from its listing request to the first
// thumbnail drawn (local folder and a unit storage served by the simulated
// unit on loopback), resident memory, and a scroll to the end of the grid.
#include "core/CMCommonDef.h"
#include "core/CMEventLoopProbe.h"
#include "core/CMStatusKeyDef.h"
#include "device/CMFrameParser.h"
#include "device/CMProtocolCodec.h"
#include "device/CMTcpConnectionApl.h"
#include "imaging/CMDataAccessApl.h"
#include "imaging/CMDataAccessVemra.h"
#include "imaging/CMImageIO.h"
#include "imaging/CMLocalFileList.h"
#include "screens/browser/CMThumListModel.h"
#include "screens/browser/CMThumListView.h"
#include "screens/browser/ThumbViewWidget.h"
#include "screens/browser/ThumbnailWidget.h"
#include "screens/browser/tests/BrowserTestSupport.h"
#include "sim/CMSimStorage.h"
#include "testsupport/KxHostileFolder.h"
#include "testsupport/KxTestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QSemaphore>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

// Measures the image browser against fixed targets and prints one PASS or FAIL line per figure. It
// exits with 0 when every figure passes, 1 when any fails and 2 when a test folder cannot be
// written. main builds folders of copies of one picture and times the newest-first listing against
// a bare one. It then drives the browser screen through ScreenProbe, whose clock starts at the
// listing request and which stamps the grid filling and the paints of ready thumbnails. A
// UnitThread serves the unit's storage on this loopback address, and each memory case runs in a
// child copy of this program started with --memory-case.
const QString UNIT_ADDRESS = QStringLiteral("127.0.0.170");
constexpr qint64 BASE_TIME = 1735700000;   // 2025-01-01, seconds since 1970

QTextStream& Out()
{
    // A single stream, built on first use and shared by every caller; the Qt::endl on each report
    // line flushes it, so the lines appear in order even while the event loop runs.
    static QTextStream out(stdout);
    return out;
}

double Ms(qint64 nsecs)
{
    // Nanoseconds from QElapsedTimer to milliseconds, e.g. 1,500,000 ns gives 1.5 ms.
    return nsecs / 1e6;
}

// The least disturbed of several runs.
double Best(const QList<double>& values)
{
    // Takes the minimum, not the mean, because outside load only adds time. An empty list gives 0.
    return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unread.
qint64 StatusKiB(const QByteArray& field)
{
    // Read fresh on each call, so every figure is the value at that moment.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            // For a line such as "VmRSS:    51234 kB", the text after "VmRSS:" is trimmed to
            // "51234 kB" and split on the space, and the first part gives 51234. A line that
            // matches but has no number yields 0 from toLongLong.
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

qint64 ResidentKiB()
{
    // The current resident set; the memory cases subtract a baseline from it rather than using it
    // alone.
    return StatusKiB("VmRSS");
}

// count copies of one small JPEG with the unit's EXIF, named in an order
// unrelated to their times; every tenth file shares its time with the next.
bool MakeFolder(const QString& dir, int count)
{
    // The EXIF picture is written once and read back as raw bytes. Every image file is then a byte
    // copy, so all files share one size and content and differ only in name and time.
    if (!QDir().mkpath(dir) || !BrowserTest::WriteExifPicture(dir, QStringLiteral("sample.jpg"), Qt::darkCyan)) {
        return false;
    }
    QFile source(dir + QStringLiteral("/sample.jpg"));
    if (!source.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = source.readAll();
    source.close();
    // The sample is removed so that it is not counted among the count listed files.
    QFile::remove(source.fileName());
    for (int i = 0; i < count; ++i) {
        // Names are a scrambled index: with count 10000, i = 1 gives IMG_007919 and i = 2 gives
        // 15838 % 10000 = 5838, so name order says nothing of time order. The qint64 product keeps
        // i * 7919 from overflowing int for large counts.
        const int n = static_cast<int>((static_cast<qint64>(i) * 7919) % count);
        const QString path = dir + QStringLiteral("/IMG_%1.jpg").arg(n, 6, 10, QLatin1Char('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            return false;
        }
        file.close();
        struct timespec times[2];
        // Times fall as i grows, so the first file written is the newest. For i = 0 and 1 both
        // times are BASE_TIME, i = 10 and 11 both get BASE_TIME - 10, and i = 12 gets BASE_TIME -
        // 12. Ties test that the newest-first order still comes out whole when times are equal.
        times[0].tv_sec = times[1].tv_sec = BASE_TIME - (i - (i % 10 == 1 ? 1 : 0));
        times[0].tv_nsec = times[1].tv_nsec = 0;
        // Access and modification times are both set, and the return value is checked so that a
        // folder with the wrong times is never measured.
        if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0) {
            return false;
        }
    }
    return true;
}

// Times of one folder in milliseconds. qdirTimeMs stays -1 when the QDir::Time comparison is not
// run.
struct ListingFigures
{
    double bareMs = 0;
    double listMs = 0;
    double qdirTimeMs = -1;
};

ListingFigures MeasureListing(const QString& dir, int count, bool withQDirTime)
{
    ListingFigures figures;
    QList<double> bare;
    QList<double> list;
    // Seven alternating runs, so load on the machine hits both alike.
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The baseline: the same name and type filters as the browser's listing but no sort, so
        // the ratio against listMs shows what sorting by time costs.
        const QStringList plain =
            QDir(dir).entryList(CMLocalFileList::NameFilters(), CMLocalFileList::Filters(), QDir::Unsorted);
        bare << Ms(timer.nsecsElapsed());
        timer.restart();
        const QStringList sorted = CMLocalFileList::List(dir, CMDataAccessApl::MAX_LIST_FILES);
        list << Ms(timer.nsecsElapsed());
        // A short count is reported but does not stop the run; the folder is expected to hold
        // exactly count matching files.
        if (plain.size() != count || sorted.size() != count) {
            Out() << "listing found " << plain.size() << " / " << sorted.size() << " of " << count << " files"
                  << Qt::endl;
        }
    }
    figures.bareMs = Best(bare);
    figures.listMs = Best(list);
    // QDir::Time is timed once, not seven times, and only for small folders. Its order is compared
    // with CMLocalFileList::List, which then serves as the reference for newest-first.
    if (withQDirTime) {
        QElapsedTimer timer;
        timer.start();
        const QStringList byTime =
            QDir(dir).entryList(CMLocalFileList::NameFilters(), CMLocalFileList::Filters(), QDir::Time);
        figures.qdirTimeMs = Ms(timer.nsecsElapsed());
        if (byTime != CMLocalFileList::List(dir, CMDataAccessApl::MAX_LIST_FILES)) {
            Out() << "ORDER DIFFERS from QDir::Time" << Qt::endl;
        }
    }
    return figures;
}

// The simulated unit in a thread of its own, so that its listing and
// encoding do not count as the viewer's time.
class UnitThread : public QThread
{
public:
    // listNames and nameLength are passed on to the simulated unit's config only when it starts.
    // The defaults are kept as given.
    explicit UnitThread(const QString& storage, int listNames = -1, int nameLength = 12)
        : m_Storage(storage), m_iListNames(listNames), m_iNameLength(nameLength)
    {
    }
    // Blocks the calling thread on the semaphore until run() has tried to start the unit, so the
    // result read here is final. Call it once per thread object.
    bool Started()
    {
        start();
        m_Ready.acquire();
        return m_bStarted;
    }

protected:
    void run() override
    {
        // The unit is created inside this thread, so its objects belong to this thread's event
        // loop and its work stays off the window thread.
        std::unique_ptr<CMSimUnit> unit = BrowserTest::StartUnit(UNIT_ADDRESS, m_Storage);
        m_bStarted = unit != nullptr;
        if (unit) {
            unit->Config().iListNames = m_iListNames;
            unit->Config().iListNameLength = m_iNameLength;
        }
        // Released whether or not the unit started, so Started() never waits forever on a failed
        // start.
        m_Ready.release();
        if (unit) {
            // Runs until quit() from the owning thread; only then is the unit stopped, inside the
            // thread that made it.
            exec();
            unit->Stop();
        }
    }

private:
    QString m_Storage;
    int m_iListNames;
    int m_iNameLength;
    QSemaphore m_Ready;
    // Atomic because run() writes it on the worker thread and Started() reads it on the caller's.
    std::atomic<bool> m_bStarted{false};
};

// One listing on the browser screen, timed from its listing request (the
// file-list timer firing) to the grid filled, to the first thumbnail drawn
// in it and to the last thumbnail of its first screen drawn.
struct ScreenFigures
{
    // Every figure stays -1 until its moment is seen, and a -1 in a result means that moment never
    // came before the wait ended.
    double answerMs = -1;   // request -> the unit's file list parsed (unit only)
    double filledMs = -1;   // request -> records built and grid filled
    double firstMs = -1;    // request -> first thumbnail drawn
    double lastMs = -1;     // request -> every thumbnail of the first screen drawn
};

// The browser screen in a window of its own that owns the control
// connection, as the main window does.
class BenchHost : public QWidget
{
public:
    // The connection is made first because the thumbnail view takes it in its constructor.
    BenchHost() : m_pConnection(new CMTcpConnectionApl(this))
    {
        // m_Images is handed over by address, so the list must live as long as the view; as a
        // member of the same window it does.
        m_pThumbView = new ThumbViewWidget(this, m_pConnection, &m_Images);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_pThumbView);
    }
    CMTcpConnectionApl* GetTcpConnection() const { return m_pConnection; }
    ThumbViewWidget* ThumbView() const { return m_pThumbView; }

private:
    QList<QSharedPointer<CMImageData> > m_Images;
    CMTcpConnectionApl* m_pConnection;
    ThumbViewWidget* m_pThumbView = nullptr;
};

class ScreenProbe : public QObject
{
public:
    // All three hooks and the viewport filter are installed once and serve every later List call,
    // which only resets the timer and figures.
    ScreenProbe(BenchHost& window) : m_Window(window)
    {
        connect(BrowserTest::Status(), &CMStatusManager::ChangeStatusEvent, this,
                [this](const QString& key, const QVariant& value) {
                    // Only the first matching status change after a reset starts the clock; later
                    // ones are ignored while the timer is valid.
                    if (key == STATUS_EVENT_ERROR_RELEASE_EVENT && value.toInt() == 8 && !m_Timer.isValid()) {
                        m_Timer.start();
                    }
                });
        // Records only the first file-list answer after the clock starts. Local listings never
        // emit this signal, so answerMs stays -1 for them.
        connect(window.GetTcpConnection(), &CMTcpConnectionApl::RecvFileListRes, this, [this] {
            if (m_Timer.isValid() && m_Figures.answerMs < 0) {
                m_Figures.answerMs = Ms(m_Timer.nsecsElapsed());
            }
        });
        // The counters grow on every thumbnail request whether or not the clock runs; ScrollToEnd
        // zeroes them before it counts. The first request seen with rows in the grid marks it as
        // filled.
        connect(Panel(), &ThumbnailWidget::GetThumbImageEvent, this, [this](const QStringList& names) {
            ++m_iRequests;
            m_iRequestedNames += names.size();
            if (m_Timer.isValid() && m_Figures.filledMs < 0 && View()->GetRowCount() > 0) {
                m_Figures.filledMs = Ms(m_Timer.nsecsElapsed());
            }
        });
        // Paints of the viewport, not of the view, are where thumbnails appear, so the filter
        // watches the viewport.
        View()->viewport()->installEventFilter(this);
    }

    ThumbnailWidget* Panel() const
    {
        // Found by object name on each call, so the lookup fails if the child's object name
        // changes.
        return m_Window.ThumbView()->findChild<ThumbnailWidget*>(QStringLiteral("m_pthumbnailWidget"));
    }
    CMThumListView* View() const { return Panel()->ListView(); }

    // Waits for the first thumbnail, or with `wholeScreen` for the screen's last.
    ScreenFigures List(int widgetId, int expectedRows, bool wholeScreen = false)
    {
        // Clearing both timer and figures makes each call measure only its own listing; the status
        // hook restarts the clock.
        m_Figures = ScreenFigures();
        m_Timer.invalidate();
        m_iFirstRow = 0;
        // What a tap on the storage's tab does, without the main window's
        // connection handling.
        BrowserTest::Status()->SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, widgetId, false);
        // Resets the active file to the first one before the listing starts.
        m_Window.ThumbView()->setActivedFile(0);
        m_Window.ThumbView()->StartGetFileList(widgetId);
        // Up to 60 s. The result is returned even on time-out, with the missing moments still -1,
        // so callers must check for negative figures.
        Wait([&] {
            return (wholeScreen ? m_Figures.lastMs : m_Figures.firstMs) >= 0 && View()->GetRowCount() == expectedRows;
        }, 60000);
        return m_Figures;
    }

    // Waits while the event loop runs; false on time-out.
    static bool Wait(const std::function<bool()>& done, int timeoutMs)
    {
        // processEvents is called with a 5 ms budget, so the condition is checked about every 5 ms
        // and a time-out ends at most one pass late. With a condition that is always false it
        // serves as a pause during which the event loop keeps running.
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    // A row counts as ready when the model reports its key's thumbnail as loaded.
    bool RowReady(int row) const { return View()->Model()->IsReady(View()->Model()->KeyAt(row)); }

    // Every tile inside the viewport has its thumbnail.
    bool ScreenReady() const
    {
        // Rows are scanned in order and the scan stops at the first tile whose top is at or below
        // the viewport's bottom, which takes the grid to lay rows top to bottom.
        const QRect screen = View()->viewport()->rect();
        bool any = false;
        for (int row = 0; row < View()->GetRowCount(); ++row) {
            const QRect tile = View()->visualRect(View()->model()->index(row, 0));
            if (tile.top() >= screen.bottom()) {
                break;
            }
            if (tile.intersects(screen)) {
                any = true;
                if (!RowReady(row)) {
                    return false;
                }
            }
        }
        // An empty grid, or a viewport with no tile in it, gives false, so an empty screen never
        // counts as fully drawn.
        return any;
    }

    // Tiles inside the viewport.
    int ScreenTiles() const
    {
        const QRect screen = View()->viewport()->rect();
        int tiles = 0;
        for (int row = 0; row < View()->GetRowCount(); ++row) {
            const QRect tile = View()->visualRect(View()->model()->index(row, 0));
            if (tile.top() >= screen.bottom()) {
                break;
            }
            // Partly visible tiles count as well as whole ones.
            tiles += tile.intersects(screen) ? 1 : 0;
        }
        return tiles;
    }

    // The three public counters are set and read directly by ScrollToEnd and List.
    int m_iFirstRow = 0;   // the row whose first drawing is timed
    int m_iRequests = 0;
    int m_iRequestedNames = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The first-thumbnail moment needs the grid filled, a row beyond m_iFirstRow, and that
        // row's thumbnail ready when a paint arrives. A thumbnail that loads without a repaint is
        // not counted until the next paint.
        if (event->type() == QEvent::Paint && m_Timer.isValid() && m_Figures.filledMs >= 0 && m_Figures.firstMs < 0 &&
            View()->GetRowCount() > m_iFirstRow && RowReady(m_iFirstRow)) {
            m_Figures.firstMs = Ms(m_Timer.nsecsElapsed());
        }
        // Checked only after the first moment, so lastMs is never earlier than firstMs.
        if (event->type() == QEvent::Paint && m_Figures.firstMs >= 0 && m_Figures.lastMs < 0 && ScreenReady()) {
            m_Figures.lastMs = Ms(m_Timer.nsecsElapsed());
        }
        // The event is passed on, never consumed, so the probe does not change what is drawn.
        return QObject::eventFilter(watched, event);
    }

private:
    BenchHost& m_Window;
    QElapsedTimer m_Timer;
    ScreenFigures m_Figures;
};

// The viewer's parsing of the unit's "FileListRes" with these names, as the
// control link's thread does it: 64 KiB chunks through the frame parser.
double ParseFileList(const QStringList& names)
{
    // The other fields are fixed values; only the names vary, so the time depends on the size of
    // the list.
    QVariantMap map;
    map.insert(KEY_KIND, KIND_FILE_LIST_RES);
    map.insert(KEY_DATETIME, QStringLiteral("2025/04/01 09:30:15.250"));
    map.insert(KEY_PATH, QStringLiteral("Internal"));
    map.insert(KEY_UNIQUE_KEY, QStringLiteral("20250401093015250"));
    map.insert(KEY_FILES, names);
    const QByteArray frame = CMProtocolCodec::EncodeFrame(CMProtocolCodec::EncodeBody(map));
    QList<double> times;
    for (int run = 0; run < 5; ++run) {
        // A new parser per run so that no buffered bytes carry over between runs.
        CMFrameParser parser(CMProtocolCodec::MAX_BODY_SIZE);
        QElapsedTimer timer;
        timer.start();
        QStringList files;
        // The frame is fed in 64 KiB slices, and messages are drained after each slice. A 1 MB
        // frame takes 16 appends, and only the last completes the message.
        for (int i = 0; i < frame.size(); i += 65536) {
            parser.Append(frame.mid(i, 65536));
            QVariantMap message;
            while (parser.Next(message) == CMFrameParser::PARSE_MESSAGE) {
                files = message.value(KEY_FILES).toStringList();
            }
        }
        times << Ms(timer.nsecsElapsed());
        // A short parse is reported but still timed.
        if (files.size() != names.size()) {
            Out() << "parser yielded " << files.size() << " names" << Qt::endl;
        }
    }
    return Best(times);
}

// Flings the grid to its end in 60 steps of 16 ms and reports the longest
// stall of the event loop, the thumbnail requests made and when the last
// row's thumbnails are drawn.
void ScrollToEnd(ScreenProbe& probe, BenchHost& window, const QString& shots)
{
    QScrollBar* bar = probe.View()->verticalScrollBar();
    const int rows = probe.View()->GetRowCount();
    // Reset here so the figures printed below count only the requests the scroll causes.
    probe.m_iRequests = 0;
    probe.m_iRequestedNames = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    // Fires every 2 ms when the loop is free. The largest gap between two firings is the longest
    // time the event loop was blocked.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = qMax(longest, now - last);
        last = now;
    });
    ticker.start(2);
    for (int step = 1; step <= 60; ++step) {
        // Step 30 of a maximum of 50000 gives 50000 * 30 / 60 = 25000. The qint64 product avoids
        // int overflow on tall grids, and step 60 lands exactly on the maximum.
        bar->setValue(static_cast<int>(static_cast<qint64>(bar->maximum()) * step / 60));
        QElapsedTimer pause;
        pause.start();
        // 16 ms of event processing between steps, so each step can paint and request thumbnails
        // before the next.
        while (pause.elapsed() < 16) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }
    const double scrolledMs = Ms(clock.nsecsElapsed());
    // The stall during the scroll is kept apart, and the counter restarts for the time spent
    // waiting on the last row's thumbnail.
    const qint64 longestScrolling = longest;
    longest = 0;
    if (!shots.isEmpty()) {
        // Taken at once, before thumbnails arrive, to show the grid as it was right after the last
        // step.
        window.grab().save(shots + QStringLiteral("/browser-scrolled-%1.png").arg(rows));
    }
    // Waits up to 20 s for the last row only. lastRowMs is measured from the end of the scroll,
    // not from the start.
    const bool shown = ScreenProbe::Wait([&] { return probe.RowReady(rows - 1); }, 20000);
    const double lastRowMs = Ms(clock.nsecsElapsed()) - scrolledMs;
    // Let the last tile be drawn before the picture is taken.
    ScreenProbe::Wait([] { return false; }, 200);
    ticker.stop();
    Out() << QString::asprintf("scroll to the end of %d: 60 steps in %.0f ms, longest event-loop stall %.1f ms "
                               "(%.1f ms while the thumbnails came); %d thumbnail request(s) for %d names; "
                               "last tile %s %.0f ms after the last step",
                               rows, scrolledMs, Ms(longestScrolling), Ms(longest), probe.m_iRequests,
                               probe.m_iRequestedNames, shown ? "drawn" : "NOT drawn", lastRowMs)
          << Qt::endl;
    if (!shots.isEmpty()) {
        const QString file = shots + QStringLiteral("/browser-end-%1.png").arg(rows);
        window.grab().save(file);
        Out() << "screenshots: " << file << " and browser-scrolled-" << rows << ".png (right after the last step)"
              << Qt::endl;
    }
}

QString Verdict(bool pass)
{
    return pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

// Resident memory at the bounds, each in a process of its own so that one
// listing's leftovers do not count for the next: the data is 100,000 names
// of 255 bytes (25.5 MB); the target is at most 3 times that above a plain
// start (the window shown with an empty local folder listed).
constexpr double DATA_MB = 100000 * 255 / 1e6;
constexpr double MEMORY_TARGET_MB = 3 * DATA_MB;

double Mb(qint64 kib)
{
    // KiB to decimal megabytes, e.g. 25,000 KiB = 25,600,000 bytes = 25.6 MB. DATA_MB is decimal
    // too, so the two compare directly.
    return kib * 1024 / 1e6;
}

// Lists an empty folder on the local tab: the plain start, and what the
// screen shows once a huge listing is left.
bool ListEmptyFolder(ScreenProbe& probe, BenchHost& window, const QString& dir)
{
    // Created if missing, so the empty case needs no setup by the caller.
    QDir().mkpath(dir);
    BrowserTest::SetBrowserFolders(dir);
    BrowserTest::Status()->SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, int(WIDGET_THUMBNAIL_APL), false);
    CMDataAccessBase* access = window.ThumbView()->LocalAccess();
    bool listed = false;
    const QMetaObject::Connection done =
        QObject::connect(access, &CMDataAccessBase::GetFileListEvent, [&listed] { listed = true; });
    window.ThumbView()->StartGetFileList(WIDGET_THUMBNAIL_APL);
    const bool ok = ScreenProbe::Wait([&] { return listed && probe.View()->GetRowCount() == 0; }, 60000);
    // Disconnected at once because the lambda holds a reference to a local that is about to go out
    // of scope.
    QObject::disconnect(done);
    // Whatever the pool threads free and give back meanwhile.
    ScreenProbe::Wait([] { return false; }, 1500);
    // Only the listing's result is returned; the pause before it has no result.
    return ok;
}

// The simulated unit as a process of its own (its memory is not the
// viewer's), listing `names` generated names of `length` characters.
std::unique_ptr<QProcess> StartUnitProcess(const QString& address, int names, int length)
{
    std::unique_ptr<QProcess> unit(new QProcess());
    // The program path is fixed when this benchmark is built. The unit is told its address, login,
    // a list of generated names of the given length, and disabled frames and heartbeat.
    unit->setProgram(QStringLiteral(KX_SIM_UNIT_PATH));
    unit->setArguments({QStringLiteral("--address"), address, QStringLiteral("--user"), QStringLiteral("viewer"),
                        QStringLiteral("--password"), QStringLiteral("pw"), QStringLiteral("--fps"),
                        QStringLiteral("0"), QStringLiteral("--heartbeat"), QStringLiteral("0"),
                        QStringLiteral("--list-names"), QString::number(names), QStringLiteral("--name-length"),
                        QString::number(length), QStringLiteral("--udp-port"), QStringLiteral("23171")});
    // Merged channels let the ready line be seen on either output.
    unit->setProcessChannelMode(QProcess::MergedChannels);
    unit->start();
    QByteArray said;
    // Stops waiting once the ready text appears or the process has exited. The two cases are told
    // apart below by looking for the text again.
    const bool up = ScreenProbe::Wait(
        [&] {
            said += unit->readAll();
            return said.contains("simulated unit on") || unit->state() == QProcess::NotRunning;
        },
        30000);
    if (!up || !said.contains("simulated unit on")) {
        Out() << "the simulated unit did not start: " << QString::fromLocal8Bit(said) << Qt::endl;
        return nullptr;
    }
    return unit;
}

// One bound in this process: prints its figures, returns whether they pass.
bool MemoryCase(const QString& which, const QString& base, ScreenProbe& probe, BenchHost& window)
{
    const int cap = CMDataAccessApl::MAX_LIST_FILES;
    std::unique_ptr<QProcess> unit;
    if (which == QLatin1String("unit")) {
        // A different loopback address from UNIT_ADDRESS. The unit lists cap names of 255
        // characters, and the 255 matches the local cap folder's names.
        unit = StartUnitProcess(QStringLiteral("127.0.0.171"), cap, 255);
        if (!unit || !BrowserTest::LogIn(*window.GetTcpConnection(), QStringLiteral("127.0.0.171"))) {
            Out() << "simulated unit not reachable" << Qt::endl;
            return false;
        }
        // The simulated unit answers no poll while it makes and sends the
        // listing: on a loaded machine that takes longer than a unit may.
        window.GetTcpConnection()->SetPollAnswerWait(600000);
    }
    // Listing the empty folder first puts the window in the same state in both cases before the
    // baseline is read.
    if (!ListEmptyFolder(probe, window, base + QStringLiteral("/empty"))) {
        Out() << "the empty folder was not listed" << Qt::endl;
        return false;
    }
    // The baseline every figure is measured against. It includes the loaded window and, in the
    // unit case, the open connection.
    const qint64 plainKiB = ResidentKiB();
    QElapsedTimer clock;
    clock.start();
    QString what;
    int rows = -1;
    if (which == QLatin1String("local")) {
        what = QStringLiteral("local folder at its cap (%1 files of 255-byte names)").arg(cap);
        BrowserTest::SetBrowserFolders(base + QStringLiteral("/cap-%1-255").arg(cap));
        // The grid must reach cap rows and the first screen must be drawn, each within List's 60
        // s.
        probe.List(WIDGET_THUMBNAIL_APL, cap, true);
        rows = probe.View()->GetRowCount();
    } else {
        what = QStringLiteral("unit listing of %1 names of 255 bytes").arg(cap);
        CMDataAccessBase* access = window.ThumbView()->UnitAccess();
        bool listed = false;
        const QMetaObject::Connection done =
            QObject::connect(access, &CMDataAccessBase::GetFileListEvent, [&listed] { listed = true; });
        BrowserTest::Status()->SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, int(WIDGET_THUMBNAIL_VEMRA), false);
        window.ThumbView()->StartGetFileList(WIDGET_THUMBNAIL_VEMRA);
        // Up to 120 s for the listing event and a full grid. The rows read below show whether it
        // got there.
        ScreenProbe::Wait([&] { return listed && probe.View()->GetRowCount() == cap; }, 120000);
        QObject::disconnect(done);
        rows = probe.View()->GetRowCount();
    }
    // The rest of the listing's slices, the first thumbnails, and whatever
    // the pool threads free meanwhile.
    ScreenProbe::Wait([] { return false; }, 1500);
    const double shownMs = Ms(clock.nsecsElapsed());
    const qint64 shownKiB = ResidentKiB();
    // VmHWM is the highest resident set since the process started. The difference from the plain
    // start is therefore the peak of this case, because this child process did nothing larger
    // before.
    const qint64 peakKiB = StatusKiB("VmHWM");
    // The listing is stopped and the empty folder shown again, so what stays resident is what
    // leaving a huge listing keeps.
    window.ThumbView()->StopAll();
    ListEmptyFolder(probe, window, base + QStringLiteral("/empty"));
    const qint64 leftKiB = ResidentKiB();
    if (unit) {
        // Closed before the process is ended, so the viewer is not left waiting on a unit that is
        // gone.
        window.GetTcpConnection()->TCPClose();
        unit->terminate();
        unit->waitForFinished(10000);
    }
    const double shown = Mb(shownKiB - plainKiB);
    const double left = Mb(leftKiB - plainKiB);
    const double peak = Mb(peakKiB - plainKiB);
    // With the 25.5 MB of data, shown must be at most 76.5 MB above the plain start and must come
    // with all cap rows, and left must be at most 25.5 MB.
    const bool shownPass = rows == cap && shown <= MEMORY_TARGET_MB;
    const bool leftPass = left <= DATA_MB;
    // The unit's listing comes as one body: its peak has the same target.
    const bool peakTargeted = which == QLatin1String("unit");
    // The local case always passes this part; its peak is only reported.
    const bool peakPass = !peakTargeted || peak <= MEMORY_TARGET_MB;
    Out() << QString::asprintf("memory, %s: %d rows shown after %.0f ms; resident %.1f MB above a plain start "
                               "(%.1f MB; target <= %.1f MB, 3 x the data's %.1f MB): %s",
                               qPrintable(what), rows, shownMs, shown, Mb(plainKiB), MEMORY_TARGET_MB, DATA_MB,
                               qPrintable(Verdict(shownPass)))
          << Qt::endl;
    Out() << QString::asprintf("memory, %s, peak while loading: %.1f MB above the plain start, %.1f x the data%s",
                               qPrintable(what), peak, peak / DATA_MB,
                               peakTargeted ? qPrintable(QStringLiteral(" (target <= %1 MB, 3 x): %2")
                                                             .arg(MEMORY_TARGET_MB, 0, 'f', 1)
                                                             .arg(Verdict(peakPass)))
                                            : " (no target)")
          << Qt::endl;
    Out() << QString::asprintf("memory, after that listing is left for an empty folder: %.1f MB above the plain "
                               "start (target <= %.1f MB, the data's size): %s",
                               left, DATA_MB, qPrintable(Verdict(leftPass)))
          << Qt::endl;
    return shownPass && leftPass && peakPass;
}

// Runs each bound's case in a child process of this program.
bool MeasureMemory(const QString& base)
{
    bool pass = true;
    for (const QString& which : {QStringLiteral("local"), QStringLiteral("unit")}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child copy runs MemoryCase alone and returns 0 or 1 from main, so each case starts
        // from a new process with no memory left from the other.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--memory-case"), which, QStringLiteral("--dir"), base});
        // Up to 10 minutes per case. A child that runs longer is killed, and a killed child fails
        // the check below.
        if (!child.waitForFinished(600000)) {
            child.kill();
            child.waitForFinished();
        }
        // The child's standard output is printed only after it ends, so its lines appear whole and
        // in case order. Its errors go straight through to this program's error output.
        Out() << QString::fromLocal8Bit(child.readAllStandardOutput());
        Out().flush();
        // Both cases run even when the first fails, because pass is checked after the child runs.
        pass = pass && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    }
    return pass;
}

// The local folder at its cap: 100,000 hard links of one picture under
// names of 255 bytes, kept in the base folder for the next run.
bool EnsureCapFolder(const QString& base)
{
    const int cap = CMDataAccessApl::MAX_LIST_FILES;
    const QString capDir = base + QStringLiteral("/cap-%1-255").arg(cap);
    // An existing folder is taken as complete and its contents are not checked; with --dir the
    // folder carries over between runs.
    if (QDir(capDir).exists()) {
        return true;
    }
    Out() << "Generating " << cap << " files of 255-byte names in " << capDir << "..." << Qt::endl;
    const QString sampleDir = base + QStringLiteral("/sample");
    if (!QDir().mkpath(sampleDir) ||
        !BrowserTest::WriteExifPicture(sampleDir, QStringLiteral("sample.jpg"), Qt::darkCyan)) {
        return false;
    }
    QFile sample(sampleDir + QStringLiteral("/sample.jpg"));
    const QByteArray bytes = sample.open(QIODevice::ReadOnly) ? sample.readAll() : QByteArray();
    // Fails when the sample could not be read back, so the folder is never filled with empty
    // files.
    return !bytes.isEmpty() && KxHostileFolder::Fill(capDir, cap, CMImageIO::MAX_NAME_PART_BYTES, bytes);
}

// The program's own debug and warning lines would drown the figures.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Every debug, info and warning message is dropped; only critical and fatal ones reach the
    // error output.
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
    }
}

} // namespace

int main(int argc, char** argv)
{
    KxTestEnvironment::Setup();
    // Installed before QApplication exists, so messages from the application's start are filtered
    // too.
    qInstallMessageHandler(Quiet);
    QApplication app(argc, argv);
    QList<int> counts;
    QString base;
    QString shots;
    QString memoryCase;
    bool memoryOnly = false;
    // Any positive number among the arguments is taken as a folder size. Unknown options and
    // options without a value are skipped.
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--dir") && i + 1 < args.size()) {
            base = args.at(++i);
        } else if (args.at(i) == QLatin1String("--memory-case") && i + 1 < args.size()) {
            memoryCase = args.at(++i);
        } else if (args.at(i) == QLatin1String("--memory-only")) {
            memoryOnly = true;
        } else if (args.at(i) == QLatin1String("--shots") && i + 1 < args.size()) {
            shots = args.at(++i);
        } else if (args.at(i).toInt() > 0) {
            counts << args.at(i).toInt();
        }
    }
    if (counts.isEmpty()) {
        counts = {10000, 50000};
    }
    // Without --dir the folders go into a temporary folder that QTemporaryDir removes on exit, so
    // every run builds them again. With --dir they are kept and reused.
    QTemporaryDir temporary;
    if (base.isEmpty()) {
        base = temporary.path();
    }
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
    }

    BrowserTest::InitTestCase();
    BrowserTest::Status()->SetValue(STATUS_THUMBNAIL_LOCAL_DISPLAY_MODE, 1, false);
    BrowserTest::Status()->SetValue(STATUS_THUMBNAIL_M9_DISPLAY_MODE, 1, false);
    BrowserTest::Status()->SetValue(STATUS_SELECT_CONNECT_NO, 0, false);
    // The same window size in every run and in every child, so the number of tiles on a screen
    // stays the same between runs.
    BenchHost window;
    window.resize(1195, 800);
    window.show();
    ScreenProbe probe(window);
    // The child path of MeasureMemory: one memory case and then exit, before any folder is built.
    if (!memoryCase.isEmpty()) {
        return MemoryCase(memoryCase, base, probe, window) ? 0 : 1;
    }
    // Memory only: builds the cap folder if needed and runs both memory cases.
    if (memoryOnly) {
        if (!EnsureCapFolder(base)) {
            Out() << "cannot write the folder" << Qt::endl;
            return 2;
        }
        return MeasureMemory(base) ? 0 : 1;
    }

    bool pass = true;
    QMap<int, ListingFigures> listings;
    QMap<int, ScreenFigures> screens;
    for (int count : counts) {
        const QString dir = base + QStringLiteral("/local-%1").arg(count);
        // An existing folder is reused without checking its count; MeasureListing reports a wrong
        // count.
        if (!QDir(dir).exists()) {
            Out() << "Generating " << count << " images in " << dir << "..." << Qt::endl;
            if (!MakeFolder(dir, count)) {
                Out() << "cannot write the folder" << Qt::endl;
                return 2;
            }
        }
        // QDir::Time is timed only for folders of 10,000 images or fewer.
        const ListingFigures listing = MeasureListing(dir, count, count <= 10000);
        listings.insert(count, listing);
        // A newest-first listing of 120 ms against a bare 50 ms gives 2.4, which passes; 160 ms
        // gives 3.2, which fails.
        const double ratio = listing.listMs / listing.bareMs;
        const bool listingPass = ratio <= 3.0;
        pass = pass && listingPass;
        Out() << QString::asprintf("%d images: bare unsorted listing %.1f ms, newest-first listing %.1f ms, "
                                   "ratio %.2f (target <= 3): %s",
                                   count, listing.bareMs, listing.listMs, ratio, qPrintable(Verdict(listingPass)));
        if (listing.qdirTimeMs >= 0) {
            Out() << QString::asprintf(" [QDir::Time %.0f ms]", listing.qdirTimeMs);
        }
        Out() << Qt::endl;

        BrowserTest::SetBrowserFolders(dir);
        QList<double> filled;
        QList<double> first;
        QList<double> lastDrawn;
        // Three full listings of the same folder, and each figure takes its best run separately,
        // so the three best values may come from different runs.
        for (int run = 0; run < 3; ++run) {
            const ScreenFigures figures = probe.List(WIDGET_THUMBNAIL_APL, count, true);
            filled << figures.filledMs;
            first << figures.firstMs;
            lastDrawn << figures.lastMs;
        }
        ScreenFigures local;
        local.filledMs = Best(filled);
        local.firstMs = Best(first);
        local.lastMs = Best(lastDrawn);
        screens.insert(count, local);
        // Thumbnails of the first screen in place before memory is read.
        ScreenProbe::Wait([&] { return probe.RowReady(std::min(count, 20) - 1); }, 10000);
        Out() << QString::asprintf("%d images, local screen: request -> grid filled %.1f ms, -> first thumbnail "
                                   "drawn %.1f ms, -> last thumbnail of the screen drawn %.1f ms (listing alone "
                                   "%.1f ms); resident memory %lld MiB",
                                   count, local.filledMs, local.firstMs, local.lastMs, listing.listMs,
                                   ResidentKiB() / 1024);
        // The 300 ms target applies only to the 10,000-image folder.
        if (count == 10000) {
            const bool firstPass = local.firstMs >= 0 && local.firstMs <= 300.0;
            pass = pass && firstPass;
            Out() << QString::asprintf(" (target <= 300 ms): %s", qPrintable(Verdict(firstPass)));
        }
        Out() << Qt::endl;
        // Only the first folder size given is scrolled.
        if (count == counts.first()) {
            ScrollToEnd(probe, window, shots);
        }
    }
    // Checked only when both 10,000 and 50,000 were measured. Five times the images may take at
    // most six times as long, e.g. 40 ms rising to 220 ms gives 5.5 and passes.
    if (listings.contains(10000) && listings.contains(50000)) {
        const double listGrowth = listings[50000].listMs / listings[10000].listMs;
        const double screenGrowth = screens[50000].firstMs / screens[10000].firstMs;
        const bool growthPass = listGrowth <= 6.0 && screenGrowth <= 6.0;
        pass = pass && growthPass;
        Out() << QString::asprintf("10,000 -> 50,000 images: listing time ratio %.2f, request -> first thumbnail "
                                   "ratio %.2f (target <= 6): %s",
                                   listGrowth, screenGrowth, qPrintable(Verdict(growthPass)))
              << Qt::endl;
    }

    // The unit's storage: 10,000 names served by the simulated unit.
    const QString unitDir = base + QStringLiteral("/local-10000");
    // The unit's storage reuses the 10,000-image folder and is skipped when that folder was never
    // built.
    if (QDir(unitDir).exists()) {
        UnitThread unit(unitDir);
        if (!unit.Started() || !BrowserTest::LogIn(*window.GetTcpConnection(), UNIT_ADDRESS)) {
            Out() << "simulated unit not reachable on " << UNIT_ADDRESS << Qt::endl;
            pass = false;
        } else {
            // The same newest-first names the unit lists, so the parse time below is for a body of
            // the same size.
            const QStringList names = CMLocalFileList::List(unitDir, CMDataAccessApl::MAX_LIST_FILES);
            const double parseMs = ParseFileList(names);
            QList<double> answer;
            QList<double> filled;
            QList<double> first;
            QList<double> grid;
            for (int run = 0; run < 3; ++run) {
                const ScreenFigures figures = probe.List(WIDGET_THUMBNAIL_VEMRA, names.size());
                answer << figures.answerMs;
                filled << figures.filledMs;
                first << figures.firstMs;
                // Time from the parsed answer to the filled grid, so the unit's own listing and
                // the network are left out.
                grid << figures.filledMs - figures.answerMs;
            }
            // The viewer's own share: parsing plus building the grid. E.g. 30 ms plus 45 ms is 75
            // ms, which passes the 100 ms target.
            const double own = parseMs + Best(grid);
            const bool ownPass = own < 100.0;
            pass = pass && ownPass;
            Out() << QString::asprintf("unit storage of %d names: request -> list parsed %.1f ms, -> grid filled "
                                       "%.1f ms, -> first thumbnail drawn %.1f ms; resident memory %lld MiB",
                                       static_cast<int>(names.size()), Best(answer), Best(filled),
                                       Best(first), ResidentKiB() / 1024)
                  << Qt::endl;
            Out() << QString::asprintf("unit storage, the viewer's own part: parsing \"FileListRes\" %.1f ms + "
                                       "records and grid %.1f ms = %.1f ms (target < 100 ms): %s",
                                       parseMs, Best(grid), own, qPrintable(Verdict(ownPass)))
                  << Qt::endl;
            // The grid's pace: the first screen's thumbnails one after the
            // other, against what the unit itself spends on each.
            const ScreenFigures paced = probe.List(WIDGET_THUMBNAIL_VEMRA, names.size(), true);
            // Tiles counted after the whole first screen was drawn, so the count matches the
            // thumbnails paced above.
            const int tiles = probe.ScreenTiles();
            // A separate storage on the same folder, run on this thread, times what the unit does
            // per thumbnail without the network.
            CMSimStorage storage;
            storage.SetInternalDir(unitDir);
            QElapsedTimer unitClock;
            unitClock.start();
            for (int i = 0; i < tiles; ++i) {
                storage.Thumbnail(QStringLiteral("Internal/") + names.at(i));
            }
            const double unitEach = Ms(unitClock.nsecsElapsed()) / qMax(1, tiles);
            // Gaps between the first and the last tile: first at 50 ms, last at 410 ms with 10
            // tiles gives 360 / 9 = 40 ms each. With one tile or none, pace is -1 and fails.
            const double pace = tiles > 1 ? (paced.lastMs - paced.firstMs) / (tiles - 1) : -1;
            // If the unit takes 10 ms per thumbnail, the limit is 2 * 10 + 5 = 25 ms per tile.
            const bool pacePass = pace >= 0 && pace <= 2 * unitEach + 5.0;
            pass = pass && pacePass;
            Out() << QString::asprintf("unit grid: %d thumbnails of the first screen, %.1f ms each after the first "
                                       "(the unit's own work %.1f ms each; target <= 2 x + 5 ms): %s",
                                       tiles, pace, unitEach, qPrintable(Verdict(pacePass)))
                  << Qt::endl;
        }
        // The view and the connection are stopped before the unit's thread is told to quit. wait()
        // then returns only after the unit has stopped inside its thread.
        window.ThumbView()->StopAll();
        window.GetTcpConnection()->TCPClose();
        unit.quit();
        unit.wait();
    }

    // At the bounds: the window's longest unanswered time, from the listing
    // request to the last thumbnail of the first screen.
    // Pinged every 5 ms, as a window manager pings the window.
    CMEventLoopProbe stall(nullptr, 5);
    // At this point the cap folder holds 100,000 names of 255 bytes.
    const int cap = CMDataAccessApl::MAX_LIST_FILES;
    const QString capDir = base + QStringLiteral("/cap-%1-255").arg(cap);
    if (!QDir(capDir).exists()) {
        Out() << "Generating " << cap << " files of 255-byte names in " << capDir << "..." << Qt::endl;
        // The bytes come from the first image of the 10,000-image folder; EnsureCapFolder uses a
        // freshly written sample instead.
        QFile sample(base + QStringLiteral("/local-10000/IMG_000000.jpg"));
        const QByteArray bytes = sample.open(QIODevice::ReadOnly) ? sample.readAll() : QByteArray();
        if (!KxHostileFolder::Fill(capDir, cap, CMImageIO::MAX_NAME_PART_BYTES, bytes)) {
            Out() << "cannot write the folder" << Qt::endl;
            return 2;
        }
    }
    BrowserTest::SetBrowserFolders(capDir);
    // Started and reset right before the listing, so only the wait from the request to the last
    // thumbnail of the first screen counts.
    stall.Start();
    stall.Reset();
    const ScreenFigures atCap = probe.List(WIDGET_THUMBNAIL_APL, cap, true);
    const double capStall = double(stall.LongestStallMsec());
    const double capOwn = double(stall.LongestOwnStallMsec());
    stall.Stop();
    // Judged on the longest unanswered time alone; the window thread's own share is only printed.
    const bool capPass = capStall <= 100.0;
    pass = pass && capPass;
    Out() << QString::asprintf("local folder at its cap, %d names of 255 bytes: first thumbnail %.0f ms, last of "
                               "the screen %.0f ms; longest unanswered window %.1f ms (target <= 100 ms; the "
                               "window thread's own share %.0f ms): %s",
                               cap, atCap.firstMs, atCap.lastMs, capStall, capOwn, qPrintable(Verdict(capPass)))
          << Qt::endl;
    window.ThumbView()->StopAll();

    struct UnitListing
    {
        int names;
        int length;
        int rows;
    };
    // Two unit listings made to be hard: cap names of 255 characters, expected to fill cap rows,
    // and two names of 3,000,000 characters, expected to leave the grid empty.
    for (const UnitListing& listing : {UnitListing{cap, 255, cap}, UnitListing{2, 3000000, 0}}) {
        // An empty storage path: the unit lists only the names it generates.
        UnitThread hostile(QString(), listing.names, listing.length);
        if (!hostile.Started() || !BrowserTest::LogIn(*window.GetTcpConnection(), UNIT_ADDRESS)) {
            Out() << "simulated unit not reachable on " << UNIT_ADDRESS << Qt::endl;
            pass = false;
            // Stops the hostile listings at the first unit that cannot be reached.
            break;
        }
        CMDataAccessBase* access = window.ThumbView()->UnitAccess();
        bool listed = false;
        const QMetaObject::Connection done =
            QObject::connect(access, &CMDataAccessBase::GetFileListEvent, [&listed] { listed = true; });
        stall.Start();
        stall.Reset();
        BrowserTest::Status()->SetValue(STATUS_SELECT_THUMBNAIL_WIDGET_ID, int(WIDGET_THUMBNAIL_VEMRA), false);
        window.ThumbView()->StartGetFileList(WIDGET_THUMBNAIL_VEMRA);
        QElapsedTimer clock;
        clock.start();
        // The wait ends early only when the listing event came and the grid holds the expected
        // rows. Either way the 500 ms pause lets any late rows or stalls show.
        ScreenProbe::Wait([&] { return listed && probe.View()->GetRowCount() == listing.rows; }, 120000);
        // The rest of the listing's slices and the first thumbnails.
        ScreenProbe::Wait([] { return false; }, 500);
        const double listingStall = double(stall.LongestStallMsec());
        const double listingOwn = double(stall.LongestOwnStallMsec());
        stall.Stop();
        QObject::disconnect(done);
        // Passes only with a short enough stall and the expected row count, so a grid that fills
        // when it should stay empty fails.
        const bool listingPass = listingStall <= 100.0 && probe.View()->GetRowCount() == listing.rows;
        pass = pass && listingPass;
        Out() << QString::asprintf("unit listing of %d names of %d characters: %d rows after %.0f ms; longest "
                                   "unanswered window %.1f ms (target <= 100 ms; the window thread's own share "
                                   "%.0f ms): %s",
                                   listing.names, listing.length, probe.View()->GetRowCount(),
                                   Ms(clock.nsecsElapsed()), listingStall, listingOwn, qPrintable(Verdict(listingPass)))
              << Qt::endl;
        // Everything is stopped and the connection closed before the thread quits, so the next
        // listing logs in to a new unit.
        window.ThumbView()->StopAll();
        window.GetTcpConnection()->TCPClose();
        hostile.quit();
        hostile.wait();
    }
    // MeasureMemory comes first in the expression, so the memory cases run even when an earlier
    // check has already failed.
    pass = MeasureMemory(base) && pass;
    return pass ? 0 : 1;
}
