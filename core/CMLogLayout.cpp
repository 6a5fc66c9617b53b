/*
 * Formats a moment as local time with milliseconds and its UTC offset, for both the layout of each
 * log line and the Stamp helper. FormatStamp splits microseconds into whole seconds and a
 * non-negative remainder, converts them through localtime_r, and returns 0 on any failure, which
 * leaves the stamp empty.
 */
#include "core/CMLogLayout.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace
{
// "yyyy-MM-dd HH:mm:ss.zzz+hh:mm" into buffer; its length, 0 when the
// moment has no local time.
int FormatStamp(std::int64_t usec, char* buffer, std::size_t size)
{
    std::int64_t seconds = usec / 1000000;
    std::int64_t micro = usec % 1000000;
    // Division truncates toward zero: -1 usec gives seconds 0 and micro -1, adjusted here to
    // seconds -1 and micro 999999.
    if (micro < 0) {
        micro += 1000000;
        seconds -= 1;
    }
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return 0;
    }
    // tm_gmtoff is in seconds east of UTC: 3600 gives minutes 60 and prints +01:00, and -12600
    // prints -03:30.
    const long offset = local.tm_gmtoff;
    const long minutes = std::labs(offset) / 60;
    const int n = std::snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                static_cast<int>(micro / 1000), offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    // A truncated or failed write counts as no stamp, so callers never use a partial buffer.
    return n > 0 && static_cast<std::size_t>(n) < size ? n : 0;
}
}

QString CMLogLayout::Stamp(std::int64_t usecSinceEpoch)
{
    char buffer[64];
    const int n = FormatStamp(usecSinceEpoch, buffer, sizeof buffer);
    return QString::fromLatin1(buffer, n);
}

void CMLogLayout::format(log4cxx::LogString& output, const log4cxx::spi::LoggingEventPtr& event,
                         log4cxx::helpers::Pool&) const
{
    char buffer[64];
    const int n = FormatStamp(event->getTimeStamp(), buffer, sizeof buffer);
    // With n at 0 the line starts with the blank alone.
    output.append(buffer, static_cast<std::size_t>(n));
    output.append(1, ' ');
    output.append(event->getRenderedMessage());
    output.append(1, '\n');
}
