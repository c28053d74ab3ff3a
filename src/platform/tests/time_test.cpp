// Time records: DOS words, file times with their 100 ns fraction, day of the
// year, leap years and the ordering of records.
#include "platform/time_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// UTC noon, so the local date is the same in every zone from -11 to +11 hours.
constexpr uint64_t Noon2023Mar1 = 133221456000000000ULL;
// Each constant counts 100 ns units since 1601 UTC and falls on a whole second, so every record
// made from one has fraction 0.
constexpr uint64_t Noon2024Mar1 = 133537680000000000ULL;
constexpr uint64_t Noon2000Dec31 = 126227376000000000ULL;
constexpr uint64_t Noon2024Jan1 = 133485840000000000ULL;
constexpr uint64_t Ten2024Jul1 = 133643016000000000ULL;   // 10:00 UTC
constexpr uint64_t Late2024Jan15 = 133498332000000000ULL;  // 23:00 UTC

// Century years are leap only when divisible by 400: 1600 and 2000 are, 1900 and 2100 are not, and
// 2004 is leap by the plain rule of four.
TEST(TimeTest, LeapYears) {
  struct Case {
    int32_t year;
    bool leap;
  };
  const Case cases[] = {{1900, false}, {2000, true}, {2004, true}, {2100, false}, {2023, false}, {1600, true}};
  for (const Case& c : cases) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
}

// dayOfYear is 0-based: 1 March is 31 + 28 = 59 in 2023 and 60 in 2024, where February has 29
// days; 31 December 2000 is 365 because 2000 is a leap year.
TEST(TimeTest, DayOfYearFromFileTime) {
  struct Case {
    const char* name;
    uint64_t fileTime;
    int32_t year, month, day, dayOfYear;
  };
  const Case cases[] = {
      {"1 March, common year", Noon2023Mar1, 2023, 3, 1, 59},
      {"1 March, leap year", Noon2024Mar1, 2024, 3, 1, 60},
      {"31 December 2000", Noon2000Dec31, 2000, 12, 31, 365},
      {"1 January", Noon2024Jan1, 2024, 1, 1, 0},
  };
  for (const Case& c : cases) {
    TimeRecord rec;
    TimeFromFileTime(rec, c.fileTime);
    EXPECT_EQ(rec.year, c.year) << c.name;
    EXPECT_EQ(rec.month, c.month) << c.name;
    EXPECT_EQ(rec.day, c.day) << c.name;
    EXPECT_EQ(rec.dayOfYear, c.dayOfYear) << c.name;
    EXPECT_EQ(rec.fraction, 0) << c.name;
  }
  TimeRecord rec;
  TimeFromFileTime(rec, Noon2024Mar1);
  // With 0 = Sunday, 5 is Friday.
  EXPECT_EQ(rec.weekday, 5);  // a Friday
}

// Each value has a nonzero part below the second, and it must come back unchanged through local
// time. For example, Noon2023Mar1 + 9999999 gives fraction 9999999.
TEST(TimeTest, FileTimeRoundTripKeeps100nsFraction) {
  const uint64_t times[] = {
      Noon2024Mar1 + 1,                   // one unit past the second
      Noon2023Mar1 + 9999999,             // the last unit of the second
      Ten2024Jul1 + 1234567,              // summer time where the zone has it
      Late2024Jan15 + 5000000,            // a date change in zones east of UTC
      116444736000000000ULL - 1234567,    // just before 1970
      125911584000000000ULL + 3,          // 1 January 2000 00:00 UTC
      163719000000000000ULL + 42,         // 2119, past 32-bit time_t
  };
  for (uint64_t ft : times) {
    TimeRecord rec;
    TimeFromFileTime(rec, ft);
    EXPECT_EQ(rec.fraction, static_cast<int32_t>(ft % 10000000)) << ft;
    uint64_t back = 0;
    ASSERT_TRUE(TimeToFileTime(rec, &back)) << ft;
    EXPECT_EQ(back, ft);
    // The year is set, so TimeToUInt64 must give the same value as TimeToFileTime.
    EXPECT_EQ(TimeToUInt64(rec), ft);
  }
}

#ifndef _WIN32
// Uses setenv, unsetenv and tzset, so it runs only off Windows. The TZ rule is one hour ahead of
// UTC in winter and two in summer.
TEST(TimeTest, LocalTimeFollowsTheSystemZone) {
  const char* old = std::getenv("TZ");
  // The value is copied because the pointer getenv returned may not survive the setenv below.
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // tzset makes the C library read the new TZ before the conversions.
  tzset();
  struct Case {
    const char* name;
    uint64_t fileTime;
    int32_t month, day, hour, dayOfYear;
  };
  // 23:00 UTC on 15 January is 00:00 on 16 January local, day 15. 1 July 2024 is 31+29+31+30+31+30
  // = 182, and 10:00 UTC is 12:00 there in summer time.
  const Case cases[] = {
      {"winter, one hour ahead", Noon2024Mar1, 3, 1, 13, 60},
      {"summer, two hours ahead", Ten2024Jul1, 7, 1, 12, 182},
      {"past midnight local", Late2024Jan15, 1, 16, 0, 15},
  };
  for (const Case& c : cases) {
    TimeRecord rec;
    TimeFromFileTime(rec, c.fileTime);
    EXPECT_EQ(rec.month, c.month) << c.name;
    EXPECT_EQ(rec.day, c.day) << c.name;
    EXPECT_EQ(rec.hour, c.hour) << c.name;
    EXPECT_EQ(rec.dayOfYear, c.dayOfYear) << c.name;
    uint64_t back = 0;
    ASSERT_TRUE(TimeToFileTime(rec, &back)) << c.name;
    EXPECT_EQ(back, c.fileTime) << c.name;
  }
  // Puts TZ back as it was, unset if it had no value, so later tests see the system zone.
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
#endif

TEST(TimeTest, DosWords) {
  struct Case {
    const char* name;
    uint32_t dos;
    int32_t year, month, day, hour, minute, second;
  };
  // The word packs, from the top, year-1980 in 7 bits, month 4, day 5, hour 5, minute 6 and
  // second/2 in 5. 1980-01-01 is day 1 << 16 | month 1 << 21 = 0x00210000, and second field 29
  // means 58.
  const Case cases[] = {
      {"1980-01-01 00:00:00", 0x00210000, 1980, 1, 1, 0, 0, 0},
      {"2024-03-01 13:45:58", (44u << 25) | (3u << 21) | (1u << 16) | (13u << 11) | (45u << 5) | 29u, 2024, 3,
       1, 13, 45, 58},
      {"2107-12-31 23:59:58", (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u, 2107,
       12, 31, 23, 59, 58},
  };
  for (const Case& c : cases) {
    TimeRecord rec;
    // Fields are preset to show that TimeFromDos clears fraction but leaves weekday and dayOfYear
    // alone.
    rec.fraction = 77;
    rec.weekday = 3;
    rec.dayOfYear = 99;
    TimeFromDos(rec, c.dos);
    EXPECT_EQ(rec.year, c.year) << c.name;
    EXPECT_EQ(rec.month, c.month) << c.name;
    EXPECT_EQ(rec.day, c.day) << c.name;
    EXPECT_EQ(rec.hour, c.hour) << c.name;
    EXPECT_EQ(rec.minute, c.minute) << c.name;
    EXPECT_EQ(rec.second, c.second) << c.name;
    EXPECT_EQ(rec.fraction, 0) << c.name;
    EXPECT_EQ(rec.weekday, 3) << c.name;  // left as it was
    EXPECT_EQ(rec.dayOfYear, 99) << c.name;
    EXPECT_EQ(DosTimeOf(rec), c.dos) << c.name;
  }
  // Second 59 halves to 29 in the word, so it reads back as 58.
  TimeRecord odd;
  odd.year = 2000, odd.month = 6, odd.day = 15, odd.hour = 8, odd.minute = 30, odd.second = 59;
  TimeRecord back;
  TimeFromDos(back, DosTimeOf(odd));
  EXPECT_EQ(back.second, 58);  // DOS keeps two-second steps
}

// Noon2024Mar1 is an even second with no fraction, so its DOS word loses nothing. fromDos keeps
// weekday 0 where fromFile has 5, yet the two compare equal.
TEST(TimeTest, EqualityIgnoresWeekdayAndDayOfYear) {
  TimeRecord fromFile;
  TimeFromFileTime(fromFile, Noon2024Mar1);  // an even second, fraction 0
  TimeRecord fromDos;
  TimeFromDos(fromDos, DosTimeOf(fromFile));
  EXPECT_NE(fromDos.weekday, fromFile.weekday);  // never filled by TimeFromDos
  EXPECT_TRUE(TimeEqual(fromDos, fromFile));
  // One unit of fraction is enough to make the records unequal.
  TimeRecord later = fromFile;
  later.fraction = 1;
  EXPECT_FALSE(TimeEqual(later, fromFile));
}

TEST(TimeTest, Ordering) {
  TimeRecord unset;
  TimeRecord early, late, lateFraction;
  TimeFromFileTime(early, Noon2023Mar1);
  TimeFromFileTime(late, Noon2024Mar1);
  TimeFromFileTime(lateFraction, Noon2024Mar1 + 1);
  // An all-zero record has year 0, counts as unset and maps to 0, below every set time.
  EXPECT_EQ(TimeToUInt64(unset), 0u);

  struct Case {
    const char* name;
    // The cases hold references to the records above, which live through the whole loop.
    const TimeRecord& a;
    const TimeRecord& b;
    bool greater, greaterOrEqual;
  };
  const Case cases[] = {
      {"later year", late, early, true, true},
      {"earlier year", early, late, false, false},
      {"one unit of fraction", lateFraction, late, true, true},
      {"same", late, late, false, true},
      {"set over unset", early, unset, true, true},
      {"unset never later", unset, early, false, false},
      {"unset and unset", unset, unset, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeGreater(c.a, c.b), c.greater) << c.name;
    EXPECT_EQ(TimeGreaterOrEqual(c.a, c.b), c.greaterOrEqual) << c.name;
  }
}

// Month 13 and 30 February are rejected; 29 February passes only because 2024 is a leap year.
TEST(TimeTest, InvalidRecordFails) {
  TimeRecord rec;
  rec.year = 2024, rec.month = 13, rec.day = 1;
  uint64_t ft = 0;
  EXPECT_FALSE(TimeToFileTime(rec, &ft));
  rec.month = 2, rec.day = 30;
  EXPECT_FALSE(TimeToFileTime(rec, &ft));
  rec.day = 29;  // 2024 is a leap year
  EXPECT_TRUE(TimeToFileTime(rec, &ft));
}

TEST(TimeTest, UnixTimes) {
  EXPECT_EQ(FileTimeFromUnix(0, 0), FileTimeUnixEpoch);
  EXPECT_EQ(FileTimeFromUnix(1, 999), FileTimeUnixEpoch + 10000009);
  // One second before 1601 clamps to 0.
  EXPECT_EQ(FileTimeFromUnix(-11644473601LL, 0), 0u);  // before 1601
  int64_t seconds;
  uint32_t nanoseconds;
  // Five units before 1970 floors to second -1 with 9999995 units, that is 999999500 ns.
  FileTimeToUnix(FileTimeUnixEpoch - 5, &seconds, &nanoseconds);
  EXPECT_EQ(seconds, -1);
  EXPECT_EQ(nanoseconds, 9999995u * 100);
  FileTimeToUnix(Noon2024Mar1 + 7, &seconds, &nanoseconds);
  EXPECT_EQ(seconds, 1709294400);
  EXPECT_EQ(nanoseconds, 700u);
}

}  // namespace
