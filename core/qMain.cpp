/*
 * Starts the viewer: names the log file, picks a default Qt platform plugin, and refuses a second
 * running instance. It then installs a translator, loads the status data, and saves that data
 * again before returning exit code 0.
 */
#include "core/qMain.h"

#include "core/CMCommonDef.h"
#include "core/CMLog.h"
#include "core/CMSingleApplication.h"
#include "core/CMStatusManager.h"
#include "platform/CMPlatform.h"

#include <QTranslator>

namespace
{
const char* const SIGNATURE = "int qMain(int, char**)";
const QString STARTUP_LINE = QStringLiteral("KX-M9 Viewer Startup!! ") + QString(56, QLatin1Char('-'));
}

int qMain(int argc, char** argv)
{
    SetLogFileName(DEF_PATH_SEPARATOR + DEF_LOG_FILE_NAME);

    // A platform already given in the environment is kept as it is, and an empty default sets
    // nothing.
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
        // Returns before the status data is loaded, so this instance never saves over it.
        return 2;
    }

    QCoreApplication::setApplicationVersion(DEF_APPLICATION_VERSION);
    QTranslator translator;
    QCoreApplication::installTranslator(&translator);

    CMStatusManager* status = CMStatusManager::GetInstance();
    status->InitData();

    // The main window and its event loop come here.
    const int exitCode = 0;

    LogInfo(QStringLiteral("KX-M9 Viewer Finished (%1)").arg(exitCode), SIGNATURE, LOG_INDENT);
    status->SaveData();
    return exitCode;
}
