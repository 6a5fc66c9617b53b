#include "app/CMQtMessageLog.h"

#include "core/CMAbruptEnd.h"
#include "core/CMLog.h"
#include "core/CMLogText.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>

#include <atomic>

namespace
{
// Read by logging threads while the exit puts it back.
std::atomic<QtMessageHandler> s_Previous{nullptr};
bool s_bInstalled = false;
std::atomic<bool> s_bLogging{false};
std::atomic<bool> s_bNoSoundSaid{false};
QMutex s_HeldMutex;
QList<QPair<QtMsgType, QString> > s_Held;
// A message raised while a line is being logged goes to stderr only.
thread_local bool t_bInside = false;
const char* const QT_SIGNATURE = "Qt";

// Qt Bluetooth warns at every start where no Bluetooth service runs, which
// looks like an error in a terminal; the program logs "No Bluetooth adapter"
// itself and needs none. Its warnings go to the log only: those of its
// categories, and the one it sends under the default category.
bool IsLogOnly(QtMsgType type, const char* category, const QString& message)
{
    if (type != QtWarningMsg) {
        return false;
    }
    if (message == QLatin1String("Cannot find a running Bluez. Please check the Bluez installation.")) {
        return true;
    }
    if (category == nullptr) {
        return false;
    }
    const QLatin1String name(category);
    return name == QLatin1String("qt.bluetooth") || name.startsWith(QLatin1String("qt.bluetooth."));
}

// Without a sound server, each shutter player's audio sink (GStreamer's
// pulsesink, reported by Qt's player as 'Warning: "Failed to connect:
// Connection refused"') fails once at every start. Yields what it said, or
// an empty text for any other line.
QString NoSoundServerReason(QtMsgType type, const QString& message)
{
    if (type != QtWarningMsg && type != QtCriticalMsg) {
        return QString();
    }
    for (const QLatin1String prefix : {QLatin1String("Warning: \""), QLatin1String("Error: \"")}) {
        if (message.startsWith(prefix) &&
            message.midRef(prefix.size()).startsWith(QLatin1String("Failed to connect: "))) {
            QString reason = message.mid(prefix.size());
            if (reason.endsWith(QLatin1Char('"'))) {
                reason.chop(1);
            }
            return reason;
        }
    }
    return QString();
}
}

void CMQtMessageLog::Install()
{
    if (!s_bInstalled) {
        s_Previous.store(qInstallMessageHandler(&CMQtMessageLog::Handle));
        s_bInstalled = true;
    }
}

void CMQtMessageLog::StartLogging()
{
    QList<QPair<QtMsgType, QString> > held;
    {
        QMutexLocker lock(&s_HeldMutex);
        held.swap(s_Held);
        s_bLogging.store(true);
    }
    for (const auto& line : qAsConst(held)) {
        Write(line.first, QT_SIGNATURE, line.second);
    }
}

void CMQtMessageLog::Uninstall()
{
    if (s_bInstalled) {
        qInstallMessageHandler(s_Previous.exchange(nullptr));
        s_bInstalled = false;
        s_bLogging.store(false);
        s_bNoSoundSaid.store(false);
    }
}

void CMQtMessageLog::Write(QtMsgType type, const char* signature, const QString& message)
{
    const QString text = CMLogText::Escape(message, 1000);
    switch (type) {
    case QtDebugMsg:
        LogDebug(text, signature, LOG_INDENT);
        break;
    case QtInfoMsg:
        LogInfo(text, signature, LOG_INDENT);
        break;
    case QtWarningMsg:
        LogWarn(text, signature, LOG_INDENT);
        break;
    case QtCriticalMsg:
        LogError(text, signature, LOG_INDENT);
        break;
    case QtFatalMsg:
        LogFatal(text, signature, LOG_INDENT);
        break;
    }
}

void CMQtMessageLog::Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // One line says what is missing; the players' own lines go to the main
    // log only.
    const QString noSound = NoSoundServerReason(type, message);
    if (!noSound.isEmpty()) {
        if (!s_bNoSoundSaid.exchange(true)) {
            Handle(QtWarningMsg, context, QStringLiteral("No sound server: the shutter is silent (%1)").arg(noSound));
        }
        Handle(QtInfoMsg, context, message);
        return;
    }
    const bool toStderr = type != QtDebugMsg && type != QtInfoMsg && !IsLogOnly(type, context.category, message);
    const QtMessageHandler previous = s_Previous.load();
    if (toStderr && previous != nullptr) {
        previous(type, context, message);
    }
    if (t_bInside) {
        return;
    }
    if (!s_bLogging.load()) {
        QMutexLocker lock(&s_HeldMutex);
        if (!s_bLogging.load()) {
            if (s_Held.size() < MAX_HELD_LINES) {
                s_Held.append(qMakePair(type, message));
            }
            return;
        }
    }
    t_bInside = true;
    Write(type, context.function != nullptr ? context.function : QT_SIGNATURE, message);
    t_bInside = false;
    // Qt's X11 layer calls exit() right after this warning: the program ends
    // here first, in its own way.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) {
        CMAbruptEnd::Run(QStringLiteral("the display connection was lost"));
    }
}
