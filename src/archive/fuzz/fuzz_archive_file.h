// Shared by the archive fuzz targets: puts the input into a file that an
// ArchiveFile can open, and turns the fatal path into an unwind back to the
// target, so that a fatal exit ends one input instead of the process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/error_reporter.h"

struct FuzzFatalExit {
  int code;
};

[[noreturn]] inline void ThrowFatalExit(int code) { throw FuzzFatalExit{code}; }

// The per-process input file, written anew for every input.
inline const char* WriteFuzzInput(const uint8_t* data, size_t size) {
  // Removed when the process ends (a replay run leaves nothing behind).
  struct InputFile {
    std::string path = "/tmp/kel_archive_fuzz_" + std::to_string(getpid()) + ".bin";
    ~InputFile() { std::remove(path.c_str()); }
  };
  static const InputFile input;
  const std::string& path = input.path;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return nullptr;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  errorReporter.Reset();
  errorReporter.hooks.exitProcess = ThrowFatalExit;
  return path.c_str();
}
