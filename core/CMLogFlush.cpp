/*
 * Confirms that the log's queue has drained up to a point by sending numbered markers through it
 * and waiting for them to reach this appender. Flush numbers each marker under m_Mutex and waits
 * on m_Reached. append, on the writing thread, records the highest marker number seen and wakes
 * the waiters. Any marker numbered first or higher meets the wait, so a resent marker getting
 * through stands in for a dropped one.
 */
#include "core/CMLogFlush.h"

#include "core/CMLogAppender.h"

#include <log4cxx/helpers/pool.h>
#include <log4cxx/level.h>
#include <log4cxx/spi/loggingevent.h>

#include <chrono>
#include <string>

namespace
{
// How often a marker is sent again while waiting: the full queue may have
// dropped the one before.
constexpr std::chrono::milliseconds RESEND_INTERVAL{100};
}

bool CMLogFlush::Flush(log4cxx::Appender& queue, int waitMsec)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMsec);
    unsigned long long first = 0;
    for (;;) {
        unsigned long long marker = 0;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            marker = ++m_iSent;
        }
        if (first == 0) {
            // Only the first marker's number matters: lines queued before this call are ahead of
            // it, and any resend is queued later still.
            first = marker;
        }
        const auto event = std::make_shared<log4cxx::spi::LoggingEvent>(
            CMLogAppender::MARKER_LOGGER, log4cxx::Level::getTrace(), std::to_string(marker),
            log4cxx::spi::LocationInfo::getLocationUnavailable());
        log4cxx::helpers::Pool pool;
        queue.doAppend(event, pool);
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Waits at most RESEND_INTERVAL per marker; with waitMsec 10000, about 100 markers can be
        // sent before giving up.
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + RESEND_INTERVAL);
        if (m_Reached.wait_until(lock, until, [this, first] { return m_iReached >= first; })) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

void CMLogFlush::append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool)
{
    (void)pool;
    if (event->getLoggerName() != CMLogAppender::MARKER_LOGGER) {
        return;
    }
    // A count of dropped markers has no number of its own.
    const std::string& text = event->getMessage();
    // Only all-digit texts count as marker numbers, which also keeps stoull from throwing on other
    // text.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return;
    }
    const unsigned long long marker = std::stoull(text);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Only ever raised, so a marker from an earlier Flush that arrives late cannot lower it.
    if (marker > m_iReached) {
        m_iReached = marker;
        m_Reached.notify_all();
    }
}
