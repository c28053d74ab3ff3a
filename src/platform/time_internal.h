// Shared by the time back ends: the 0-based day of the year of a date.
#pragma once

#include <cstdint>

int32_t DayOfYear(int32_t year, int32_t month, int32_t day);
