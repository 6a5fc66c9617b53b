#include "app/qMain.h"

#include "core/CMDecoderVersions.h"
#include "core/CMCommonDef.h"
#include "core/CMEventLoopProbe.h"
#include "core/CMLog.h"
#include "app/CMSingleApplication.h"
#include "core/CMStatusKeyDef.h"
#include "core/CMStatusManager.h"
#include "platform/CMPlatform.h"
#include "resources/KxResources.h"
#include "app/CMMainFormWidget.h"
#include "ui/CMScale.h"
#include "ui/CMSplashScreen.h"
#include "ui/CMVisibleWidgetReport.h"

#include <QScreen>
#include <QTranslator>

namespace
{
const char* const SIGNATURE = "int qMain(int, char**)";
const QString STARTUP_LINE = QStringLiteral("KX-M9 Viewer Startup!! ") + QString(56, QLatin1Char('-'));
}

int qMain(int argc, char** argv)
{
    SetLogFileName(DEF_PATH_SEPARATOR + DEF_LOG_FILE_NAME);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QString platform = CMPlatform::DefaultQpaPlatform();
        if (!platform.isEmpty()) {
            qputenv("QT_QPA_PLATFORM", platform.toLocal8Bit());
        }
    }

    CMSingleApplication app(argc, argv);
    LogInfo(STARTUP_LINE, SIGNATURE, LOG_INDENT);
    if (app.isRunning()) {
        LogInfo("AlreadyExists Application!!", SIGNATURE, LOG_INDENT);
        return 2;
    }
    CMEventLoopProbe::StartFromEnvironment(&app);

    // What decodes the unit's and the local folder's pictures, with its
    // security revision.
    LogInfo(CMDecoderVersions::Describe(), SIGNATURE, LOG_INDENT);
    KxInitResources();
    QApplication::setWindowIcon(KxApplicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kxm9viewer.KXM9Viewer"));
    QCoreApplication::setApplicationVersion(DEF_APPLICATION_VERSION);
    QTranslator translator;
    QCoreApplication::installTranslator(&translator);

    CMScale::GetInstance()->CalcDPI();
    CMStatusManager* status = CMStatusManager::GetInstance();
    status->InitData();

    auto* mainWindow = new CMMainFormWidget(nullptr);
    mainWindow->setWindowTitle(QCoreApplication::applicationName());

    auto* splash = new CMSplashScreen(mainWindow, QPixmap());
    splash->ShowSplash();
    QCoreApplication::processEvents();

    // Without a window manager the full-screen state alone does not resize.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        mainWindow->setGeometry(screen->geometry());
    }
    mainWindow->showFullScreen();
    mainWindow->Initialize();
    status->SetValue(STATUS_WINDOWS_SIZE, mainWindow->size(), false);

    const QMetaObject::Connection stateConnection = QObject::connect(
        &app, &QGuiApplication::applicationStateChanged, mainWindow, &CMMainFormWidget::OnApplicationStateChanged);

    splash->finish(mainWindow);
    delete splash;
    CMVisibleWidgetReport::StartFromEnvironment(&app);

    const int exitCode = QApplication::exec();

    QObject::disconnect(stateConnection);
    LogInfo(QStringLiteral("KX-M9 Viewer Finished (%1)").arg(exitCode), SIGNATURE, LOG_INDENT);
    status->SaveData();
    delete mainWindow;
    return exitCode;
}
