/*
 * Sets log4cxx up once for the process and passes it every line. Lines are shaped by
 * FormatLogLine, cut to LOG_MAX_LINE_CHARS and handed to the root logger. The root logger feeds a
 * non-blocking queue, which serves a rolling main file, a warnings-only file and a flush appender.
 * InitializeLog runs on the first line or query, under setupMutex. It makes the private log
 * folder, both appenders and the queue, and records in refusal why nothing can be written.
 * SetLogFileName counts only before then, since setup reads the name once.
 */
#include "core/CMLog.h"
#include "core/CMLogRefusal.h"

#include "core/CMLogAppender.h"
#include "core/CMLogFlush.h"
#include "core/CMLogLayout.h"
#include "core/CMPrivateFolder.h"

#include "platform/CMPlatform.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <atomic>
#include <cstdio>
#include <memory>

#include <log4cxx/asyncappender.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/rolling/rollingfileappender.h>

namespace
{
// Function-local statics so that logging works from other units' static
// initialisers and exit handlers as well.
struct LogState
{
    QMutex setupMutex;
    std::atomic<bool> initialized{false};
    std::unique_ptr<QDir> logDir;
    QString prefix;
    // Begins with a slash because it is appended to the folder path without a separator.
    QString fileName = QStringLiteral("/KXM9.log");
    QString filePath;
    // Held for the life of the process: the library's own teardown of the
    // rolling appender at exit deletes part of it with the wrong type.
    std::shared_ptr<log4cxx::Appender> appender;
    std::shared_ptr<log4cxx::Appender> warningsAppender;
    // In front of both: callers only queue their lines.
    std::shared_ptr<log4cxx::AsyncAppender> queue;
    std::shared_ptr<CMLogFlush> flush;
    QString warningsPath;
    QString refusal;  // why no log is written, said once
};

LogState& State()
{
    static LogState* state = new LogState; // never destroyed: lines may come late at exit
    return *state;
}

log4cxx::LevelPtr ToLog4cxxLevel(int level)
{
    switch (level) {
    case LOG_LEVEL_TRACE: return log4cxx::Level::getTrace();
    case LOG_LEVEL_DEBUG: return log4cxx::Level::getDebug();
    case LOG_LEVEL_INFO: return log4cxx::Level::getInfo();
    case LOG_LEVEL_WARN: return log4cxx::Level::getWarn();
    case LOG_LEVEL_ERROR: return log4cxx::Level::getError();
    case LOG_LEVEL_FATAL: return log4cxx::Level::getFatal();
    // An unknown level maps to ALL, which lies below the root's TRACE level, so such a line is not
    // written.
    default: return log4cxx::Level::getAll();
    }
}

// Never throws: a line that cannot be written is lost.
void WriteLine(int level, const QString& line) noexcept
{
    try {
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        const log4cxx::LevelPtr l4level = ToLog4cxxLevel(level);
        if (root && root->isEnabledFor(l4level)) {
            root->forcedLogLS(l4level, line.toStdString(), log4cxx::spi::LocationInfo::getLocationUnavailable());
        }
    } catch (...) {
    }
}

void LogAt(int level, const QString& message, const char* signature, const QString& indent)
{
    // The first line of the process sets the log up.
    if (!State().initialized.load(std::memory_order_acquire)) {
        InitializeLog();
    }
    const QString sig = QString::fromLatin1(signature);
    QString line = FormatLogLine(message, sig, level, indent);
    if (line.size() > LOG_MAX_LINE_CHARS) {
        const int cut = line.size() - LOG_MAX_LINE_CHARS;
        line.truncate(line.at(LOG_MAX_LINE_CHARS - 1).isHighSurrogate() ? LOG_MAX_LINE_CHARS - 1 : LOG_MAX_LINE_CHARS);
        line += QStringLiteral(" [%1 characters cut]").arg(cut);
    }
    WriteLine(level, line);
}

// Makes the log files that a umask let others read the user's alone.
void RestrictLogFiles(const QString& path, int backups)
{
    CMPrivateFolder::RestrictFile(path);
    // With 10 backups this covers path and path.1 to path.10.
    for (int i = 1; i <= backups; ++i) {
        CMPrivateFolder::RestrictFile(path + QStringLiteral(".%1").arg(i));
    }
}
}

QString LogLevelName(int level)
{
    switch (level) {
    case LOG_LEVEL_TRACE: return QStringLiteral("TRACE");
    case LOG_LEVEL_DEBUG: return QStringLiteral("DEBUG");
    // INFO and WARN carry a trailing space, so every name is five characters and the columns line
    // up.
    case LOG_LEVEL_INFO: return QStringLiteral("INFO ");
    case LOG_LEVEL_WARN: return QStringLiteral("WARN ");
    case LOG_LEVEL_ERROR: return QStringLiteral("ERROR");
    case LOG_LEVEL_FATAL: return QStringLiteral("FATAL");
    default: return QString();
    }
}

#define KX_LOG_ENTRY(Name, Level)                                                  \
    void Name(const QString& message, const char* signature, QString indent)      \
    {                                                                              \
        LogAt(Level, message, signature, indent);                                  \
    }                                                                              \
    void Name(const char* message, const char* signature, QString indent)         \
    {                                                                              \
        Name(QString::fromLatin1(message), signature, indent);                     \
    }

KX_LOG_ENTRY(LogTrace, LOG_LEVEL_TRACE)
KX_LOG_ENTRY(LogDebug, LOG_LEVEL_DEBUG)
KX_LOG_ENTRY(LogInfo, LOG_LEVEL_INFO)
KX_LOG_ENTRY(LogWarn, LOG_LEVEL_WARN)
KX_LOG_ENTRY(LogError, LOG_LEVEL_ERROR)
KX_LOG_ENTRY(LogFatal, LOG_LEVEL_FATAL)

#undef KX_LOG_ENTRY

void SetLogFileName(const QString& fileName)
{
    QMutexLocker lock(&State().setupMutex);
    State().fileName = fileName;
}

void SetLogPrefix(const QString& prefix)
{
    QMutexLocker lock(&State().setupMutex);
    State().prefix = prefix;
}

void EnsureLogInitialized()
{
    if (!State().initialized.load(std::memory_order_acquire)) {
        InitializeLog();
    }
}

void InitializeLog()
{
    QMutexLocker lock(&State().setupMutex);
    // Checked again under the mutex, so two threads that both saw false set the log up only once.
    // The release store lets a thread that reads true see the finished setup.
    if (!State().initialized.load(std::memory_order_relaxed)) {
        try {
            SetupLogDirectory();
        } catch (...) {
            // Without an appender the lines are lost; the program goes on.
        }
        // Set even when setup threw, so a failed setup is not retried for every line.
        State().initialized.store(true, std::memory_order_release);
    }
}

void SetupLogDirectory()
{
    // Drops any appenders already on the root logger before new ones are added.
    log4cxx::LogManager::resetConfiguration();
    State().logDir.reset(new QDir(QString()));
    State().refusal.clear();

    QString path = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    path += QStringLiteral("Log");
    qDebug() << "Log Dir" << path;
    // Both folders the user's alone; a log folder that is a link or of
    // another user is refused, and no line is written there.
    QString reason;
    // The data folder may be reached through a link; the Log folder inside it may not.
    if (!CMPrivateFolder::Make(QFileInfo(path).path(), &reason, CMPrivateFolder::FOLLOW_LINK) ||
        !CMPrivateFolder::Make(path, &reason)) {
        qDebug() << "Creation of log directory failed";
        std::fprintf(stderr, "Log folder refused: %s\n", reason.toLocal8Bit().constData());
        State().refusal = QStringLiteral("Log folder refused: %1").arg(reason);
    }
    // The path is kept and the appenders are still built when a folder was refused; refusal holds
    // the reason.
    State().logDir->setPath(path);
    SetupLogAppender();
}

void SetupLogAppender()
{
    using namespace log4cxx;
    helpers::Pool pool;

    // Local time with its offset from UTC, then the line.
    auto layout = std::make_shared<CMLogLayout>();

    const auto makeAppender = [&layout](const QString& path, int backups) {
        auto appender = std::make_shared<CMLogAppender>();
        appender->Configure(path, backups, LOG_MAX_FILE_BYTES);
        appender->setLayout(layout);
        appender->setEncoding(LOG4CXX_STR("UTF-8"));
        appender->setAppend(true);
        RestrictLogFiles(path, backups);
        return appender;
    };

    State().filePath = State().logDir->path() + State().fileName;
    auto appender = makeAppender(State().filePath, 10);
    appender->setName(LOG4CXX_STR("RollingFileAppender"));
    appender->activateOptions(pool);
    // A link or another user's file at the log's name: nothing is written,
    // which the user learns here (and on the screen), not from the log.
    const QString fileRefusal = appender->OpenRefusal();
    // A folder refusal already recorded takes precedence over the file's.
    if (State().refusal.isEmpty() && !fileRefusal.isEmpty()) {
        State().refusal = QStringLiteral("Log file refused: %1").arg(fileRefusal);
        std::fprintf(stderr, "%s\n", State().refusal.toLocal8Bit().constData());
    }

    // Warnings and errors outlive the per-frame lines that roll the main
    // file over within minutes.
    QString warningsName = State().fileName;
    // "/KXM9.log" gives "/KXM9-warnings.log"; a name without ".log" is kept whole, so "/a.txt"
    // gives "/a.txt-warnings.log".
    if (warningsName.endsWith(QLatin1String(".log"))) {
        warningsName.chop(4);
    }
    State().warningsPath = State().logDir->path() + warningsName + QStringLiteral("-warnings.log");
    auto warnings = makeAppender(State().warningsPath, 3);
    warnings->setName(LOG4CXX_STR("WarningsFileAppender"));
    // Only WARN and above reach this file, which keeps 3 backups against the main file's 10.
    warnings->setThreshold(Level::getWarn());
    warnings->activateOptions(pool);

    // A disk that stalls holds only the queue's thread: a line that finds the
    // queue full is dropped, and the queue logs how many once it moves again.
    auto queue = std::make_shared<AsyncAppender>();
    queue->setName(LOG4CXX_STR("LogQueue"));
    queue->setBufferSize(LOG_MAX_QUEUED_LINES);
    queue->setBlocking(false);
    queue->addAppender(appender);
    queue->addAppender(warnings);
    auto flush = std::make_shared<CMLogFlush>();
    // It receives the same lines as the files; FlushLog hands it the queue to wait on.
    queue->addAppender(flush);

    LoggerPtr root = Logger::getRootLogger();
    root->addAppender(queue);
    State().appender = appender;
    State().warningsAppender = warnings;
    State().queue = queue;
    State().flush = flush;
    // TRACE lets every known level through at the root; the warnings appender filters on its own.
    root->setLevel(Level::getTrace());
}

bool FlushLog(int waitMsec)
{
    // Before setup nothing can have been queued, so there is nothing to wait for.
    if (!State().initialized.load(std::memory_order_acquire)) {
        return true;
    }
    std::shared_ptr<log4cxx::AsyncAppender> queue;
    std::shared_ptr<CMLogFlush> flush;
    {
        // The pointers are copied under the mutex and the wait happens outside it, so a flush of
        // up to waitMsec does not hold up setup or the path queries.
        QMutexLocker lock(&State().setupMutex);
        queue = State().queue;
        flush = State().flush;
    }
    try {
        // A setup that threw before making the queue or the flush counts as flushed.
        return !queue || !flush || flush->Flush(*queue, waitMsec);
    } catch (...) {
        return false;
    }
}

QString FormatLogLine(const QString& message, const QString& signature, int level, const QString& indent)
{
    const QString threadId = QString::number(CMPlatform::CurrentThreadId(), 16);
    // The multi-argument arg fills all six places in one pass, so a % sign in the message is not
    // replaced again. With no indent, WARN, message x, signature f() and thread 0x1a2b, the line
    // is " WARN  - x (f())\tTID=0x1a2b".
    return QStringLiteral("%1 %2 - %3%4 (%5)\tTID=0x%6")
        .arg(indent, LogLevelName(level), State().prefix, message, signature, threadId);
}

void LogHexDump(const QByteArray& data, const QString& caption, QString indent)
{
    EnsureLogInitialized();
    // 20 bytes give two lines; the second shows its 4 bytes, then twelve "00" fillers shown as
    // dots in the text column.
    for (int offset = 0; offset < data.size(); offset += 16) {
        const QByteArray chunk = data.mid(offset, 16);
        QString hex;
        QByteArray column;
        for (int i = 0; i < 16; ++i) {
            const unsigned char byte = i < chunk.size() ? static_cast<unsigned char>(chunk.at(i)) : 0;
            hex += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0'));
            // Only printable ASCII is shown; any other byte, and each filler, becomes a dot.
            if (i < chunk.size() && byte >= 0x20 && byte <= 0x7E) {
                column.append(static_cast<char>(byte));
            } else {
                column.append('.');
            }
        }
        hex = hex.toUpper();
        const QString line = QStringLiteral("%1 %2 - %3 |%4")
                                 .arg(indent)
                                 .arg(caption, 5, QLatin1Char(' '))
                                 .arg(hex, QString::fromLocal8Bit(column));
        // Written straight to the logger, without the level name, signature, thread id or the
        // length cut that LogAt applies.
        WriteLine(LOG_LEVEL_DEBUG, line);
    }
}

void LogHexDumpString(const QString& data, const QString& caption, QString indent)
{
    // The dump shows the text's local 8-bit bytes, not its UTF-16 units.
    LogHexDump(data.toLocal8Bit(), caption, indent);
}

void LogHexDumpBuffer(const char* data, int length, const QString& caption, QString indent)
{
    // A null buffer or a length of zero or less logs nothing.
    if (data == nullptr || length <= 0) {
        return;
    }
    LogHexDump(QByteArray(data, length), caption, indent);
}

QString LogDirectoryPath()
{
    // Does not set the log up, so before setup the result is empty.
    QMutexLocker lock(&State().setupMutex);
    return State().logDir ? State().logDir->path() : QString();
}

QString LogRefusal()
{
    // Sets the log up first, since the refusal is known only once setup has run.
    EnsureLogInitialized();
    QMutexLocker lock(&State().setupMutex);
    return State().refusal;
}

QString LogFilePath()
{
    // Waits briefly so that the file holds the lines logged so far when the caller reads it; the
    // path is returned even when the wait runs out.
    FlushLog(LOG_READ_FLUSH_MSEC);
    QMutexLocker lock(&State().setupMutex);
    return State().filePath;
}

QString LogWarningsFilePath()
{
    // As in LogFilePath, for the warnings file.
    FlushLog(LOG_READ_FLUSH_MSEC);
    QMutexLocker lock(&State().setupMutex);
    return State().warningsPath;
}
