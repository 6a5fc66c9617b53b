#pragma once

#include "core/CMLog.h"

#include <QByteArray>
#include <QFile>

// What the program's log got from byte `offset` on (take the offset from
// QFile(LogFilePath()).size() before the step under test).
inline QByteArray KxLogSince(qint64 offset)
{
    QFile file(LogFilePath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) {
        return QByteArray();
    }
    return file.readAll();
}
