#include "core/CMLogAppender.h"

constexpr std::chrono::milliseconds CMLogAppender::REOPEN_INTERVAL;

CMLogAppender::CMLogAppender() = default;

void CMLogAppender::activateOptions(log4cxx::helpers::Pool& pool)
{
    m_LastOpen = std::chrono::steady_clock::now();
    try {
        RollingFileAppender::activateOptions(pool);
    } catch (...) {
        // Left without a file: opened again with a later line.
    }
    m_bFailing = !getWriter();
}

void CMLogAppender::append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool)
{
    // A failed rollover also leaves the appender without a file.
    if ((m_bFailing || !getWriter()) && std::chrono::steady_clock::now() - m_LastOpen >= REOPEN_INTERVAL) {
        activateOptions(pool);
    }
    if (!getWriter()) {
        m_bFailing = true;
        return;
    }
    try {
        RollingFileAppender::append(event, pool);
        m_bFailing = false;
    } catch (...) {
        m_bFailing = true;
    }
}
