#pragma once
// The local clock.
#include <cstdint>

namespace os {

struct LocalDateTime {
    int year, month, day; // month 1..12, day 1..31
    int hour, minute, second, millisecond;
};

// The local time now (the process's time zone).
LocalDateTime LocalNow();

// Whole seconds since 1970 now, and the local time of such a second
// (millisecond 0).
int64_t NowSeconds();
LocalDateTime LocalTimeAt(int64_t seconds);

// The same instant as a date-time value: days since 30 December 1899 with the
// time of day as the fraction, as the system's date arithmetic counts.
double NowAsDateTime();
double ToDateTime(const LocalDateTime& t);

} // namespace os
