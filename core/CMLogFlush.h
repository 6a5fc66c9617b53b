#pragma once

#include <log4cxx/appenderskeleton.h>

#include <condition_variable>
#include <mutex>

// The last appender behind the log's queue. Flush sends a marker through the
// queue and waits until the marker comes out here: by then every line queued
// before it has been written (or lost) by the appenders before this one.
class CMLogFlush : public log4cxx::AppenderSkeleton
{
public:
    // False when the marker did not come out within waitMsec (a stalled
    // disk); a marker the full queue dropped is sent again.
    bool Flush(log4cxx::Appender& queue, int waitMsec);

    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool) override;
    void close() override {}
    bool requiresLayout() const override { return false; }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Reached;
    unsigned long long m_iSent = 0;
    unsigned long long m_iReached = 0;
};
