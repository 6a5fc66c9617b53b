#include "app/CMQtMessageLog.h"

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
QMutex s_HeldMutex;
QList<QPair<QtMsgType, QString> > s_Held;
// A message raised while a line is being logged goes to stderr only.
thread_local bool t_bInside = false;
const char* const QT_SIGNATURE = "Qt";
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
    const bool toStderr = type != QtDebugMsg && type != QtInfoMsg;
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
}
