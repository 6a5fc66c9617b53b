#include "app/qMain.h"

#include "core/CMAbruptEnd.h"
#include "core/CMDecoderVersions.h"
#include "core/CMCommonDef.h"
#include "core/CMEventLoopProbe.h"
#include "core/CMLeftoverFiles.h"
#include "core/CMLog.h"
#include "core/CMLogDigest.h"
#include "core/CMLogRefusal.h"
#include "core/CMPrivateFolder.h"
#include "core/CMQuitSignals.h"
#include "core/CMStartEnvironment.h"
#include "app/CMCommandLine.h"
#include "app/CMInstanceChannel.h"
#include "app/CMQtMessageLog.h"
#include "app/CMSingleApplication.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "core/CMVemraAplSetting.h"
#include "platform/CMPlatform.h"
#include "resources/KxResources.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMFocusMark.h"
#include "ui/CMPalette.h"
#include "ui/CMScale.h"
#include "ui/CMSplashScreen.h"
#include "ui/CMVisibleWidgetReport.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QThreadPool>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace
{
const char* const SIGNATURE = "int qMain(int, char**)";
const QString STARTUP_LINE = QStringLiteral("KX-M9 Viewer Startup!! ") + QString(56, QLatin1Char('-'));
const int EXIT_REFUSED = 1;
// How long the end waits for a removal of an earlier run's file under way.
const int LEFTOVERS_STOP_WAIT_MSEC = 1000;

void PrintLine(FILE* stream, const QString& text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Said on the screen, on stderr and in the log.
void RefuseToStart(const QString& reason)
{
    const QString text = QStringLiteral("KX-M9 Viewer does not start: %1.").arg(reason);
    LogError(text, SIGNATURE, LOG_INDENT);
    PrintLine(stderr, text);
    QMessageBox::critical(nullptr, QStringLiteral("KX-M9 Viewer"), text);
}
}

int qMain(int argc, char** argv)
{
    // Nothing the program makes is writable by a group or by others, whatever the
    // umask it was started with.
    CMPrivateFolder::NarrowUmask();
    const QStringList environmentChanges = CMStartEnvironment::Apply();
    const int answered = CMCommandLine::Handle(argc, argv);
    if (answered >= 0) {
        return answered;
    }

    SetLogFileName(DEF_PATH_SEPARATOR + DEF_LOG_FILE_NAME);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QString platform = CMPlatform::DefaultQpaPlatform();
        if (!platform.isEmpty()) {
            qputenv("QT_QPA_PLATFORM", platform.toLocal8Bit());
        }
    }

    CMSingleApplication app(argc, argv);
    // Until the event loop runs, a request to close is kept here and the
    // loop is then not entered; once it runs, it ends the loop.
    bool quitRequested = false;
    const auto requestQuit = [&quitRequested]() {
        quitRequested = true;
        QCoreApplication::quit();
    };
    CMQuitSignals quitSignals;
    QObject::connect(&quitSignals, &CMQuitSignals::QuitRequested, &app,
                     [&requestQuit](int number, const QString& origin) {
                         LogInfo(QStringLiteral("Signal %1 received: closing%2")
                                     .arg(number)
                                     .arg(origin.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(origin)),
                                 SIGNATURE, LOG_INDENT);
                         requestQuit();
                     });
    CMQtMessageLog::Install();
    // Before any widget: the desktop's scheme does not reach the screens.
    CMPalette::Apply();
    LogInfo(STARTUP_LINE, SIGNATURE, LOG_INDENT);
    for (const QString& change : environmentChanges) {
        LogInfo(change, SIGNATURE, LOG_INDENT);
    }
    CMQtMessageLog::StartLogging();
    const QString socketPath =
        CMInstanceChannel::SocketPath(QFileInfo(app.LockFilePath()).absolutePath(), CMSingleApplication::INSTANCE_ID);
    if (!app.LockRefusal().isEmpty()) {
        RefuseToStart(app.LockRefusal());
        CMQtMessageLog::Uninstall();
        return EXIT_REFUSED;
    }
    if (app.isRunning()) {
        if (CMInstanceChannel::AskToRaise(socketPath, CMSingleApplication::INSTANCE_WAIT_MSEC)) {
            LogInfo("AlreadyExists Application!!", SIGNATURE, LOG_INDENT);
            PrintLine(stdout, QStringLiteral("KX-M9 Viewer is already running: its window was brought to the front."));
            CMQtMessageLog::Uninstall();
            return 2;
        }
        // No answer: the running one may be ending; its lock goes first.
        LogInfo("The running instance did not answer: waiting for its lock", SIGNATURE, LOG_INDENT);
        if (!app.WaitForLock(CMSingleApplication::INSTANCE_WAIT_MSEC)) {
            LogInfo("AlreadyExists Application!!", SIGNATURE, LOG_INDENT);
            PrintLine(stdout, QStringLiteral("KX-M9 Viewer is already running, but its window did not answer."));
            CMQtMessageLog::Uninstall();
            return 2;
        }
    }
    // A signal that came while the lock was waited for: nothing is made,
    // and the unit is not asked for anything.
    QCoreApplication::processEvents();
    if (quitRequested) {
        LogInfo("Closed before the window was made", SIGNATURE, LOG_INDENT);
        app.ReleaseLock();
        CMQtMessageLog::Uninstall();
        return 0;
    }
    CMEventLoopProbe::StartFromEnvironment(&app);

    // What decodes the unit's and the local folder's pictures, with its
    // security revision: read off the GUI thread (the package list runs to
    // megabytes, and libtiff is loaded for its version). A pool job, not a
    // thread owner's: one short read with nothing to stop or hand back, which
    // an abrupt end may cut off (it only writes a log line).
    QThreadPool::globalInstance()->start([]() { LogInfo(CMDecoderVersions::Describe(), SIGNATURE, LOG_INDENT); });
    KxInitResources();
    QApplication::setWindowIcon(KxApplicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kxm9viewer.KXM9Viewer"));
    QCoreApplication::setApplicationVersion(DEF_APPLICATION_VERSION);
    QTranslator translator;
    QCoreApplication::installTranslator(&translator);

    CMScale::GetInstance()->CalcDPI();
    // Made before anything of this run is written: only older files go.
    const auto leftovers = std::make_shared<CMLeftoverFiles>();
    CMStatusManager* status = CMStatusManager::GetInstance();
    status->InitData();
    // Files that runs cut off earlier (a kill, a power cut) left half
    // written, removed while the lock is held; off the GUI thread, as the
    // pictures folder may be large or on a slow disk.
    const QString picturesFolder = status->GetValue(STATUS_APPLICATION_DATA_DIRECTORY).toString();
    const QString settingsFolder = status->GetValue(STATUS_INIFILE_FULL_DIRECTORY).toString();
    QThreadPool::globalInstance()->start([leftovers, picturesFolder, settingsFolder]() {
        leftovers->Clean(picturesFolder, settingsFolder, QFile::encodeName(DEF_INI_FILE_NAME));
    });

    CMFocusMark::Install();
    auto* mainWindow = new CMMainFormWidget(nullptr);
    mainWindow->setWindowTitle(QCoreApplication::applicationName());
    // A close handled before the loop runs (the splash screen processes
    // events) would otherwise be lost: the toolkit quits only a running loop.
    QObject::connect(mainWindow, &CMMainFormWidget::WindowClosed, &app, requestQuit);

    CMInstanceChannel channel(socketPath);
    QObject::connect(&channel, &CMInstanceChannel::RaiseRequested, mainWindow, &CMMainFormWidget::BringToFront);
    channel.Listen();

    // The program's own end, in this order: its line, the settings written
    // while the lock is held, the lock let go. Run once, by the orderly end
    // or by an abrupt one (the display gone), which cannot return to the loop.
    bool finished = false;
    const auto finish = [&](int exitCode) {
        if (finished) {
            return;
        }
        finished = true;
        // Nothing reads the signals any more: a second one ends a shutdown
        // that waits too long at once.
        quitSignals.Restore();
        // The lines counted since the last sum.
        CMLogDigest::Flush();
        LogInfo(QStringLiteral("KX-M9 Viewer Finished (%1)").arg(exitCode), SIGNATURE, LOG_INDENT);
        channel.Close();
        // Written while the lock is held, so that a start waiting for the
        // lock reads them; a stalled disk is waited for only a bounded time.
        status->SaveSettings(CMVemraAplSetting::EXIT_WRITE_WAIT_MSEC);
        status->LetGoSettingsFile();
        // None of a later run's files may be taken for a leftover.
        if (!leftovers->Stop(LEFTOVERS_STOP_WAIT_MSEC)) {
            LogWarn("The removal of earlier runs' unfinished files did not end in time", SIGNATURE, LOG_INDENT);
        }
        app.ReleaseLock();
        LogInfo("Instance lock released", SIGNATURE, LOG_INDENT);
    };
    CMAbruptEnd::Arm(finish, {app.LockFilePath(), socketPath});

    auto* splash = new CMSplashScreen(mainWindow, QPixmap());
    splash->ShowSplash();
    QCoreApplication::processEvents();

    // Without a window manager the full-screen state alone does not resize.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        mainWindow->setGeometry(screen->geometry());
    }
    // Built whole before it is shown, so that it is mapped once, full screen.
    mainWindow->setWindowState(mainWindow->windowState() | Qt::WindowFullScreen);
    mainWindow->Initialize();
    status->SetValue(STATUS_WINDOWS_SIZE, mainWindow->size(), false);

    const QMetaObject::Connection stateConnection = QObject::connect(
        &app, &QGuiApplication::applicationStateChanged, mainWindow, &CMMainFormWidget::OnApplicationStateChanged);

    splash->finish(mainWindow);
    delete splash;
    // Said on stderr when the log was set up, and here once on the screen.
    const QString logRefusal = LogRefusal();
    if (!logRefusal.isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("KX-M9 Viewer"),
                                    QStringLiteral("No log is written. %1").arg(logRefusal), QMessageBox::Ok,
                                    mainWindow);
        box->setObjectName(QStringLiteral("LogRefusedMessage"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    CMVisibleWidgetReport::StartFromEnvironment(&app);

    int exitCode = 0;
    if (quitRequested || !mainWindow->isVisible()) {
        LogInfo("Closed before the event loop ran", SIGNATURE, LOG_INDENT);
    } else {
        // Registered last: an exit() from inside the toolkit ends here before
        // any static object the workers use is destroyed.
        CMAbruptEnd::CatchExit();
        exitCode = QApplication::exec();
    }

    QObject::disconnect(stateConnection);
    finish(exitCode);
    if (status->FlushSecrets()) {
        // The store's answers change the file only under the lock: a start
        // that took it meanwhile has read the file and writes it itself.
        if (app.RetakeLock()) {
            status->SaveSettings(CMVemraAplSetting::EXIT_WRITE_WAIT_MSEC);
            app.ReleaseLock();
        } else {
            LogWarn("Another start holds the instance lock: the secret store's last answers are not written to the "
                    "settings file",
                    SIGNATURE, LOG_INDENT);
        }
    }
    delete mainWindow;
    CMAbruptEnd::Disarm();
    CMQtMessageLog::Uninstall();
    delete CMFocusMark::Instance();
    return exitCode;
}
