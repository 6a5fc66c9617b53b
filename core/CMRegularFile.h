#pragma once

#include <QString>

class QFile;

// Opens a file for reading only when it is a regular file. The open itself
// never blocks: a FIFO or a device under the name is refused, not waited on.
class CMRegularFile
{
public:
    // Opens `path` read-only (unbuffered) into `file`, which must be closed.
    // False with a reason for the log when the name is missing, unreadable or
    // not a regular file.
    static bool Open(QFile& file, const QString& path, QString* reason = nullptr);
};
