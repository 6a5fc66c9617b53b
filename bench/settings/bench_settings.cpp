/*
 * Runs four measurements of the settings store and the view-folder screen under heavy data: a 30
 * MB stored view folder, a simulated unit's folder tree, 100,000 favourites toggled while a writer
 * thread saves them, and the resident memory those favourites hold. Each case prints one line
 * ending in PASS or FAIL, and the process exits 0 only when every case passed. The memory case
 * runs in a child started with "--memory-case", so heap left by the earlier cases is not counted;
 * "--memory-only" runs just that child. Before a case starts a store, UseDataHome points
 * XDG_DATA_HOME at a folder of that case's own.
 */
#include "core/CMCommonDef.h"
#include "core/CMEventLoopProbe.h"
#include "core/CMSettingsWriter.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "resources/KxResources.h"
#include "screens/settings/ViewFolderSetting.h"
#include "screens/settings/tests/SettingsTestSupport.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxHostileSettings.h"
#include "testsupport/KxTestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <memory>

namespace
{
// The window answers within this at every bound.
const qint64 TARGET_STALL_MSEC = 100;
// A loopback address, so the simulated unit is reached on this machine only.
const QString UNIT = QStringLiteral("127.0.0.202");

// One stream on stdout is shared by every case, so the result lines come out in the order the
// cases run.
QTextStream& Out()
{
    static QTextStream out(stdout);
    return out;
}

QString Verdict(bool pass)
{
    return pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
}

// Drops debug, info and warning messages and passes critical and fatal ones to stderr, so stdout
// holds only the result lines.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
    }
}

// Points XDG_DATA_HOME at a fresh folder under the test home and returns where the settings file
// lies below the application's data location there. For example, "path" gives
// <home>/path/…/Setting/KXM9Viewer.ini. The variable must be set before writableLocation is
// called, because that call reads it.
QString UseDataHome(const QString& name)
{
    const QString dir = KxTestEnvironment::Home() + QStringLiteral("/") + name;
    QDir().mkpath(dir);
    qputenv("XDG_DATA_HOME", dir.toLocal8Bit());
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/Setting/KXM9Viewer.ini");
}

// The singleton store with a stored view folder of 30 MB: start, then the
// folder choice shown.
bool StoredPath()
{
    const QString ini = UseDataHome(QStringLiteral("path"));
    // 30 * 1000 * 1000 bytes of 'd' after "Internal/" give a stored value of 30,000,009 bytes.
    KxHostileSettings::AppendValue(ini, QStringLiteral("ViewFolderSetting"), QStringLiteral("Select_View_Directory"),
                                   "Internal/" + QByteArray(30 * 1000 * 1000, 'd'));
    QElapsedTimer clock;
    clock.start();
    // Only the singleton's reading of that file is timed, before any window exists. The start
    // figure is printed, but the verdict rests on the stall alone.
    CMStatusManager::GetInstance()->InitData();
    const qint64 start = clock.elapsed();
    CMEventLoopProbe probe;
    // The probe watches the event loop from before the first show through 200 ms of loop. Its
    // longest stall is compared with TARGET_STALL_MSEC.
    probe.Start();
    QWidget window;
    window.resize(1024, 768);
    auto* screen = new ViewFolderSetting(&window, nullptr);
    screen->resize(944, 768);
    window.show();
    KxLoopFor(200);
    const qint64 stall = probe.LongestStallMsec();
    probe.Stop();
    const bool pass = stall <= TARGET_STALL_MSEC;
    Out() << QString::asprintf("stored view folder of 30 MB: start %lld ms (before any window), folder choice shown: "
                               "longest stall %lld ms  %s",
                               start, stall, qPrintable(Verdict(pass)))
          << Qt::endl;
    return pass;
}

// A store of its own with 100,000 favourites of 255 bytes.
bool Favorites()
{
    const QString ini = UseDataHome(QStringLiteral("favorites"));
    KxHostileSettings::AppendFavorites(ini, CMStatusManager::MAX_FAVORITES, 255);
    QElapsedTimer clock;
    clock.start();
    // A store of its own rather than the singleton, so this file of favourites does not reach the
    // other cases.
    std::unique_ptr<CMStatusManager> store(new CMStatusManager());
    store->InitData();
    // Sync is counted in the start time here, unlike in the memory case.
    store->AplSetting()->Sync();
    const qint64 start = clock.elapsed();
    CMSettingsWriter* writer = store->AplSetting()->Writer();
    CMEventLoopProbe probe;
    probe.Start();
    qint64 longestTapNsec = 0;
    const int taps = 50;
    const int writesBefore = writer->WritesDone();
    for (int i = 0; i < taps; ++i) {
        // Names 0, 7, 14 … 343 for i from 0 to 49. Each tap flips whether that name is a
        // favourite.
        const QString name = KxHostileSettings::FavoriteName(i * 7, 255);
        clock.restart();
        store->SetFavorite(name, !store->IsFavorite(name));
        // Only the IsFavorite and SetFavorite calls on the GUI thread are timed. The writing is
        // left to the writer.
        longestTapNsec = qMax(longestTapNsec, clock.nsecsElapsed());
        // A tap every 50 ms while the writer works.
        KxLoopFor(50);
    }
    // Waits up to 60 s for at least one write after the taps began. On a timeout only a line is
    // printed, and the verdict still rests on the stall.
    if (!KxLoopUntil([&] { return writer->WritesDone() > writesBefore; }, 60000)) {
        Out() << "favourites: the writer did not write" << Qt::endl;
    }
    // The last batch's write, with the window watched.
    KxLoopFor(3 * CMSettingsWriter::DEFAULT_BATCH_MSEC + 2000);
    // Counts only the writes made since the first tap.
    const int writes = writer->WritesDone() - writesBefore;
    const qint64 stall = probe.LongestStallMsec();
    probe.Stop();
    const bool pass = stall <= TARGET_STALL_MSEC;
    Out() << QString::asprintf("favourites 100,000 x 255 bytes: start %lld ms, %d taps: longest tap on the GUI thread "
                               "%.3f ms, %d writes off it (%.1f MB each), longest stall %lld ms  %s",
                               start, taps, longestTapNsec / 1e6, writes,
                               writes > 0 ? writer->BytesWritten() / 1e6 / writer->WritesDone() : 0.0, stall,
                               qPrintable(Verdict(pass)))
          << Qt::endl;
    return pass;
}

// The simulated unit's tree: 16 folders in each of 3 levels, cut at 4096.
bool FolderTree()
{
    auto unit = SettingsTest::StartUnit(UNIT, QStringLiteral("operator"), QStringLiteral("pw"));
    if (!unit) {
        Out() << "folder tree: the simulated unit does not start on " << UNIT << Qt::endl;
        return false;
    }
    // 16 folders in each of 3 levels give 16 × 16 × 16 = 4096 at the deepest. These values are set
    // before the window shows.
    unit->Config().iTreeWidth = 16;
    unit->Config().iTreeDepth = 3;
    unit->Config().iTreeNameLength = 12;
    // Declared before the window, so it is destroyed after the window and the screen that is
    // handed a pointer to it.
    CMTcpConnectionApl connection(nullptr);
    if (!SettingsTest::LogIn(connection, UNIT, QStringLiteral("operator"), QStringLiteral("pw"))) {
        Out() << "folder tree: no log-in" << Qt::endl;
        return false;
    }
    CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_VIEW, 0, false);
    CMStatusManager::GetInstance()->SetValue(STATUS_SELECT_VIEW_DIRECTORY, STORAGE_INTERNAL, false);
    QWidget window;
    window.resize(1024, 768);
    auto* screen = new ViewFolderSetting(&window, nullptr);
    screen->resize(944, 768);
    screen->SetTcpConnection(&connection);
    CMEventLoopProbe probe;
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    window.show();
    // Waits up to 600 s for the screen to have no request left. The verdict needs both a short
    // stall and nothing pending.
    if (!KxLoopUntil([&] { return screen->PendingRequestCount() == 0; }, 600000)) {
        Out() << "folder tree: the listing did not end" << Qt::endl;
    }
    const qint64 took = clock.elapsed();
    const qint64 stall = probe.LongestStallMsec();
    probe.Stop();
    const bool pass = stall <= TARGET_STALL_MSEC && screen->PendingRequestCount() == 0;
    Out() << QString::asprintf("folder tree of 4096 folders: listed in %lld ms, %d requests, longest stall %lld ms  %s",
                               took, unit->ReceivedOfKind(QStringLiteral("DirListReq")).size(), stall,
                               qPrintable(Verdict(pass)))
          << Qt::endl;
    connection.TCPClose();
    return pass;
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unread.
qint64 StatusKiB(const QByteArray& field)
{
    // Reads a line such as "VmRSS:   51200 kB", takes what follows the colon, trims it and keeps
    // the first word, giving 51200. It returns -1 when the file cannot be opened or the field is
    // absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The colon makes the match exact, so one field name never matches a longer name that
        // begins with it.
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

double Mb(qint64 kib)
{
    // KiB to decimal MB. For example, 25,000 KiB × 1024 = 25,600,000 bytes, or 25.6 MB.
    return kib * 1024 / 1e6;
}

// In a process of its own: resident memory of a store started with 100,000
// favourites of 255 bytes (25.5 MB) above a store started with none, once
// the start is over and the writer wrote a tap (target: 3 times the data).
bool FavoritesMemoryCase()
{
    // For example, 100,000 × 255 = 25,500,000 bytes, or 25.5 MB of data, against a target of 76.5
    // MB.
    const double dataMb = CMStatusManager::MAX_FAVORITES * 255 / 1e6;
    const double targetMb = 3 * dataMb;
    UseDataHome(QStringLiteral("plain"));
    // The baseline store goes through the same start, tap and write as the measured one and is
    // then freed. Whatever a first store loads for good is therefore in both figures, and their
    // difference is what the favourites hold.
    std::unique_ptr<CMStatusManager> plain(new CMStatusManager());
    plain->InitData();
    plain->SetFavorite(KxHostileSettings::FavoriteName(1, 255), true);
    plain->AplSetting()->Sync();
    KxLoopFor(1500);
    plain.reset();
    KxLoopFor(500);
    const qint64 plainKiB = StatusKiB("VmRSS");

    const QString ini = UseDataHome(QStringLiteral("favorites"));
    KxHostileSettings::AppendFavorites(ini, CMStatusManager::MAX_FAVORITES, 255);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<CMStatusManager> store(new CMStatusManager());
    store->InitData();
    const qint64 startMs = clock.elapsed();
    const int count = store->FavoriteCount();
    // One tap, written by the writer's thread; then what stays.
    store->SetFavorite(KxHostileSettings::FavoriteName(7, 255), false);
    store->AplSetting()->Sync();
    KxLoopFor(1500);
    const qint64 heldKiB = StatusKiB("VmRSS");
    const qint64 peakKiB = StatusKiB("VmHWM");
    const double held = Mb(heldKiB - plainKiB);
    // Passes only when every favourite was loaded and the resident difference stays within three
    // times the data. The peak is printed but not judged.
    const bool pass = count == CMStatusManager::MAX_FAVORITES && held <= targetMb;
    Out() << QString::asprintf("memory, %d favourites of 255 bytes: start %lld ms; resident %.1f MB above a plain "
                               "start (%.1f MB; target <= %.1f MB, 3 x the data's %.1f MB): %s; peak %.1f MB above it",
                               count, startMs, held, Mb(plainKiB), targetMb, dataMb, qPrintable(Verdict(pass)),
                               Mb(peakKiB - plainKiB))
          << Qt::endl;
    return pass;
}

bool FavoritesMemory()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The same program, started again to run only the memory case. Its stderr goes straight
    // through, and its stdout is reprinted here.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory-case")});
    // After 600 s the child is killed. A killed child does not end in NormalExit, so the case
    // fails.
    if (!child.waitForFinished(600000)) {
        child.kill();
        child.waitForFinished();
    }
    Out() << QString::fromLocal8Bit(child.readAllStandardOutput());
    Out().flush();
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}
} // namespace

int main(int argc, char** argv)
{
    KxTestEnvironment::Setup();
    qInstallMessageHandler(Quiet);
    QApplication app(argc, argv);
    KxInitResources();
    UiTest::ApplyDesignScreen();
    const QStringList args = app.arguments().mid(1);
    // The child's argument is checked first, so a child never starts another child.
    if (args.contains(QStringLiteral("--memory-case"))) {
        return FavoritesMemoryCase() ? 0 : 1;
    }
    if (args.contains(QStringLiteral("--memory-only"))) {
        return FavoritesMemory() ? 0 : 1;
    }
    bool pass = StoredPath();
    // Each case is called before && reads pass, so every case runs even after an earlier one
    // failed.
    pass = FolderTree() && pass;
    pass = Favorites() && pass;
    pass = FavoritesMemory() && pass;
    return pass ? 0 : 1;
}
