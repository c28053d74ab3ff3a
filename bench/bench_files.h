// Reading corpus files for the benchmark programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The whole file at `path` into `out`; false when it cannot be opened.
inline bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out.clear();
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}
