/*
 * Asks the system for the running program's path, and falls back to argv0 made absolute when that
 * fails.
 */
#include "program_path.h"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

fs::path ProgramPath(const std::string& argv0) {
  std::error_code ec;
#if defined(_WIN32)
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) break;
    // A length equal to the buffer size means the name was cut short, so the buffer doubles,
    // giving up once it holds 32768 or more characters.
    if (length < name.size()) {
      name.resize(length);
      return fs::path(name);
    }
    if (name.size() >= 32768) break;
    name.resize(name.size() * 2);
  }
#else
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self;
#endif
  return fs::absolute(fs::u8path(argv0), ec);
}
