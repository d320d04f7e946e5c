/*
 * Reads the real-time clock and turns it into local calendar fields through localtime_r, or into a
 * date-time number that counts days from 1899-12-30 with the time of day as the fraction.
 * NowAsDateTime chains LocalNow into ToDateTime.
 */
#include "platform/os/Clock.h"

#include <ctime>
#include <sys/time.h>

namespace os {

LocalDateTime LocalNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; milliseconds are truncated
    // from the nanoseconds, so 999999999 ns gives 999.
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(ts.tv_nsec / 1000000)};
}

int64_t NowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

LocalDateTime LocalTimeAt(int64_t seconds) {
    const auto when = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&when, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            0};
}

double ToDateTime(const LocalDateTime& t) {
    // Days from 1899-12-30 by the civil-from-days algorithm on the proleptic calendar.
    auto daysFromCivil = [](int y, int m, int d) {
        // January and February count as months of the year before, so the leap day ends the
        // shifted year; for 1899-12-30, m=12 gives doy = (153*9+2)/5 + 30 - 1 = 304.
        y -= m <= 2;
        const int era = (y >= 0 ? y : y - 399) / 400;
        const int yoe = y - era * 400;
        const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return static_cast<long long>(era) * 146097 + doe - 719468;
    };
    // Subtracting the day count of the epoch makes 1899-12-30 day 0, so 1900-01-01 is day 2.
    const long long days = daysFromCivil(t.year, t.month, t.day) - daysFromCivil(1899, 12, 30);
    const double fraction =
        (t.hour * 3600000.0 + t.minute * 60000.0 + t.second * 1000.0 + t.millisecond) / 86400000.0;
    return static_cast<double>(days) + fraction;
}

double NowAsDateTime() {
    return ToDateTime(LocalNow());
}

} // namespace os
