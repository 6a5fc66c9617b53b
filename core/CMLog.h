#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// Logging layer: one formatted line per call, written to a rolling UTF-8 file
// under the application data folder. The folder and appender are set up on
// the first call from any thread. A call only queues its line: the files are
// written by a thread of the log's own, so that no caller waits for a disk.
// A line that finds LOG_MAX_QUEUED_LINES lines queued is dropped; the count
// of dropped lines is written once the queue moves again. A line longer than
// LOG_MAX_LINE_CHARS is cut.

enum EN_LOG_LEVEL
{
    LOG_LEVEL_TRACE = 64,
    LOG_LEVEL_DEBUG = 96,
    LOG_LEVEL_INFO = 128,
    LOG_LEVEL_WARN = 150,
    LOG_LEVEL_ERROR = 182,
    LOG_LEVEL_FATAL = 214,
};

void LogTrace(const QString& message, const char* signature, QString indent);
void LogTrace(const char* message, const char* signature, QString indent);
void LogDebug(const QString& message, const char* signature, QString indent);
void LogDebug(const char* message, const char* signature, QString indent);
void LogInfo(const QString& message, const char* signature, QString indent);
void LogInfo(const char* message, const char* signature, QString indent);
void LogWarn(const QString& message, const char* signature, QString indent);
void LogWarn(const char* message, const char* signature, QString indent);
void LogError(const QString& message, const char* signature, QString indent);
void LogError(const char* message, const char* signature, QString indent);
void LogFatal(const QString& message, const char* signature, QString indent);
void LogFatal(const char* message, const char* signature, QString indent);

constexpr int LOG_MAX_QUEUED_LINES = 2048;
constexpr int LOG_MAX_LINE_CHARS = 8192;
constexpr size_t LOG_MAX_FILE_BYTES = 1024 * 1024;
// How long the path getters below wait for the queued lines.
constexpr int LOG_READ_FLUSH_MSEC = 10000;

void SetLogFileName(const QString& fileName);
void SetLogPrefix(const QString& prefix);
void EnsureLogInitialized();
void InitializeLog();
void SetupLogDirectory();
void SetupLogAppender();
QString FormatLogLine(const QString& message, const QString& signature, int level, const QString& indent);
QString LogLevelName(int level);

void LogHexDump(const QByteArray& data, const QString& caption, QString indent);
void LogHexDumpString(const QString& data, const QString& caption, QString indent);
void LogHexDumpBuffer(const char* data, int length, const QString& caption, QString indent);

// Waits up to waitMsec until the lines logged before the call are written;
// false when they are not (a stalled disk). For readers of the files: never
// called on the GUI thread by the program, but at an abrupt end.
bool FlushLog(int waitMsec);

// The log folder in use once the log is set up (empty before).
QString LogDirectoryPath();
// The full path of the log file in use once the log is set up (empty before),
// after the lines logged so far are written (FlushLog, LOG_READ_FLUSH_MSEC):
// for readers of the file.
QString LogFilePath();
// The file that keeps only WARN and above, beside the log (empty before
// set-up), after the lines logged so far are written.
QString LogWarningsFilePath();

// Indent passed by every caller.
#define LOG_INDENT QStringLiteral("   ")
