// Timing a repeated run for the benchmark programs.
#pragma once

#include <ctime>

// A timing repeats its run until at least this many seconds have passed:
// Windows' clock advances in steps of several milliseconds, longer than one
// run of a small corpus file or a filter step takes.
constexpr double MinSampleSeconds = 0.2;

// Processor seconds per run of `run` (elapsed seconds on Windows, where
// std::clock is elapsed time), repeated for at least MinSampleSeconds; -1
// when a run returns false.
template <typename F>
double SecondsPerRun(F& run) {
  const std::clock_t t0 = std::clock();
  double s = 0;
  int runs = 0;
  do {
    if (!run()) return -1;
    ++runs;
    s = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
  } while (s < MinSampleSeconds);
  return s / runs;
}
