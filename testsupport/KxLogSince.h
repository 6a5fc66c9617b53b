#pragma once

#include "core/CMLog.h"

#include <QByteArray>
#include <QFile>

// What the program's log got from byte `offset` on (take the offset from
// QFile(LogFilePath()).size() before the step under test). The log rolls
// over at LOG_MAX_FILE_BYTES: a file now shorter than the offset was rolled
// over meanwhile, and the lines since the offset are at the end of the first
// backup and in the new file.
inline QByteArray KxLogSince(qint64 offset)
{
    const QString path = LogFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    if (file.size() >= offset) {
        return file.seek(offset) ? file.readAll() : QByteArray();
    }
    QFile backup(path + QStringLiteral(".1"));
    QByteArray before;
    if (backup.open(QIODevice::ReadOnly) && backup.seek(offset)) {
        before = backup.readAll();
    }
    return before + file.readAll();
}

// The whole of the program's current log file.
inline QString KxLogText()
{
    return QString::fromUtf8(KxLogSince(0));
}
