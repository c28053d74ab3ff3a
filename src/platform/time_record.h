// TimeRecord: the one broken-down form in which file times travel through the
// module, in local time with a 100-nanosecond fraction, and its conversions to
// and from DOS date/time words (archive headers) and UTC file times (the file
// system).
//
// A file time is the Windows FILETIME value as one 64-bit number: 100 ns units
// since 1601-01-01 UTC, on every back end. The POSIX back end converts with the
// system's time zone (localtime_r / mktime); the Windows back end with
// FileTimeToLocalFileTime, FileTimeToSystemTime and their inverses.
#pragma once

#include <cstdint>

struct TimeRecord {
  int32_t year = 0;  // full year; 0 = the time is not set
  int32_t month = 0;   // 1..12
  int32_t day = 0;     // 1..31
  int32_t hour = 0;    // 0..23
  int32_t minute = 0;  // 0..59
  int32_t second = 0;  // 0..59
  int32_t fraction = 0;  // 100 ns units within the second, 0..9999999
  int32_t weekday = 0;   // 0 = Sunday .. 6, as the system reports it
  int32_t dayOfYear = 0;  // 0-based
};

// Days of the months of a common year.
extern const int32_t DaysInMonth[12];

// Fills rec from a UTC file time, in local time.
TimeRecord& TimeFromFileTime(TimeRecord& rec, uint64_t fileTime);
// The UTC file time of rec; the result of the last system conversion.
bool TimeToFileTime(const TimeRecord& rec, uint64_t* fileTime);
// The UTC file time of rec; 0 when rec is not set.
uint64_t TimeToUInt64(const TimeRecord& rec);
// Date, time and fraction equal (weekday and dayOfYear are not compared).
bool TimeEqual(const TimeRecord& a, const TimeRecord& b);
// a is later than b; an unset time is earlier than every set one.
bool TimeGreater(const TimeRecord& a, const TimeRecord& b);
bool TimeGreaterOrEqual(const TimeRecord& a, const TimeRecord& b);
uint32_t DosTimeOf(const TimeRecord& rec);
// Fills date and time from a DOS word; fraction 0; weekday and dayOfYear kept.
TimeRecord& TimeFromDos(TimeRecord& rec, uint32_t dosTime);
bool IsLeapYear(int32_t year);

// Between file times and POSIX times (seconds since 1970 UTC plus nanoseconds),
// for the POSIX file back end. FileTimeFromUnix gives 0 for times before 1601.
constexpr uint64_t FileTimeUnixEpoch = 116444736000000000ULL;  // 1970-01-01
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);
void FileTimeToUnix(uint64_t fileTime, int64_t* seconds, uint32_t* nanoseconds);

// A millisecond counter from an arbitrary start that wraps at 2^32: for short
// intervals, taken as now - start in unsigned arithmetic. The system's own
// counter (GetTickCount, CLOCK_MONOTONIC), so the module needs no clock code
// from the C++ library.
uint32_t TickCountMs();
