/*
 * Tests the simulated unit both in-process, through its storage and EXIF encoder, and as the
 * executable named by KX_SIM_EXECUTABLE. The tests start that executable with options and
 * environment variables. They wait for its ready line, then drive it through the viewer's own
 * control connection, image rebuilder and UDP receiver, checking logins, frames and file listings.
 * Other tests send it signals and check that the temporary storage it generated is gone
 * afterwards. The rest check that oversized options are clamped to the protocol's bounds and that
 * help and serving work without a display.
 */
#include "core/CMCommonDef.h"
#include "core/CMScramble.h"
#include "device/CMRebuildImage.h"
#include "device/CMTcpConnectionApl.h"
#include "device/CMUdpReceiver.h"
#include "exif/ExifReadWrite.h"
#include "sim/CMSimStorage.h"
#include "sim/CMSimUnit.h"
#include "testsupport/KxAwait.h"
#include "testsupport/KxLivePort.h"
#include "testsupport/KxQueuedSpy.h"
#include "testsupport/KxTestMain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

namespace {

const QString UNIT = QStringLiteral("127.0.0.24");
// A separate address for the unit started with oversized options.
const QString BOUNDED_UNIT = QStringLiteral("127.0.0.137");

// Starts the executable with args; true once it says it listens.
bool StartSim(QProcess& sim, const QStringList& args)
{
    // Merged channels let the ready line be found whichever stream the executable prints it on.
    sim.setProcessChannelMode(QProcess::MergedChannels);
    // An unset KX_SIM_EXECUTABLE gives an empty program name, so the start fails and
    // waitForStarted returns false.
    sim.start(QString::fromLocal8Bit(qgetenv("KX_SIM_EXECUTABLE")), args);
    if (!sim.waitForStarted(-1)) {
        return false;
    }
    QByteArray output;
    // Output is collected across reads because the ready text may arrive split over several
    // chunks.
    while (!output.contains("simulated unit on")) {
        const bool more = sim.waitForReadyRead(-1);
        output += sim.readAll();
        // A failed wait alone is not enough: only a failed wait with the process no longer running
        // means it ended before printing the ready line.
        if (!more && sim.state() == QProcess::NotRunning) {
            qWarning() << "The simulated unit ended before it was ready:" << output;
            return false;
        }
    }
    return true;
}

} // namespace

class TestKXM9SimUnit : public QObject
{
    Q_OBJECT
private slots:
    void storageStaysInsideItsFolders();
    void filesCarryTheUnitsExif_data();
    void filesCarryTheUnitsExif();
    void executableServesAViewer();
    void signalRemovesGeneratedStorage_data();
    void signalRemovesGeneratedStorage();
    void hostileOptionsAreBounded();
    void helpNeedsNoDisplay_data();
    void helpNeedsNoDisplay();
    void runsWithoutDisplay();
};

// Two generated samples are expected in the folder, along with a "Sub" folder. Resolve must give
// an empty path for a dot-dot escape, for the external root when none is set, and for an absolute
// path.
void TestKXM9SimUnit::storageStaysInsideItsFolders()
{
    QTemporaryDir dir;
    QVERIFY(CMSimStorage::GenerateSampleImages(dir.path() + "/in", 2));
    CMSimStorage storage;
    storage.SetInternalDir(dir.path() + "/in");
    QCOMPARE(storage.Files(STORAGE_INTERNAL).size(), 2);
    QCOMPARE(storage.Folders(STORAGE_INTERNAL), QStringList{"Sub"});
    QVERIFY(storage.Resolve("Internal/../secret").isEmpty());
    QVERIFY(storage.Resolve("External/x").isEmpty());   // no external folder
    QVERIFY(storage.Resolve("/etc/passwd").isEmpty());
    QVERIFY(!storage.Thumbnail("Internal/IMG_0001.jpg").isEmpty());
}

// Storage files and captures are written as the unit writes them: its maker
// in Make and an embedded thumbnail, so that the viewer's local folder shows
// their thumbnails.
void TestKXM9SimUnit::filesCarryTheUnitsExif_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("capture");
    QTest::newRow("storage jpg") << "IMG_0001.jpg" << false;
    QTest::newRow("storage tif") << "IMG_0002.tif" << false;
    QTest::newRow("capture jpg") << "capture.jpg" << true;
    QTest::newRow("capture tif") << "capture.tif" << true;
}

// Checks the Make tag and ImageWidth with an external tool, the embedded JPEG thumbnail with that
// tool for JPEG only, and the thumbnail with ExifReadWrite for every row.
void TestKXM9SimUnit::filesCarryTheUnitsExif()
{
    QFETCH(QString, name);
    QFETCH(bool, capture);
    if (QStandardPaths::findExecutable("exiftool").isEmpty()) {
        QSKIP("exiftool is not installed");
    }
    QTemporaryDir dir;
    const QString path = dir.path() + '/' + name;
    if (capture) {
        // 320 pixels wide, so the width read back tells a capture apart from a generated sample,
        // which is 640 wide.
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // The second argument picks TIFF over JPEG by the row's file extension.
        const QByteArray bytes = CMSimStorage::EncodeWithExif(image, name.endsWith(".tif"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
    } else {
        // Generating two samples writes the storage rows' files, IMG_0001.jpg and IMG_0002.tif,
        // into the folder.
        QVERIFY(CMSimStorage::GenerateSampleImages(dir.path(), 2));
    }
    QProcess tool;
    tool.start("exiftool", {"-s3", "-Make", "-ImageWidth", path});
    QVERIFY(tool.waitForFinished(KX_AWAIT_MSEC));
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).contains("ORVEX"), qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), capture ? QString("320") : QString("640"));
    // The external thumbnail check runs only for JPEG; the TIFF rows rely on our own reader below.
    if (!name.endsWith(".tif")) {
        QProcess thumb;
        thumb.start("exiftool", {"-b", "-ThumbnailImage", path});
        QVERIFY(thumb.waitForFinished(KX_AWAIT_MSEC));
        QVERIFY(!QImage::fromData(thumb.readAllStandardOutput(), "JPG").isNull());
    }
    // Our own reader finds it as the local folder does.
    ExifReadWrite exif;
    QBuffer* buffer = nullptr;
    // GetThumbnail hands out a buffer through the pointer; the test owns it and deletes it at the
    // end.
    QVERIFY(exif.GetThumbnail(path, &buffer));
    QVERIFY(buffer != nullptr);
    QVERIFY(!QImage::fromData(buffer->data()).isNull());
    delete buffer;
}

void TestKXM9SimUnit::executableServesAViewer()
{
    // The UDP port passed to the unit; the login answer must report it back unchanged.
    const quint16 udpPort = KxLivePort(UNIT);

    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The same credentials are sent, scrambled, in the login request below.
    env.insert("KXM9_SIM_USER", "viewer");
    env.insert("KXM9_SIM_PASSWORD", "pw");
    sim.setProcessEnvironment(env);
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QString::fromLocal8Bit(qgetenv("KX_SIM_EXECUTABLE")),
              {"--address", UNIT, "--udp-port", QString::number(udpPort), "--fps", "20", "--width", "128",
               "--height", "96", "--fragment", "1000", "--heartbeat", "50"});
    QVERIFY(sim.waitForStarted(-1));
    // However long it takes to start: only its end without the ready line
    // fails here (ctest's time-out bounds the rest).
    QByteArray output;
    while (!output.contains("simulated unit on")) {
        const bool more = sim.waitForReadyRead(-1);
        output += sim.readAll();
        if (!more && sim.state() == QProcess::NotRunning) {
            QFAIL(qPrintable(QStringLiteral("The simulated unit ended before it was ready: ") +
                             QString::fromLocal8Bit(output)));
        }
    }

    // One rebuilder is shared: the UDP receiver feeds it fragments, and the control connection is
    // given it too.
    CMTcpConnectionApl conn(nullptr);
    CMRebuildImage rebuild(nullptr);
    CMUdpReceiver udp(nullptr, &rebuild);
    conn.SetRebuildImageInstance(&rebuild);
    // Frames keep coming until the end: a spy of this function's own, so none
    // reaches a later test function.
    KxQueuedSpy images(&rebuild, &CMRebuildImage::NewImage);
    QSignalSpy login(&conn, &CMTcpConnectionApl::RecvLoginRes);
    conn.TCPConnect(UNIT, 12103);
    QVERIFY(conn.IsConnected());
    conn.SendLoginReq(ScrambleString("viewer"), ScrambleString("pw"), false);
    QVERIFY(login.wait(KX_AWAIT_MSEC));
    // The login answer carries the grant flag, the unit's address and the UDP port given on its
    // command line.
    QCOMPARE(login.at(0), (QVariantList{true, UNIT, int(udpPort)}));
    // The receiver connects with the values taken from the answer, so a wrong address or port in
    // it would fail here.
    QVERIFY(udp.UdpConnect(login.at(0).at(1).toString(), login.at(0).at(2).toInt()));
    // Three rebuilt images show that fragments arrive and are reassembled, not just that the
    // socket opened.
    QTRY_VERIFY_WITH_TIMEOUT(images.size() >= 3, KX_AWAIT_MSEC);

    QSignalSpy files(&conn, &CMTcpConnectionApl::RecvFileListRes);
    conn.SendFileListReq(STORAGE_INTERNAL, "k");
    QVERIFY(files.wait(KX_AWAIT_MSEC));
    // Argument 2 of the file list answer is the list of names; the generated storage yields at
    // least ten.
    QVERIFY(files.at(0).at(2).toStringList().size() >= 10);

    // The control link and the receiver are closed before the unit is terminated and awaited.
    conn.TCPClose();
    udp.UdpDisconnect();
    sim.terminate();
    QVERIFY(sim.waitForFinished(KX_AWAIT_MSEC));
}

// Run on its own, the unit generates its storage in the temp folder; a
// signal that ends it must not leave that folder behind.
void TestKXM9SimUnit::signalRemovesGeneratedStorage_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// Each row sends one signal to a running unit. It checks that the unit exits normally and that its
// generated storage folder is no longer in TMPDIR.
void TestKXM9SimUnit::signalRemovesGeneratedStorage()
{
    QFETCH(int, signalNumber);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fresh TMPDIR holds only what this unit generates there, so the folder can be counted
    // exactly.
    env.insert("TMPDIR", tmp.path());
    sim.setProcessEnvironment(env);
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QString::fromLocal8Bit(qgetenv("KX_SIM_EXECUTABLE")), {"--address", UNIT, "--fps", "0"});
    QVERIFY(sim.waitForStarted(-1));
    QByteArray output;
    while (!output.contains("simulated unit on")) {
        const bool more = sim.waitForReadyRead(-1);
        output += sim.readAll();
        if (!more && sim.state() == QProcess::NotRunning) {
            QFAIL(qPrintable(QStringLiteral("The simulated unit ended before it was ready: ") +
                             QString::fromLocal8Bit(output)));
        }
    }
    const QStringList generatedFilter{QStringLiteral("KXM9SimUnit-*")};
    // Exactly one generated folder must exist while the unit runs, so the empty list at the end
    // means it was removed, not never made.
    QCOMPARE(QDir(tmp.path()).entryList(generatedFilter, QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    // The raw signal is sent with kill, which returns 0 on success, so that SIGINT and SIGHUP are
    // covered and not just the SIGTERM of terminate().
    QCOMPARE(::kill(static_cast<pid_t>(sim.processId()), signalNumber), 0);
    QVERIFY(sim.waitForFinished(KX_AWAIT_MSEC));
    // QProcess reports death by an unhandled signal as CrashExit, so NormalExit means the unit
    // caught the signal and exited on its own.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QDir(tmp.path()).entryList(generatedFilter, QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

// A name far longer than any the viewer takes, but only so long: the answer
// stays under the protocol's bound, and the unit under a few MB a name.
void TestKXM9SimUnit::hostileOptionsAreBounded()
{
    QProcess help;
    help.start(QString::fromLocal8Bit(qgetenv("KX_SIM_EXECUTABLE")), {"--help"});
    QVERIFY(help.waitForFinished(KX_AWAIT_MSEC));
    const QString text = QString::fromLocal8Bit(help.readAllStandardOutput()).simplified();
    // The help must state the name length range and the fill bound, using the same constants the
    // unit is compiled with.
    QVERIFY2(text.contains(QStringLiteral("(5 to %1").arg(CMSimUnit::MAX_NAME_LENGTH)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("at most %1").arg(CMSimUnit::MAX_FILL_BYTES)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("under 256 MiB")), qPrintable(text));

    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KXM9_SIM_USER", "viewer");
    env.insert("KXM9_SIM_PASSWORD", "pw");
    sim.setProcessEnvironment(env);
    // A name length of 100000000 is far above MAX_NAME_LENGTH, and each listed name must come back
    // clamped to exactly that length.
    QVERIFY(StartSim(sim, {"--address", BOUNDED_UNIT, "--fps", "0", "--list-names", "3", "--name-length",
                           "100000000"}));
    CMTcpConnectionApl conn(nullptr);
    // 24 MiB of names take a while under sanitizers on a loaded machine; a
    // poll answer waiting behind them must not end the link meanwhile.
    conn.SetPollAnswerWait(KX_AWAIT_MSEC);
    QSignalSpy login(&conn, &CMTcpConnectionApl::RecvLoginRes);
    conn.TCPConnect(BOUNDED_UNIT, 12103);
    QVERIFY(conn.IsConnected());
    conn.SendLoginReq(ScrambleString("viewer"), ScrambleString("pw"), false);
    QVERIFY(login.wait(KX_AWAIT_MSEC));
    QVERIFY2(login.at(0).at(0).toBool(), "the simulated unit refused the log-in");
    QSignalSpy files(&conn, &CMTcpConnectionApl::RecvFileListRes);
    conn.SendFileListReq(STORAGE_INTERNAL, "k");
    // Waiting on either a listing or a dropped link makes a dropped link fail at once with the
    // unit's output, instead of at the time-out.
    QTRY_VERIFY_WITH_TIMEOUT(!files.isEmpty() || !conn.IsConnected(), KX_AWAIT_MSEC);
    QVERIFY2(!files.isEmpty(),
             qPrintable(QStringLiteral("no listing came; link %1; the simulated unit said: %2")
                            .arg(conn.IsConnected() ? "up" : "down", QString::fromLocal8Bit(sim.readAll()))));
    const QStringList names = files.at(0).at(2).toStringList();
    QCOMPARE(names.size(), 3);
    for (const QString& name : names) {
        QCOMPARE(name.size(), CMSimUnit::MAX_NAME_LENGTH);
    }
    // As many names as one answer holds, and not one more.
    const qint64 each = 4 + 2 * qint64(CMSimUnit::MAX_NAME_LENGTH);
    QVERIFY(CMSimUnit::MaxNamesInBody(CMSimUnit::MAX_NAME_LENGTH) * each <= CMSimUnit::MAX_FILL_BYTES);
    QVERIFY((CMSimUnit::MaxNamesInBody(CMSimUnit::MAX_NAME_LENGTH) + 1) * each > CMSimUnit::MAX_FILL_BYTES);
    conn.TCPClose();
    sim.terminate();
    QVERIFY(sim.waitForFinished(KX_AWAIT_MSEC));
}

namespace
{
// The environment of a terminal without a display: no X or Wayland display
// and no platform chosen.
QProcessEnvironment NoDisplay()
{
    // Starts from a copy of the whole environment and removes only the variables by which Qt finds
    // a display or platform.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    return env;
}
}

void TestKXM9SimUnit::helpNeedsNoDisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--help") << QStringLiteral("--help");
    QTest::newRow("-h") << QStringLiteral("-h");
}

// The help answers in a terminal without a display, and names where the unit
// listens by default.
void TestKXM9SimUnit::helpNeedsNoDisplay()
{
    QFETCH(QString, option);
    QProcess help;
    // With no display variables and no platform set, the help must still print and exit with code
    // 0.
    help.setProcessEnvironment(NoDisplay());
    help.start(QString::fromLocal8Bit(qgetenv("KX_SIM_EXECUTABLE")), {option});
    QVERIFY(help.waitForFinished(KX_AWAIT_MSEC));
    const QString out = QString::fromLocal8Bit(help.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(help.readAllStandardError());
    // The message carries stderr, so a platform plugin failure shows up in the failure itself.
    QVERIFY2(help.exitStatus() == QProcess::NormalExit && help.exitCode() == 0,
             qPrintable(QStringLiteral("exit status %1, code %2; stderr: %3")
                            .arg(help.exitStatus())
                            .arg(help.exitCode())
                            .arg(err)));
    const QString text = out.simplified();
    // The simplified text must name the address and port options with their defaults, and the
    // password variable.
    for (const QString& wanted : {QStringLiteral("--address"), QStringLiteral("default 127.0.0.1"),
                                  QStringLiteral("--port"), QStringLiteral("default 12103"),
                                  QStringLiteral("KXM9_SIM_PASSWORD")}) {
        QVERIFY2(text.contains(wanted), qPrintable(QStringLiteral("no \"%1\" in: %2").arg(wanted, out)));
    }
}

// Started from a terminal without a display, the unit serves.
void TestKXM9SimUnit::runsWithoutDisplay()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess sim;
    QProcessEnvironment env = NoDisplay();
    // TMPDIR points into a folder removed with the test, so generated storage cannot be left
    // behind elsewhere.
    env.insert("TMPDIR", tmp.path());
    sim.setProcessEnvironment(env);
    QVERIFY(StartSim(sim, {"--address", UNIT, "--fps", "0"}));
    sim.terminate();
    QVERIFY(sim.waitForFinished(KX_AWAIT_MSEC));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    // Exit code 0 after terminate means the SIGTERM was handled as a clean shutdown.
    QCOMPARE(sim.exitCode(), 0);
}

KX_TEST_GUI_MAIN(TestKXM9SimUnit)
#include "tst_KXM9SimUnit.moc"
