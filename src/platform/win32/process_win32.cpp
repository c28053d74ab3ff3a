// Process facilities, Win32 back end. See process.h.
#include "platform/process.h"

#include <windows.h>

#include <cstring>

// When the export exists, later library loads search only System32 by default; otherwise the usual
// search order stays.
void RestrictDllSearch() {
  // SetDefaultDllDirectories exists from Windows 8 (and 7 with KB2533623);
  // found at run time so that older systems still start.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  const auto setDirectories = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  constexpr DWORD SearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
  if (setDirectories != nullptr) setDirectories(SearchSystem32);
}

bool GetModulePath(char* path, size_t size) {
  if (size == 0) return false;
  const DWORD n = GetModuleFileNameA(nullptr, path, static_cast<DWORD>(size));
  if (n == 0) {
    path[0] = 0;
    return false;
  }
  // A name cut to the buffer may lack its terminator, so the last byte is forced to 0; a cut path
  // still returns true.
  path[size - 1] = 0;
  return true;
}

bool SetEnvironmentValue(const char* name, const char* value) {
  return SetEnvironmentVariableA(name, value) != 0;
}

bool GetEnvironmentValue(const char* name, char* value, size_t size) {
  if (size == 0) return false;
  const DWORD n = GetEnvironmentVariableA(name, value, static_cast<DWORD>(size));
  // A too-long value returns the size it needs, so n >= size means it did not fit (size 8, 10
  // characters: n is 11); an empty value also gives 0 and counts as missing.
  if (n == 0 || n >= size) {
    value[0] = 0;
    return false;
  }
  return true;
}

int GetLastSystemError() { return static_cast<int>(GetLastError()); }

void SetLastSystemError(int error) { SetLastError(static_cast<DWORD>(error)); }

const bool CommandLineIsWordVector = false;

bool GetCommandLineText(int, char**, char* line, size_t size) {
  if (size == 0) return false;
  const char* text = GetCommandLineA();
  if (text == nullptr) {
    line[0] = 0;
    return false;
  }
  size_t length = std::strlen(text);
  // The line, program name included, is cut to size - 1 bytes; a cut line still returns true.
  if (length >= size) length = size - 1;
  std::memcpy(line, text, length);
  line[length] = 0;
  return true;
}
