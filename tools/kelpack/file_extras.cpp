// Security descriptors and alternate streams of input files; see
// file_extras.h. Only the Windows packer reads them.
#include "file_extras.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

#if defined(_WIN32)
std::string SystemError(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// The type every named data stream has; stored names leave it out.
constexpr wchar_t DataStreamType[] = L":$DATA";
constexpr size_t DataStreamTypeChars = sizeof(DataStreamType) / sizeof(wchar_t) - 1;

bool ReadWholeFile(const std::wstring& name, std::vector<uint8_t>& out) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out.clear();
  uint8_t chunk[65536];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out.insert(out.end(), chunk, chunk + got);
  }
  CloseHandle(file);
  return ok;
}
#endif

}  // namespace

#if defined(_WIN32)

bool HasFileExtras() { return true; }

bool ReadSecurityDescriptor(const std::filesystem::path& path, std::vector<uint8_t>& out,
                            std::string& error) {
  const SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityW(path.c_str(), parts, nullptr, 0, &needed);
  if (needed == 0) {
    error = SystemError("cannot read the security data");
    return false;
  }
  out.assign(needed, 0);
  if (!GetFileSecurityW(path.c_str(), parts, out.data(), needed, &needed)) {
    error = SystemError("cannot read the security data");
    return false;
  }
  return true;
}

bool ReadAlternateStreams(const std::filesystem::path& path, std::vector<AlternateStream>& out,
                          std::string& error) {
  out.clear();
  WIN32_FIND_STREAM_DATA found;
  HANDLE find = FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &found, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // The system's answer for "no streams to list" (also what Wine gives).
    if (GetLastError() == ERROR_HANDLE_EOF) return true;
    error = SystemError("cannot list the streams");
    return false;
  }
  bool ok = true;
  do {
    std::wstring name = found.cStreamName;
    if (name.size() <= DataStreamTypeChars ||
        name.compare(name.size() - DataStreamTypeChars, DataStreamTypeChars, DataStreamType) != 0) {
      continue;  // not a data stream
    }
    name.resize(name.size() - DataStreamTypeChars);
    if (name.size() <= 1) continue;  // "::$DATA", the main data
    AlternateStream stream;
    stream.name.assign(name.begin(), name.end());
    if (!ReadWholeFile(path.wstring() + name, stream.data)) {
      error = SystemError("cannot read a stream");
      ok = false;
      break;
    }
    out.push_back(std::move(stream));
  } while (FindNextStreamW(find, &found));
  FindClose(find);
  return ok;
}

std::filesystem::path IdentityOf(const std::filesystem::path& path, std::error_code& ec) {
  const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) {
    ec = std::error_code(static_cast<int>(error), std::system_category());
    return {};
  }
  ec.clear();
  return std::filesystem::path(std::to_wstring(info.dwVolumeSerialNumber) + L":" +
                               std::to_wstring((static_cast<uint64_t>(info.nFileIndexHigh) << 32) |
                                               info.nFileIndexLow));
}

bool ListFolder(const std::filesystem::path& dir, std::vector<std::filesystem::path>& children,
                std::error_code& ec) {
  std::wstring mask = dir.wstring();
  if (!mask.empty() && mask.back() != L'\\' && mask.back() != L'/') mask += L'\\';
  mask += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(mask.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return false;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") children.push_back(dir / name);
  } while (FindNextFileW(find, &found));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    ec = std::error_code(static_cast<int>(error), std::system_category());
    return false;
  }
  ec.clear();
  return true;
}

#else

bool HasFileExtras() { return false; }

bool ListFolder(const std::filesystem::path& dir, std::vector<std::filesystem::path>& children,
                std::error_code& ec) {
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    children.push_back(it->path());
  }
  return !ec;
}

std::filesystem::path IdentityOf(const std::filesystem::path& path, std::error_code& ec) {
  return std::filesystem::canonical(path, ec);
}

bool ReadSecurityDescriptor(const std::filesystem::path&, std::vector<uint8_t>&,
                            std::string& error) {
  error = "security data exists only on Windows";
  return false;
}

bool ReadAlternateStreams(const std::filesystem::path&, std::vector<AlternateStream>&,
                          std::string& error) {
  error = "alternate streams exist only on Windows";
  return false;
}

#endif
