#pragma once

#include <QDateTime>
#include <QString>

// The few operating-system services the program needs, behind one small
// interface. Linux is the implementation that runs here.
namespace CMPlatform
{
// Id of the calling thread as the operating system knows it.
quint64 CurrentThreadId();

// Default for "QT_QPA_PLATFORM" when unset or empty; an empty text means the
// platform has no default of its own and the variable is left alone.
QString DefaultQpaPlatform();

// Sets the creation (where the platform keeps one), last-access and
// last-write times of an existing file. Returns true only when the times
// were actually set.
bool SetFileTimes(const QString& path, const QDateTime& time);

// True when the platform's file system records a creation time we can set.
bool CanSetCreationTime();

// Last modification time of a file (links followed) in milliseconds since
// 1970 UTC, counted as Qt counts it, without a time-zone conversion. False
// where the platform has no such shortcut or the file cannot be read.
bool FileModificationMsecs(const QString& path, qint64& msecs);

// Local time minus UTC, in seconds, at a moment since 1970 (UTC seconds).
int LocalUtcOffsetSecs(qint64 utcSecs);

// Starts a TCP connection to a numeric IPv4 or IPv6 address without
// waiting for it: the descriptor of a non-blocking socket, or -1 with
// errno saying why.
qintptr StartTcpConnect(const QString& address, quint16 port);

// Waits up to msec for a socket to become writable, which a connection
// attempt does when it ends, well or badly. 1 when it is, 0 when the time
// ran out, -1 on an error of the wait itself.
int WaitSocketWritable(qintptr socket, int msec);

// Outcome of a connection attempt that has ended: 0 when it stands, else
// the error number.
int TcpConnectError(qintptr socket);

void CloseSocket(qintptr socket);

// Hands memory that the allocator keeps after large frees back to the
// system. Costs a walk over the heap's free blocks; not for every free.
void ReleaseFreeMemory();
}
