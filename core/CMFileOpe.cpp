/*
 * Sets a file's times to a given local time after checking that the path names an existing regular
 * file that opens for reading and writing; each failure is logged and returns false.
 */
#include "core/CMFileOpe.h"

#include "core/CMLog.h"
#include "core/CMLogText.h"
#include "platform/CMPlatform.h"

#include <QFile>
#include <QFileInfo>

CMFileOpe::CMFileOpe(QObject* parent)
    : QObject(parent)
{
}

bool CMFileOpe::ChangeTimeStampForWindows(QString path, const QDateTime& time)
{
    static const char* const signature = "bool CMFileOpe::ChangeTimeStampForWindows(QString, const QDateTime&)";
    if (path.isEmpty()) {
        LogError("File Name Error", signature, LOG_INDENT);
        return false;
    }
    if (!QFileInfo(path).isFile()) {
        LogError(QStringLiteral("Not Exist File Open[%1]").arg(CMLogText::Escape(path)), signature, LOG_INDENT);
        return false;
    }
    {
        // Opened apart from setting the times, so that each failure gets its own line.
        QFile file(path);
        // The file is closed at the end of this block, before the times are set.
        if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
            LogError(QStringLiteral("Not Exist File Open[%1]").arg(CMLogText::Escape(path)), signature, LOG_INDENT);
            return false;
        }
    }
    // The given time is local time; the platform keeps the instant.
    QDateTime local = time;
    // setTimeSpec keeps the date and clock time and reads them as local, so 12:00 given as UTC
    // stays 12:00 local.
    local.setTimeSpec(Qt::LocalTime);
    if (!CMPlatform::SetFileTimes(path, local)) {
        LogError(QStringLiteral("File Time Set Error[%1]").arg(CMLogText::Escape(path)), signature, LOG_INDENT);
        return false;
    }
    return true;
}

bool CMFileOpe::ChangeTimeStamp(const QString& path, const QDateTime& time)
{
    return ChangeTimeStampForWindows(QString(path), time);
}
