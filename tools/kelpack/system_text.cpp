// How kelpack names files and failures in its messages; see kelpack_stages.h.
#include <cerrno>
#include <cstring>

#include "kelpack_stages.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

std::string LastSystemError() {
  // The C library's errno where it was set (callers clear it first), else,
  // on Windows, the system's last error.
  if (errno != 0) return std::strerror(errno);
#if defined(_WIN32)
  const DWORD code = GetLastError();
  if (code != 0) {
    char text[512];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   text, sizeof(text), nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) return s;
  }
#endif
  return "unknown error";
}

std::string SystemErrorText(const std::error_code& ec) {
  std::string s = ec.message();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string ShownPath(const fs::path& path) {
#if defined(_WIN32)
  std::wstring wide = path.wstring();
  if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    wide = L"\\\\" + wide.substr(8);
  } else if (wide.rfind(L"\\\\?\\", 0) == 0) {
    wide.erase(0, 4);
  }
  char text[4 * 4096];
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), text, sizeof(text),
                                    nullptr, nullptr);
  return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
#else
  return path.string();
#endif
}
