/*
 * Keeps a rolling log file open only while its folder and file pass the private checks, and turns
 * every write failure into a counted loss. Open runs the folder and file checks, then the
 * library's activateOptions, whose createWriter re-checks the opened file and records its
 * identity. A refusal there sets m_bOpenRefused, which Open and subAppend act on by closing the
 * writer. append drives each line: once per REOPEN_INTERVAL it compares the file's identity and
 * retries a failed open, and before the first line written after a loss it writes a WARN line with
 * the count and reason through WriteLost.
 */
#include "core/CMLogAppender.h"

#include "core/CMLog.h"
#include "core/CMPrivateFolder.h"

#include <QFileInfo>

#include <log4cxx/spi/loggingevent.h>

constexpr std::chrono::milliseconds CMLogAppender::REOPEN_INTERVAL;
const char* const CMLogAppender::MARKER_LOGGER = "KXM9Viewer.LogQueueMarker";
// Atomic because it is stored from a test thread and loaded in the writing thread; a hook stored
// while lines are written is picked up by the next line.
std::atomic<CMLogAppender::WriteHook> CMLogAppender::s_BeforeWrite{nullptr};

CMLogAppender::CMLogAppender() = default;

void CMLogAppender::Configure(const QString& path, int backups, size_t maxFileSize)
{
    m_Path = path;
    m_MaxFileSize = maxFileSize;
    // m_Path must be set before these calls, since FolderIsPrivate and MakeFile both read it; the
    // library only keeps these settings, and the file is opened later by activateOptions.
    setFile(path.toStdString());
    setMaxBackupIndex(backups);
    setMaximumFileSize(maxFileSize);
}

void CMLogAppender::SetBeforeWriteHook(WriteHook hook)
{
    s_BeforeWrite.store(hook);
}

bool CMLogAppender::FolderIsPrivate()
{
    QString reason;
    // The folder checked is the one holding m_Path; a refusal records why and closes any open
    // writer, so append counts the lines that follow as lost.
    if (!CMPrivateFolder::Make(QFileInfo(m_Path).path(), &reason)) {
        Refuse(reason);
        return false;
    }
    return true;
}

void CMLogAppender::Refuse(const QString& reason)
{
    m_LostReason = reason;
    closeWriter();
}

bool CMLogAppender::Open(log4cxx::helpers::Pool& pool)
{
    // Stamped before the checks, so a failed open also waits a full REOPEN_INTERVAL before append
    // tries again.
    m_LastOpen = std::chrono::steady_clock::now();
    // Cleared so that only a refusal from this open's createWriter counts.
    m_bOpenRefused = false;
    QString reason;
    // The file is made 0600 here, never through a link, before the library
    // opens the name.
    if (!FolderIsPrivate()) {
        return false;
    }
    if (!CMPrivateFolder::MakeFile(m_Path, &reason)) {
        Refuse(reason);
        return false;
    }
    try {
        RollingFileAppender::activateOptions(pool);
    } catch (...) {
        // Left without a file: opened again with a later line.
    }
    // createWriter found the file just opened unsafe, so the writer the library made is dropped.
    if (m_bOpenRefused) {
        closeWriter();
    }
    // A reason recorded by a refusal above is kept; only an unexplained failure gets this generic
    // one.
    if (!getWriter() && m_LostReason.isEmpty()) {
        m_LostReason = QStringLiteral("the file could not be opened");
    }
    return getWriter() != nullptr;
}

void CMLogAppender::activateOptions(log4cxx::helpers::Pool& pool)
{
    // OpenRefusal reads m_bFailing, so a failed open here makes it report m_LostReason.
    m_bFailing = !Open(pool);
}

log4cxx::helpers::WriterPtr CMLogAppender::createWriter(log4cxx::helpers::OutputStreamPtr& os)
{
    // Called right after every open, a rollover's too: the file just opened
    // is checked and closed to others.
    QString reason;
    // Also records the file's identity, which append compares against the name once per
    // REOPEN_INTERVAL.
    if (!CMPrivateFolder::MakeFile(m_Path, &reason, &m_Identity)) {
        m_LostReason = reason;
        m_bOpenRefused = true;
    }
    // The file was just looked at, so the next identity check in append waits a full interval.
    m_LastLook = std::chrono::steady_clock::now();
    return RollingFileAppender::createWriter(os);
}

void CMLogAppender::subAppend(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool)
{
    // A rollover renames the files and opens a new one in the folder.
    if (m_MaxFileSize > 0 && getFileLength() >= m_MaxFileSize && !FolderIsPrivate()) {
        // Thrown before the library rolls over into a folder that failed the check; append catches
        // it and counts the line as lost. A zero m_MaxFileSize skips the check.
        throw std::runtime_error("log folder refused");
    }
    RollingFileAppender::subAppend(event, pool);
    // The library's rollover opened a new file that createWriter refused: the writer is closed,
    // and append's catch counts the line as lost.
    if (m_bOpenRefused) {
        closeWriter();
        throw std::runtime_error("log file refused");
    }
}

void CMLogAppender::WriteLost(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool)
{
    const QString reason = m_LostReason.isEmpty() ? QStringLiteral("the file could not be written") : m_LostReason;
    // Example: 3 lines lost after the file was replaced give "Log lines lost: 3 (the file was
    // removed or replaced)".
    const QString line = FormatLogLine(QStringLiteral("Log lines lost: %1 (%2)").arg(m_iLost).arg(reason),
                                       QStringLiteral("void CMLogAppender::append()"), LOG_LEVEL_WARN, LOG_INDENT);
    const auto lost = std::make_shared<log4cxx::spi::LoggingEvent>(
        event->getLoggerName(), log4cxx::Level::getWarn(), line.toStdString(),
        log4cxx::spi::LocationInfo::getLocationUnavailable());
    // Calls the library's append directly, so no identity check or loss counting runs for this
    // line; if it throws, m_iLost stays as it is and the caller's catch adds the current line.
    RollingFileAppender::append(lost, pool);
    m_iLost = 0;
    m_LostReason.clear();
}

void CMLogAppender::append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool)
{
    // Markers are for CMLogFlush only; writing them would put their numbers in the file.
    if (event->getLoggerName() == MARKER_LOGGER) {
        return;
    }
    if (const WriteHook hook = s_BeforeWrite.load()) {
        hook();
    }
    const auto now = std::chrono::steady_clock::now();
    if (getWriter() && now - m_LastLook >= REOPEN_INTERVAL) {
        // The file removed or replaced under its name (its folder too).
        m_LastLook = now;
        // Compared with the identity recorded by createWriter; on a mismatch the writer is
        // dropped, so the reopen below can run in this same call if its interval has passed.
        if (CMPrivateFolder::Identity(m_Path) != m_Identity) {
            m_LostReason = QStringLiteral("the file was removed or replaced");
            closeWriter();
        }
    }
    // A failed rollover also leaves the appender without a file.
    if ((m_bFailing || !getWriter()) && now - m_LastOpen >= REOPEN_INTERVAL) {
        // m_bFailing alone also triggers a reopen after a thrown append, even while a writer is
        // still set.
        Open(pool);
    }
    if (!getWriter()) {
        // Stays true, so the next append past the interval tries to open again.
        m_bFailing = true;
        ++m_iLost;
        return;
    }
    try {
        if (m_iLost > 0) {
            WriteLost(event, pool);
        }
        RollingFileAppender::append(event, pool);
        // Reached only when the loss line, if there was one, and this line were both written.
        m_bFailing = false;
    } catch (...) {
        m_bFailing = true;
        ++m_iLost;
    }
}
