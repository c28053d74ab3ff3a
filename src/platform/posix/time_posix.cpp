// Local time on POSIX: the system's time zone through localtime_r and mktime.
// The zone offset is a whole number of seconds, so the 100 ns fraction of the
// UTC time is also that of the local time.
//
// mktime normalises fields that are out of range where the Windows conversion
// fails; a record with such fields is refused here so that both back ends
// agree on what a valid time is.
#include <ctime>

#include "platform/time_internal.h"
#include "platform/time_record.h"

TimeRecord& TimeFromFileTime(TimeRecord& rec, uint64_t fileTime) {
  int64_t seconds;
  uint32_t nanoseconds;
  FileTimeToUnix(fileTime, &seconds, &nanoseconds);
  const auto t = static_cast<time_t>(seconds);
  struct tm local = {};
  if (localtime_r(&t, &local) == nullptr) {
    rec = TimeRecord{};
    return rec;
  }
  rec.year = local.tm_year + 1900;
  rec.month = local.tm_mon + 1;
  rec.day = local.tm_mday;
  rec.hour = local.tm_hour;
  rec.minute = local.tm_min;
  rec.second = local.tm_sec;
  rec.weekday = local.tm_wday;
  rec.dayOfYear = DayOfYear(rec.year, rec.month, rec.day);
  rec.fraction = static_cast<int32_t>(nanoseconds / 100);
  return rec;
}

bool TimeToFileTime(const TimeRecord& rec, uint64_t* fileTime) {
  const bool valid = rec.year >= 1601 && rec.year <= 30827 && rec.month >= 1 && rec.month <= 12 &&
                     rec.day >= 1 &&
                     rec.day <= DaysInMonth[rec.month - 1] + (rec.month == 2 && IsLeapYear(rec.year)) &&
                     rec.hour >= 0 && rec.hour < 24 && rec.minute >= 0 && rec.minute < 60 &&
                     rec.second >= 0 && rec.second < 60;
  if (!valid) return false;
  struct tm local = {};
  local.tm_year = rec.year - 1900;
  local.tm_mon = rec.month - 1;
  local.tm_mday = rec.day;
  local.tm_hour = rec.hour;
  local.tm_min = rec.minute;
  local.tm_sec = rec.second;
  local.tm_isdst = -1;
  const time_t t = mktime(&local);
  // -1 is also 23:59:59 local on 31 December 1969; mktime then leaves the
  // fields as given, while a failure does not.
  if (t == static_cast<time_t>(-1) && !(local.tm_year == 69 && local.tm_mon == 11 && local.tm_mday == 31)) {
    return false;
  }
  const uint64_t whole = FileTimeFromUnix(static_cast<int64_t>(t), 0);
  if (whole == 0 && static_cast<int64_t>(t) != -static_cast<int64_t>(FileTimeUnixEpoch / 10000000)) {
    return false;
  }
  // The fraction is added to the low half with its carry: a 64-bit addition.
  *fileTime = whole + static_cast<uint32_t>(rec.fraction);
  return true;
}

uint32_t TickCountMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}
