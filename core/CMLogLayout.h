#pragma once

#include <QString>

#include <log4cxx/layout.h>

#include <cstdint>

// Lays out a line of the log files: its local date and time with
// milliseconds and the offset from UTC ("2026-10-25 02:30:00.125+01:00"),
// a blank, the line and a line feed. The offset tells apart the hour that
// the clock goes through twice when summer time ends.
class CMLogLayout : public log4cxx::Layout
{
public:
    // The stamp of a moment (microseconds since the epoch) in the local
    // time zone in force (TZ).
    static QString Stamp(std::int64_t usecSinceEpoch);

    void format(log4cxx::LogString& output, const log4cxx::spi::LoggingEventPtr& event,
                log4cxx::helpers::Pool& pool) const override;
    bool ignoresThrowable() const override { return true; }
    void activateOptions(log4cxx::helpers::Pool&) override {}
    void setOption(const log4cxx::LogString&, const log4cxx::LogString&) override {}
};
