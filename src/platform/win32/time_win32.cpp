// Local time on Windows: FileTimeToLocalFileTime and LocalFileTimeToFileTime,
// which apply the current time-zone bias, and the system's calendar
// conversions.
#include <windows.h>

#include "platform/time_internal.h"
#include "platform/time_record.h"

namespace {

FILETIME ToFileTime(uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

uint64_t FromFileTime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

TimeRecord& TimeFromFileTime(TimeRecord& rec, uint64_t fileTime) {
  const FILETIME utc = ToFileTime(fileTime);
  FILETIME local;
  SYSTEMTIME st;
  // The record is filled from the local time; when either conversion fails it is reset to a
  // default TimeRecord.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) {
    rec = TimeRecord{};
    return rec;
  }
  rec.year = st.wYear;
  rec.month = st.wMonth;
  rec.day = st.wDay;
  rec.hour = st.wHour;
  rec.minute = st.wMinute;
  rec.second = st.wSecond;
  rec.weekday = st.wDayOfWeek;
  rec.dayOfYear = DayOfYear(rec.year, rec.month, rec.day);
  // The milliseconds and the finer part: the local time less the same second
  // with 0 milliseconds, in 32-bit arithmetic.
  st.wMilliseconds = 0;
  FILETIME whole;
  SystemTimeToFileTime(&st, &whole);
  // The two times differ by less than one second, 10,000,000 units of 100 ns, so the low words
  // alone give it even across a carry: low words 0x00000010 and 0xFFFFFFF0 differ by 0x20.
  rec.fraction = static_cast<int32_t>(local.dwLowDateTime - whole.dwLowDateTime);
  return rec;
}

bool TimeToFileTime(const TimeRecord& rec, uint64_t* fileTime) {
  // Zeroing st leaves the milliseconds at 0, so the whole sub-second part comes from rec.fraction;
  // weekday and dayOfYear are not read.
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(rec.year);
  st.wMonth = static_cast<WORD>(rec.month);
  st.wDay = static_cast<WORD>(rec.day);
  st.wHour = static_cast<WORD>(rec.hour);
  st.wMinute = static_cast<WORD>(rec.minute);
  st.wSecond = static_cast<WORD>(rec.second);
  FILETIME local;
  if (!SystemTimeToFileTime(&st, &local)) return false;
  const DWORD low = local.dwLowDateTime + static_cast<DWORD>(rec.fraction);
  // An unsigned sum smaller than the word it started from overflowed, so the carry goes into the
  // high word.
  if (low < local.dwLowDateTime) ++local.dwHighDateTime;
  local.dwLowDateTime = low;
  FILETIME utc;
  if (!LocalFileTimeToFileTime(&local, &utc)) return false;
  *fileTime = FromFileTime(utc);
  return true;
}

// Wraps to 0 after 2^32 ms, about 49.7 days.
uint32_t TickCountMs() { return GetTickCount(); }
