#pragma once

#include <log4cxx/rolling/rollingfileappender.h>

#include <atomic>
#include <chrono>

// The rolling file appender of the log. A line that cannot be written (full
// disk, file gone, folder missing) is lost instead of raising an error in
// the writing thread; while lines fail, the file is opened again at most
// once per REOPEN_INTERVAL, so that logging resumes by itself.
class CMLogAppender : public log4cxx::rolling::RollingFileAppender
{
public:
    static constexpr std::chrono::milliseconds REOPEN_INTERVAL{1000};

    CMLogAppender();

    void activateOptions(log4cxx::helpers::Pool& pool) override;
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool) override;

private:
    // Both under the appender's own lock, which is held around append.
    bool m_bFailing = false;
    std::chrono::steady_clock::time_point m_LastOpen;
};
