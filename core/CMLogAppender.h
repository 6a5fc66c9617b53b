#pragma once

#include <log4cxx/rolling/rollingfileappender.h>

#include <QPair>
#include <QString>

#include <atomic>
#include <chrono>

// A rolling file of the log, written by the log's own thread. A line that
// cannot be written (full disk, file gone, folder missing) is lost instead of
// raising an error; while lines fail, the file is opened again at most once
// per REOPEN_INTERVAL, and the first line written again is preceded by the
// count of lines lost and why. Once per REOPEN_INTERVAL the name is looked
// at: a file removed or replaced under it is opened again. The file is
// never reached through a link: its
// folder is checked to be the user's own (0700) before each open and each
// rollover, and the file is made 0600 without following a link at its name.
class CMLogAppender : public log4cxx::rolling::RollingFileAppender
{
public:
    static constexpr std::chrono::milliseconds REOPEN_INTERVAL{1000};
    // Events of this logger are the log queue's markers, never written.
    static const char* const MARKER_LOGGER;

    CMLogAppender();

    // The file, its backups and the size at which it rolls over.
    void Configure(const QString& path, int backups, size_t maxFileSize);

    void activateOptions(log4cxx::helpers::Pool& pool) override;
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool) override;

    // Why the file could not be opened by activateOptions, empty when it
    // was. Read in the thread that set the appender up, before any line.
    QString OpenRefusal() const { return m_bFailing ? m_LostReason : QString(); }

    // Tests: called before each line is written, in the thread that writes.
    using WriteHook = void (*)();
    static void SetBeforeWriteHook(WriteHook hook);

protected:
    void subAppend(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool) override;
    log4cxx::helpers::WriterPtr createWriter(log4cxx::helpers::OutputStreamPtr& os) override;

private:
    bool Open(log4cxx::helpers::Pool& pool);
    bool FolderIsPrivate();
    void Refuse(const QString& reason);
    void WriteLost(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool);

    // All under the appender's own lock, which is held around append.
    QString m_Path;
    size_t m_MaxFileSize = 0;
    bool m_bFailing = false;
    bool m_bOpenRefused = false;  // the file opened was found unsafe
    quint64 m_iLost = 0;
    QString m_LostReason;
    std::chrono::steady_clock::time_point m_LastOpen;
    std::chrono::steady_clock::time_point m_LastLook;
    QPair<quint64, quint64> m_Identity;  // of the file open

    static std::atomic<WriteHook> s_BeforeWrite;
};
