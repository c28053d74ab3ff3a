// The portable half of the time conversions: DOS words, comparisons, leap
// years and POSIX times. The local-time conversions are in the back ends
// (posix/time_posix.cpp, win32/time_win32.cpp), which share DayOfYear.
#include "platform/time_record.h"

#include "platform/time_internal.h"

// Common-year lengths; DayOfYear adds the leap day itself.
const int32_t DaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(int32_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int32_t DayOfYear(int32_t year, int32_t month, int32_t day) {
  int32_t days = day - 1;
  // The m <= 12 bound keeps the index inside DaysInMonth when month is out of range. For
  // 2024-03-01: 0 + 31 + 28 = 59, then +1 for the leap year gives 60.
  for (int32_t m = 1; m < month && m <= 12; ++m) days += DaysInMonth[m - 1];
  if (month > 2 && IsLeapYear(year)) ++days;
  return days;
}

uint64_t TimeToUInt64(const TimeRecord& rec) {
  // Year 0 marks an unset record, which orders before every set one.
  if (rec.year == 0) return 0;
  uint64_t fileTime = 0;
  // The bool result is not checked; the value starts at 0 and takes whatever TimeToFileTime
  // stores.
  TimeToFileTime(rec, &fileTime);
  return fileTime;
}

bool TimeEqual(const TimeRecord& a, const TimeRecord& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.fraction == b.fraction;
}

bool TimeGreater(const TimeRecord& a, const TimeRecord& b) {
  const uint64_t va = TimeToUInt64(a);
  const uint64_t vb = TimeToUInt64(b);
  // High halves as signed numbers, low halves as unsigned ones.
  const auto highA = static_cast<int32_t>(static_cast<uint32_t>(va >> 32));
  const auto highB = static_cast<int32_t>(static_cast<uint32_t>(vb >> 32));
  // For values below 2^63 the signed high halves keep the order, and equal highs fall back to the
  // unsigned low halves. An unset 0 has high half 0, below any set time.
  if (highA != highB) return highA > highB;
  return static_cast<uint32_t>(va) > static_cast<uint32_t>(vb);
}

bool TimeGreaterOrEqual(const TimeRecord& a, const TimeRecord& b) {
  // Two unset records are equal, since every compared field is 0.
  return TimeGreater(a, b) || TimeEqual(a, b);
}

uint32_t DosTimeOf(const TimeRecord& rec) {
  // No field is checked or clipped: the word is the fields' bits, shifted.
  return static_cast<uint32_t>(rec.second / 2) | (static_cast<uint32_t>(rec.minute) << 5) |
         (static_cast<uint32_t>(rec.hour) << 11) | (static_cast<uint32_t>(rec.day) << 16) |
         (static_cast<uint32_t>(rec.month) << 21) | (static_cast<uint32_t>(rec.year - 1980) << 25);
}

TimeRecord& TimeFromDos(TimeRecord& rec, uint32_t dosTime) {
  // Masks 5, 6, 5, 5 and 4 bits; the year takes the top 7, so 1980..2107. The second doubles, so
  // it is always even.
  rec.second = static_cast<int32_t>(dosTime & 0x1F) * 2;
  rec.minute = static_cast<int32_t>((dosTime >> 5) & 0x3F);
  rec.hour = static_cast<int32_t>((dosTime >> 11) & 0x1F);
  rec.day = static_cast<int32_t>((dosTime >> 16) & 0x1F);
  rec.month = static_cast<int32_t>((dosTime >> 21) & 0x0F);
  rec.year = static_cast<int32_t>(dosTime >> 25) + 1980;
  rec.fraction = 0;
  return rec;
}

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  // EpochSeconds is the whole seconds from 1601 to 1970; earlier times clamp to 0 instead of
  // wrapping.
  constexpr int64_t EpochSeconds = static_cast<int64_t>(FileTimeUnixEpoch / 10000000);
  if (seconds < -EpochSeconds) return 0;
  // Nanoseconds are truncated to 100 ns units: (1 s, 999 ns) gives the epoch + 10000000 + 9.
  return static_cast<uint64_t>(seconds + EpochSeconds) * 10000000 + nanoseconds / 100;
}

void FileTimeToUnix(uint64_t fileTime, int64_t* seconds, uint32_t* nanoseconds) {
  // Unsigned division floors, so a time before 1970 gets a negative second and a nonnegative
  // remainder.
  const uint64_t units = fileTime % 10000000;
  *seconds = static_cast<int64_t>(fileTime / 10000000) - static_cast<int64_t>(FileTimeUnixEpoch / 10000000);
  *nanoseconds = static_cast<uint32_t>(units) * 100;
}
