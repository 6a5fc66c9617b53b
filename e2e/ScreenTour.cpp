/*
 * Drives the tour strictly in order: Run calls Prepare, StartUnit and StartProgram, stopping at
 * the first that fails, then Tour and Finish. Prepare writes a throwaway home with a settings file
 * of three connections, and the simulator and the program are started as child processes, the
 * program with its environment pointed at that home and told to write its widget report to
 * m_ReportPath. Every step of Tour rereads that report: WaitFor polls it, and Click, ClickInside
 * and Wheel take widget rectangles from it for xdotool input. Shot waits for a state, captures the
 * root window with import, checks the picture and stores it in m_Shots. Fail counts every problem
 * in m_iFailures, and the tour carries on after each one.
 */
#include "e2e/ScreenTour.h"

#include "e2e/TourPicture.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>

namespace
{
// The simulated unit and two addresses where the test of a connection fails.
const QString UNIT_ADDRESS = QStringLiteral("127.0.0.160");
// Only written into the settings as connection 3; no process is started on this address.
const QString NO_UNIT_ADDRESS = QStringLiteral("127.0.0.161");
// Given only to the simulator, as its --udp-port.
const QString UNIT_UDP_PORT = QStringLiteral("12160");
const QString USER = QStringLiteral("User1");
// Written into connections 1 and 3 and handed to the simulator through KXM9_SIM_PASSWORD;
// connection 2 gets a different password, which is why its test is named "refused" in Tour.
const QString PASSWORD = QStringLiteral("tour-pass");
// Each download answer is held back so that the progress can be seen.
const QString DOWNLOAD_DELAY_MSEC = QStringLiteral("700");
// The folder tree's rows on a 1280 x 800 screen: height and the arrow's x.
constexpr int TREE_ROW_HEIGHT = 52;
// Used with TREE_ROW_HEIGHT in Tour: y = 52 / 2 = 26 is the middle of the first row and 52 * 3 / 2
// = 78 the middle of the second.
constexpr int TREE_ARROW_X = 26;

// Each message goes to standard output as one line, and Qt::endl flushes it at once, so progress
// shows while the child processes run.
void Say(const QString& text)
{
    QTextStream(stdout) << text << Qt::endl;
}
}

// Only stores the paths; m_Home makes its temporary folder in its own constructor, and nothing is
// checked until Prepare.
ScreenTour::ScreenTour(const QString& program, const QString& simulator, const QString& outputDir)
    : m_Program(program)
    , m_Simulator(simulator)
    , m_OutputDir(outputDir)
{
}

// Kills whichever child is still running, waiting up to 5 s for each, so neither outlives the
// tour; m_Home and its folder go after this body.
ScreenTour::~ScreenTour()
{
    for (QProcess* process : {&m_App, &m_Unit}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

// Returns 1 when setup fails, otherwise m_iFailures, which counts every Fail call plus one for a
// failed Finish, so one state can add more than one.
int ScreenTour::Run()
{
    // Short-circuits: the program is not started unless the simulated unit is listening.
    if (!Prepare() || !StartUnit() || !StartProgram()) {
        return 1;
    }
    Tour();
    if (!Finish()) {
        ++m_iFailures;
    }
    // With 18 shots and two problems it prints e.g. "18 states, 2 failed (04-unit-select-mode,
    // click); pictures in /tmp/out"; m_Failed holds numbered state names and also "click" or
    // "wheel", the labels those steps fail under.
    Say(QStringLiteral("%1 states, %2 failed%3; pictures in %4")
            .arg(m_Shots.size())
            .arg(m_iFailures)
            .arg(m_Failed.isEmpty() ? QString() : QStringLiteral(" (") + m_Failed.join(QStringLiteral(", ")) + ')')
            .arg(QDir::toNativeSeparators(m_OutputDir)));
    return m_iFailures;
}

// Checks the environment and inputs, clears old tour pictures from the output folder and writes
// the settings into the throwaway home; returns false at the first problem, with a message except
// for the home folders and the ini file.
bool ScreenTour::Prepare()
{
    // The program runs on xcb, and xdotool and import need the same X display; without DISPLAY
    // none of them has a screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        Say(QStringLiteral("No DISPLAY: run under an X server (xvfb-run)."));
        return false;
    }
    // Checked before anything is started, so a wrong path ends the run without leaving processes
    // behind.
    for (const QString& file : {m_Program, m_Simulator}) {
        if (!QFileInfo(file).isExecutable()) {
            Say(QStringLiteral("Not a program: ") + file);
            return false;
        }
    }
    // isValid is false when the temporary home could not be created.
    if (!m_Home.isValid() || !QDir().mkpath(m_OutputDir)) {
        Say(QStringLiteral("Cannot make the folders"));
        return false;
    }
    // Pictures of an earlier tour would mix with this one's. Only a folder
    // that a tour made is cleared, and only of the tour's own pictures.
    QDir out(m_OutputDir);
    // Its presence marks a folder this tour made: an empty folder gets it, and a non-empty folder
    // without it is refused.
    const QString marker = QStringLiteral(".kx-screen-tour");
    if (!out.exists(marker)) {
        // Hidden is included so that dot-files count as content too.
        if (!out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty()) {
            Say(QStringLiteral("Not a folder of the tour and not empty: ") + m_OutputDir);
            return false;
        }
        QFile mark(out.filePath(marker));
        if (!mark.open(QIODevice::WriteOnly)) {
            Say(QStringLiteral("Cannot write in ") + m_OutputDir);
            return false;
        }
    }
    // Matches only names that Shot and Finish write, e.g. "07-local-grid-medium.png" or
    // "contact-sheet.png"; "photo.png" or "7-x.png" stays.
    const QRegularExpression ownPicture(QStringLiteral("^(\\d\\d-[a-z0-9-]+|contact-sheet)\\.png$"));
    for (const QString& old : out.entryList({QStringLiteral("*.png")}, QDir::Files)) {
        if (ownPicture.match(old).hasMatch()) {
            out.remove(old);
        }
    }
    const QString home = m_Home.path();
    const QString settingDir = home + QStringLiteral("/.local/share/KXM9Viewer/Setting");
    // The program trusts only settings that no one else could have written.
    ::umask(077);
    // mkpath creates missing parents, so the whole .local/share/KXM9Viewer/Setting chain is made
    // in one call.
    if (!QDir().mkpath(settingDir) || !QDir().mkpath(home + QStringLiteral("/Pictures")) ||
        !QDir().mkpath(home + QStringLiteral("/runtime"))) {
        return false;
    }
    // Narrowed to owner-only, since an XDG runtime folder must be usable by its owner alone.
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                QFileDevice::ExeOwner);
    // Connection 1 is the unit, 2 the unit with a wrong password, 3 no unit.
    QFile ini(settingDir + QStringLiteral("/KXM9Viewer.ini"));
    if (!ini.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Select_Connect_No=1 is the selection the tour starts with; Tour switches to connection 3
    // near its end to bring up the error popup.
    QTextStream(&ini) << "[ConnectSetting]\n"
                      << "Select_Connect_No=1\n"
                      << "Connection1Name=Microscope\n"
                      << "Connection1IPAddress=" << UNIT_ADDRESS << "\n"
                      << "Connection1UserID=" << USER << "\n"
                      << "Connection1Password=" << PASSWORD << "\n"
                      << "Connection2Name=Wrong password\n"
                      << "Connection2IPAddress=" << UNIT_ADDRESS << "\n"
                      << "Connection2UserID=" << USER << "\n"
                      << "Connection2Password=not-the-password\n"
                      << "Connection3Name=No unit\n"
                      << "Connection3IPAddress=" << NO_UNIT_ADDRESS << "\n"
                      << "Connection3UserID=" << USER << "\n"
                      << "Connection3Password=" << PASSWORD << "\n";
    // Closed first so the buffered text is written out before the mode is narrowed to owner read
    // and write.
    ini.close();
    ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Lives in the throwaway home, is handed to the program in StartProgram and is reread by every
    // Report call; until the program writes it, reports are empty.
    m_ReportPath = home + QStringLiteral("/widgets.txt");
    return true;
}

// Starts the simulator offscreen and waits up to STATE_WAIT_MSEC for its ready line, echoing
// whatever it prints before that.
bool ScreenTour::StartUnit()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Not on the command line, where every local user could read it.
    env.insert(QStringLiteral("KXM9_SIM_PASSWORD"), PASSWORD);
    m_Unit.setProcessEnvironment(env);
    // stderr goes straight to the tour's stderr; only stdout is read here, line by line.
    m_Unit.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_Unit.start(m_Simulator, {QStringLiteral("--address"), UNIT_ADDRESS, QStringLiteral("--user"), USER,
                               QStringLiteral("--udp-port"), UNIT_UDP_PORT,
                               QStringLiteral("--fps"), QStringLiteral("5"), QStringLiteral("--heartbeat"),
                               QStringLiteral("0"), QStringLiteral("--download-delay"), DOWNLOAD_DELAY_MSEC});
    if (!m_Unit.waitForStarted(STATE_WAIT_MSEC)) {
        Say(QStringLiteral("The simulated unit does not start"));
        return false;
    }
    // It says so once it listens (another process on the address would
    // answer a probe, so the probe is no proof).
    QElapsedTimer timer;
    timer.start();
    // Each pass waits at most 200 ms for output, so the process state is checked at least that
    // often; the loop ends at the ready line, when the simulator exits, or after 3 minutes.
    while (timer.elapsed() < STATE_WAIT_MSEC) {
        m_Unit.waitForReadyRead(200);
        while (m_Unit.canReadLine()) {
            const QString line = QString::fromUtf8(m_Unit.readLine());
            if (line.contains(QLatin1String("simulated unit on"))) {
                // Closing stdout here stops its later output from piling up unread in the QProcess
                // buffer for the rest of the tour.
                m_Unit.closeReadChannel(QProcess::StandardOutput);
                return true;
            }
            // Lines before the ready line are shown, without their line ends.
            Say(line.trimmed());
        }
        // An ended simulator can no longer become ready, so the full wait is not spent.
        if (m_Unit.state() == QProcess::NotRunning) {
            break;
        }
    }
    Say(QStringLiteral("The simulated unit does not listen on ") + UNIT_ADDRESS);
    return false;
}

// Gives the program a fresh HOME and XDG folders inside m_Home, so its XDG_DATA_HOME points at the
// .local/share where Prepare wrote the settings, and it leaves nothing in the user's own folders;
// start counts only once the main window's widgets are reported.
bool ScreenTour::StartProgram()
{
    const QString home = m_Home.path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // xcb draws on the real X display, unlike the simulator's offscreen platform, so import can
    // capture the program.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    // No secret store: the passwords stay in the settings file.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home +
                                                               QStringLiteral("/runtime/no-session-bus"));
    // The program writes its visible widgets to this file; TourReport parses it on every check.
    env.insert(QStringLiteral("KX_WIDGET_REPORT"), m_ReportPath);
    m_App.setProcessEnvironment(env);
    // stdout is dropped; stderr goes to a file that Finish copies into the output folder.
    m_App.setStandardOutputFile(QProcess::nullDevice());
    m_App.setStandardErrorFile(home + QStringLiteral("/program-stderr.txt"));
    m_App.start(m_Program, QStringList());
    if (!m_App.waitForStarted(STATE_WAIT_MSEC)) {
        Say(QStringLiteral("The program does not start"));
        return false;
    }
    // WaitFor gives up early if the program exits, so a crash at start is reported without the
    // full wait.
    if (!WaitFor({QStringLiteral("CMMainFormWidget"), QStringLiteral("btnMain")})) {
        Say(QStringLiteral("The main window does not show"));
        return false;
    }
    return true;
}

// Steps run strictly in order, each screen reached from the one before; return values are not
// checked, because a failed step has already called Fail and the rest still run, and the exit
// question is left open for Finish to answer.
void ScreenTour::Tour()
{
    // The live view with its slider: once live, the brightness button opens it.
    WaitFor({QStringLiteral("m_btnBrightness+")});
    Pause(1000);
    // The trailing + on m_btnBrightness above asks for the button to be enabled as well as shown.
    Click(QStringLiteral("m_btnBrightness"));
    Shot(QStringLiteral("live-view-slider"),
         {QStringLiteral("CMMainWidget"), QStringLiteral("LiveViewWidget"), QStringLiteral("SliderBrightnessWidget"),
          QStringLiteral("verticalSlider")});
    Click(QStringLiteral("m_btnBrightness"));

    // The unit's images: both sizes, select mode, the download.
    Click(QStringLiteral("btnVemraStrage"));
    // m_btnMedium is in the list so that the size buttons are ready, not just the view.
    WaitFor({QStringLiteral("ThumbViewWidget"), QStringLiteral("m_btnMedium")});
    Click(QStringLiteral("m_btnMedium"));
    // Settle times of 2000 and 1500 ms replace Shot's default 500 ms pause before the capture.
    Shot(QStringLiteral("unit-grid-medium"),
         {QStringLiteral("ThumbViewWidget"), QStringLiteral("m_pthumbnailWidget"), QStringLiteral("m_btnMedium")},
         2000);
    Click(QStringLiteral("m_btnNormal"));
    Shot(QStringLiteral("unit-grid-large"),
         {QStringLiteral("ThumbViewWidget"), QStringLiteral("m_pthumbnailWidget"), QStringLiteral("m_btnNormal")},
         1500);
    Click(QStringLiteral("m_btnSelect"));
    WaitFor({QStringLiteral("m_btnDownload")});
    // Offsets are from the thumbnail area's top-left: three points 200 px apart along y = 100.
    ClickInside(QStringLiteral("m_pthumbnailWidget"), 100, 100);
    ClickInside(QStringLiteral("m_pthumbnailWidget"), 300, 100);
    ClickInside(QStringLiteral("m_pthumbnailWidget"), 500, 100);
    // m_btnDownload+ checks that the selection has enabled the download button.
    Shot(QStringLiteral("unit-select-mode"),
         {QStringLiteral("ThumbViewWidget"), QStringLiteral("m_btnSelect"), QStringLiteral("m_btnDownload+")});
    Click(QStringLiteral("m_btnDownload"));
    // Only 300 ms settle: the simulator holds back each download answer for 700 ms, so the
    // progress bar is still expected on screen.
    Shot(QStringLiteral("download-progress"),
         {QStringLiteral("CMDownloadDialog"), QStringLiteral("m_progressBar"), QStringLiteral("m_btnAction")}, 300);
    // !m_progressBar waits until the bar is gone while the dialog itself is still shown.
    Shot(QStringLiteral("download-result"),
         {QStringLiteral("CMDownloadDialog"), QStringLiteral("!m_progressBar"), QStringLiteral("m_btnAction")});
    Click(QStringLiteral("m_btnAction"));
    // The leading ! waits for the dialog to close before the next screen is opened.
    WaitFor({QStringLiteral("!CMDownloadDialog")});

    // The local folder: both sizes, the delete question, the single image.
    Click(QStringLiteral("btnLocalStrage"));
    WaitFor({QStringLiteral("ThumbViewWidget"), QStringLiteral("m_btnMedium")});
    Click(QStringLiteral("m_btnMedium"));
    Shot(QStringLiteral("local-grid-medium"),
         {QStringLiteral("ThumbViewWidget"), QStringLiteral("m_pthumbnailWidget"), QStringLiteral("m_btnMedium")},
         2000);
    Click(QStringLiteral("m_btnNormal"));
    Shot(QStringLiteral("local-grid-large"),
         {QStringLiteral("ThumbViewWidget"), QStringLiteral("m_pthumbnailWidget"), QStringLiteral("m_btnNormal")},
         1500);
    Click(QStringLiteral("m_btnSelect"));
    WaitFor({QStringLiteral("m_btnDelete")});
    ClickInside(QStringLiteral("m_pthumbnailWidget"), 100, 100);
    // Selecting one thumbnail must enable the delete button before it is clicked.
    WaitFor({QStringLiteral("m_btnDelete+")});
    Click(QStringLiteral("m_btnDelete"));
    Shot(QStringLiteral("delete-question"),
         {QStringLiteral("CMMessageDialog"), QStringLiteral("m_lblTitle"), QStringLiteral("m_btnOK"),
          QStringLiteral("m_btnCancel")});
    // The question is cancelled and select mode left, so the next tap at the same point is
    // expected to open that thumbnail in ImageViewWidget.
    Click(QStringLiteral("m_btnCancel"));
    WaitFor({QStringLiteral("!CMMessageDialog")});
    Click(QStringLiteral("m_btnSelect"));
    // !m_btnDelete confirms that select mode is off.
    WaitFor({QStringLiteral("!m_btnDelete")});
    ClickInside(QStringLiteral("m_pthumbnailWidget"), 100, 100);
    WaitFor({QStringLiteral("ImageViewWidget"), QStringLiteral("m_ViewCtrlWidget")});
    Pause(800);
    // Three wheel steps up over the view, each an X button 4 click.
    Wheel(QStringLiteral("m_ViewCtrlWidget"), true, 3);
    Shot(QStringLiteral("single-image-zoomed"),
         {QStringLiteral("ImageViewWidget"), QStringLiteral("m_ViewCtrlWidget"), QStringLiteral("m_btnBack")});

    // Settings: the menu, the connection form while editing, the three tests.
    Click(QStringLiteral("btnSetting"));
    Shot(QStringLiteral("settings-menu"),
         {QStringLiteral("SettingMenu"), QStringLiteral("btnConnectSetting"), QStringLiteral("btnViewFolderSetting")});
    Click(QStringLiteral("btnConnectSetting"));
    // Editing connection 3: without a touch keyboard the blocks above stay.
    WaitFor({QStringLiteral("ConnectSetting"), QStringLiteral("txtName3")});
    // Type sends real key events to whatever has focus, so the click on txtName3 has to come
    // first.
    Click(QStringLiteral("txtName3"));
    Type(QStringLiteral(" (edited)"));
    Shot(QStringLiteral("connection-settings-editing"),
         {QStringLiteral("ConnectSetting"), QStringLiteral("txtName3"), QStringLiteral("widgetConnect1"),
          QStringLiteral("btnConnectTest1"), QStringLiteral("btnConnectTest3")});
    // The names follow the connections: 1 the unit, 2 the wrong password, 3 no unit.
    const QStringList testStates = {QStringLiteral("passed"), QStringLiteral("refused"), QStringLiteral("no-unit")};
    // Each picture waits for the OK button, which comes back when the test ends.
    for (int i = 0; i < testStates.size(); ++i) {
        // i = 0 clicks btnConnectTest1 and the state is named "connection-test-passed".
        Click(QStringLiteral("btnConnectTest%1").arg(i + 1));
        // ConnectTest/btnOK+ asks for an enabled btnOK inside ConnectTest; a bare btnOK could
        // match another window's button.
        Shot(QStringLiteral("connection-test-") + testStates.at(i),
             {QStringLiteral("ConnectTest"), QStringLiteral("btnConnect"), QStringLiteral("btnCommunication"),
              QStringLiteral("btnAuthentication"), QStringLiteral("ConnectTest/btnOK+")});
        // The within argument keeps the click on the test dialog's own OK.
        Click(QStringLiteral("btnOK"), QStringLiteral("ConnectTest"));
        WaitFor({QStringLiteral("!ConnectTest")});
    }

    // The folder choice with a folder opened.
    Click(QStringLiteral("btnBack"), QStringLiteral("ConnectSetting"));
    // The settings menu must be back before its folder button can be clicked.
    WaitFor({QStringLiteral("SettingMenu")});
    Click(QStringLiteral("btnViewFolderSetting"));
    WaitFor({QStringLiteral("ViewFolderSetting"), QStringLiteral("tvFolder")});
    Pause(1000);
    // The listing opens the unit's memory; a tap on the arrow closes it and
    // another opens it again; then its first folder is chosen.
    ClickInside(QStringLiteral("tvFolder"), TREE_ARROW_X, TREE_ROW_HEIGHT / 2);
    Pause(500);
    ClickInside(QStringLiteral("tvFolder"), TREE_ARROW_X, TREE_ROW_HEIGHT / 2);
    Pause(500);
    // x = 250 on the second row (y = 78) lies right of the arrow column.
    ClickInside(QStringLiteral("tvFolder"), 250, TREE_ROW_HEIGHT * 3 / 2);
    Shot(QStringLiteral("folder-tree-expanded"), {QStringLiteral("ViewFolderSetting"), QStringLiteral("tvFolder")},
         800);

    // The error popup: connection 3 has no unit.
    Click(QStringLiteral("btnBack"), QStringLiteral("ViewFolderSetting"));
    WaitFor({QStringLiteral("SettingMenu")});
    Click(QStringLiteral("btnConnectSetting"));
    // btnConnection3 selects the connection with no unit; going back to the main screen then
    // brings up the error popup.
    WaitFor({QStringLiteral("btnConnection3")});
    Click(QStringLiteral("btnConnection3"));
    Click(QStringLiteral("btnMain"));
    Shot(QStringLiteral("error-popup"), {QStringLiteral("CMMainWidget"), QStringLiteral("CMPopupMessage")}, 1000);

    // The exit question; its OK ends the program (Finish).
    Click(QStringLiteral("btnExit"));
    Shot(QStringLiteral("exit-question"),
         {QStringLiteral("CMMessageDialog"), QStringLiteral("m_lblTitle"), QStringLiteral("m_btnOK"),
          QStringLiteral("m_btnCancel")});
}

// Confirms the exit question, waits up to 3 minutes for the program to end with code 0, copies its
// log and stderr into the output folder and writes the contact sheet; false if the exit or the
// sheet goes wrong, whatever happens to the copies.
bool ScreenTour::Finish()
{
    bool ok = true;
    // If the program already ended during the tour, no click is tried and its exit is not checked
    // here.
    if (m_App.state() != QProcess::NotRunning) {
        Click(QStringLiteral("m_btnOK"), QStringLiteral("CMMessageDialog"));
        QElapsedTimer timer;
        timer.start();
        // Polls every 50 ms; Pause handles events, which is what lets m_App's state change to
        // NotRunning.
        while (m_App.state() != QProcess::NotRunning && timer.elapsed() < STATE_WAIT_MSEC) {
            Pause(50);
        }
        if (m_App.state() != QProcess::NotRunning) {
            Say(QStringLiteral("The program does not end on the exit question's OK"));
            ok = false;
        } else if (m_App.exitStatus() != QProcess::NormalExit || m_App.exitCode() != 0) {
            Say(QStringLiteral("The program ended with %1").arg(m_App.exitCode()));
            ok = false;
        }
    }
    // The program's own words, for when a state goes wrong.
    const QString home = m_Home.path();
    // Each pair is a source in the throwaway home and a name in the output folder.
    for (const auto& copy : {qMakePair(home + QStringLiteral("/.local/share/KXM9Viewer/Log/KXM9Viewer.log"),
                                       QStringLiteral("program.log")),
                             qMakePair(home + QStringLiteral("/program-stderr.txt"), QStringLiteral("program-stderr.txt"))}) {
        const QString target = m_OutputDir + QLatin1Char('/') + copy.second;
        // QFile::copy does not overwrite, so an earlier copy is removed first; a missing source
        // just leaves no file.
        QFile::remove(target);
        QFile::copy(copy.first, target);
    }
    // One tile per Shot call, placeholders for unreadable pictures included.
    const QImage sheet = TourPicture::ContactSheet(m_Shots);
    const QString sheetPath = m_OutputDir + QStringLiteral("/contact-sheet.png");
    if (!sheet.save(sheetPath)) {
        Say(QStringLiteral("Cannot write ") + sheetPath);
        ok = false;
    }
    return ok;
}

// Runs an external command to its end; true only if it finishes within the timeout with exit code
// 0, and a command that cannot start gives false.
bool ScreenTour::Tool(const QString& program, const QStringList& args, int timeoutMsec)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(timeoutMsec) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Moves the pointer and clicks in one xdotool call; x and y are screen coordinates, so the
// report's rectangles are taken as screen positions, and button 1 is the left button.
bool ScreenTour::ClickAt(int x, int y, int button)
{
    return Tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                            QStringLiteral("click"), QString::number(button)});
}

// Waits for the widget, written parent/name for WaitFor when within is given, then clicks the
// centre of its rectangle from a fresh report; the 300 ms pause gives the program time to react
// before the next step reads the report.
bool ScreenTour::Click(const QString& name, const QString& within)
{
    if (!WaitFor({within.isEmpty() ? name : within + QLatin1Char('/') + name})) {
        Fail(QStringLiteral("click"), name + QStringLiteral(" not shown"));
        return false;
    }
    // The report is read again because it may have changed since WaitFor; a widget gone by now
    // gives false without a Fail.
    const std::optional<TourReport::Widget> widget = Report().Find(name, within);
    if (!widget) {
        return false;
    }
    // A rect at (100, 40) of size 200 x 60 has its centre at (199, 69), since QRect's right and
    // bottom are 299 and 99.
    const bool ok = ClickAt(widget->rect.center().x(), widget->rect.center().y());
    Pause(300);
    return ok;
}

// dx and dy are from the widget's top-left: tvFolder at (0, 120) with (26, 26) is clicked at (26,
// 146).
bool ScreenTour::ClickInside(const QString& name, int dx, int dy)
{
    if (!WaitFor({name})) {
        Fail(QStringLiteral("click"), name + QStringLiteral(" not shown"));
        return false;
    }
    const std::optional<TourReport::Widget> widget = Report().Find(name);
    if (!widget) {
        return false;
    }
    const bool ok = ClickAt(widget->rect.x() + dx, widget->rect.y() + dy);
    Pause(300);
    return ok;
}

// Unlike Click, does not wait: the widget must already be in the report.
bool ScreenTour::Wheel(const QString& name, bool up, int times)
{
    const std::optional<TourReport::Widget> widget = Report().Find(name);
    if (!widget) {
        Fail(QStringLiteral("wheel"), name + QStringLiteral(" not shown"));
        return false;
    }
    const QPoint centre = widget->rect.center();
    bool ok = Tool(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
    // Stops at the first failed click; each click is its own xdotool call followed by 150 ms.
    for (int i = 0; i < times && ok; ++i) {
        // In X, button 4 scrolls up and 5 down.
        ok = Tool(QStringLiteral("xdotool"), {QStringLiteral("click"), up ? QStringLiteral("4") : QStringLiteral("5")});
        Pause(150);
    }
    return ok;
}

// The 40 ms between keys gives the program time for each key event.
bool ScreenTour::Type(const QString& text)
{
    const bool ok = Tool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                     QStringLiteral("40"), text});
    Pause(200);
    return ok;
}

// Reads the file anew on every call, so each check sees the latest report; a file that cannot be
// opened gives an empty report.
TourReport ScreenTour::Report() const
{
    return TourReport::ReadFile(m_ReportPath);
}

// The report is checked before the timeout, so a state already reached returns at once; it also
// stops as soon as the program has ended, since its report would not change any more.
bool ScreenTour::WaitFor(const QStringList& expected, int timeoutMsec)
{
    QElapsedTimer timer;
    timer.start();
    while (true) {
        if (Report().Satisfies(expected)) {
            return true;
        }
        if (timer.elapsed() > timeoutMsec || m_App.state() == QProcess::NotRunning) {
            return false;
        }
        Pause(50);
    }
}

// Sleeps in 10 ms steps while handling events; the body runs at least once, so Pause(0) still
// handles events.
void ScreenTour::Pause(int msec)
{
    // Events keep the processes' states current (an ended program is seen).
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    } while (timer.elapsed() < msec);
}

// Checks the state before and after the capture; each problem goes to Fail, but the picture is
// still kept and the result is always true.
bool ScreenTour::Shot(const QString& name, const QStringList& expected, int settleMsec)
{
    // Numbered by position: the fifth shot "download-progress" becomes "05-download-progress".
    const QString numbered = QStringLiteral("%1-%2").arg(m_Shots.size() + 1, 2, 10, QLatin1Char('0')).arg(name);
    QString missing;
    if (!WaitFor(expected)) {
        // WaitFor gives no reason, so the report is checked once more to learn which item is
        // missing.
        Report().Satisfies(expected, &missing);
        Fail(numbered, QStringLiteral("before the picture, not as expected: ") + missing);
    }
    Pause(settleMsec);
    const QString path = m_OutputDir + QLatin1Char('/') + numbered + QStringLiteral(".png");
    QImage picture;
    // import -window root grabs the whole X screen into path; if it fails, picture stays null and
    // IsBlank reports it.
    if (Tool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path})) {
        picture = QImage(path);
    }
    // The same widgets once the picture is taken.
    const TourReport after = Report();
    if (!after.Satisfies(expected, &missing)) {
        Fail(numbered, QStringLiteral("after the picture, not as expected: ") + missing);
    }
    QString why;
    if (TourPicture::IsBlank(picture, &why)) {
        Fail(numbered, QStringLiteral("blank picture: ") + why);
    } else {
        // The state's first widget is drawn, not a flat area.
        const std::optional<TourReport::Widget> own = after.Find(expected.first().section(QLatin1Char('/'), -1));
        if (own && !TourPicture::ShowsSomething(picture, own->rect)) {
            Fail(numbered, expected.first() + QStringLiteral(" is flat in the picture"));
        }
    }
    // A null picture is replaced by an unfilled 1280 x 800 image, so the contact sheet keeps one
    // tile per state.
    m_Shots << qMakePair(numbered, picture.isNull() ? QImage(1280, 800, QImage::Format_RGB32) : picture);
    Say(QStringLiteral("  ") + numbered);
    return true;
}

// Every call counts, but each state name is listed only once.
void ScreenTour::Fail(const QString& state, const QString& why)
{
    ++m_iFailures;
    if (!m_Failed.contains(state)) {
        m_Failed << state;
    }
    Say(QStringLiteral("FAIL %1: %2").arg(state, why));
}
