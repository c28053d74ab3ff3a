// The session's system services, Win32 back end. See session_os.h.
//
// The shell, OLE and registry calls come from shell32, ole32 and advapi32,
// which every Windows system has. Paths use "\"; programs are started through
// ShellExecuteExA, which is what a setup command asks for (a document opens
// with its program, an ".inf" installs with the verb "Install").
#include "session/session_os.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/strings.h"

// winuser.h defines these as macros; the platform's functions carry the names.
#undef OemToAnsi
#undef AnsiToOem

const char SystemPathDiv = '\\';
const char* const ShortcutExtension = "lnk";
const bool SlashStartsSwitch = true;

namespace {

constexpr char RememberedKey[] = "Software\\Tessel SFX";
constexpr char CurrentVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
// A shortcut's path is handed to IPersistFile::Save in at most this many units.
constexpr int ShortcutPathUnits = 260;

}  // namespace

bool GetCurrentFolder(char* path, size_t size) {
  if (size == 0) return false;
  const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), path);
  if (n == 0 || n >= size) {
    path[0] = 0;
    return false;
  }
  return true;
}

bool SetCurrentFolder(const char* path) { return SetCurrentDirectoryA(path) != 0; }

bool GetTempFolder(char* path, size_t size) {
  if (size < 2) return false;
  const DWORD n = GetTempPathA(static_cast<DWORD>(size - 1), path);
  if (n == 0 || n >= size - 1) {
    path[0] = 0;
    return false;
  }
  if (!IsPathDiv(*PointToLastChar(path))) StrCat(path, "\\");
  return true;
}

bool CreatePrivateFolder(const char* path) {
  // CreateDirectory fails with ERROR_ALREADY_EXISTS on any existing name; the
  // folder inherits the user's temporary folder's protection.
  return CreateDirectoryA(path, nullptr) != 0;
}

bool RemoveEmptyFolder(const char* path) { return RemoveDirectoryA(path) != 0; }

bool CreateFolderPath(const char* path) {
  char folder[PathBufferChars];
  SlashToBackslash(const_cast<char*>(path), folder, sizeof(folder));
  CreatePath(folder, nullptr, false);
  return IsDirAttr(GetFileAttr(folder, nullptr));
}

bool MoveEntry(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

bool DeleteAtRestart(const char* path) {
  return MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

void ExpandEnvironment(const char* src, char* dst, size_t size) {
  if (size == 0) return;
  dst[0] = 0;
  const DWORD needed = ExpandEnvironmentStringsA(src, nullptr, 0);
  if (needed == 0) {
    StrCopyBounded(dst, src, size);
    return;
  }
  char* const expanded = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, needed + 1));
  if (expanded == nullptr) {
    StrCopyBounded(dst, src, size);
    return;
  }
  const DWORD n = ExpandEnvironmentStringsA(src, expanded, needed + 1);
  StrCopyBounded(dst, (n == 0 || n > needed + 1) ? src : expanded, size);
  HeapFree(GetProcessHeap(), 0, expanded);
}

bool GetProgramFilesFolder(char* path, size_t size) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CurrentVersionKey, 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>(size);
  const LONG result = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type,
                                       reinterpret_cast<BYTE*>(path), &bytes);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) {
    path[0] = 0;
    return false;
  }
  path[bytes < size ? bytes : size - 1] = 0;
  return path[0] != 0;
}

bool ReadRememberedDestination(const char* name, char* path, size_t size) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, RememberedKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  char value[PathBufferChars];
  DWORD type = 0;
  DWORD bytes = sizeof(value);
  const LONG result =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return false;
  value[bytes < sizeof(value) ? bytes : sizeof(value) - 1] = 0;
  StrCopyBounded(path, value, size);
  return true;
}

bool WriteRememberedDestination(const char* name, const char* path) {
  HKEY key;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, RememberedKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      &disposition) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                     static_cast<DWORD>(StrLen(path) + 1));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

void SpecialFolderPath(char* path, int folderId) {
  path[0] = 0;
  LPITEMIDLIST items = nullptr;
  if (SHGetSpecialFolderLocation(nullptr, folderId, &items) != S_OK || items == nullptr) return;
  char folder[MAX_PATH];
  if (SHGetPathFromIDListA(items, folder)) StrCopyBounded(path, folder, PathBufferChars);
  CoTaskMemFree(items);
}

bool CreateShortcut(const char* target, const char* shortcutPath, const char* description,
                    const char* arguments, const char* iconFile) {
  const HRESULT initialized = CoInitialize(nullptr);
  bool saved = false;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(target);
    if (description != nullptr) link->SetDescription(description);
    if (iconFile != nullptr) link->SetIconLocation(iconFile, 0);
    if (arguments != nullptr) link->SetArguments(arguments);
    // The working folder is the target's folder; a root keeps its backslash.
    char folder[PathBufferChars];
    StrCopyBounded(folder, target, sizeof(folder));
    RemoveNameFromPath(folder);
    if (folder[0] != 0) {
      if (folder[1] == ':' && folder[2] == 0) StrCat(folder, "\\");
      link->SetWorkingDirectory(folder);
    }
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      WCHAR wide[ShortcutPathUnits];
      if (MultiByteToWideChar(CP_ACP, 0, shortcutPath, -1, wide, ShortcutPathUnits) != 0) {
        saved = SUCCEEDED(file->Save(wide, TRUE));
      }
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(initialized)) CoUninitialize();
  return saved;
}

void NotifyFolderChanged(const char* folder) {
  if (folder[0] != 0) SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr);
}

ProcessHandle LaunchProgram(const LaunchRequest& request) {
  SHELLEXECUTEINFOA info;
  ZeroMemory(&info, sizeof(info));
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT;
  if (!request.showErrors) info.fMask |= SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = request.verb;
  info.lpFile = request.file;
  info.lpParameters = request.parameters != nullptr && request.parameters[0] != 0
                          ? request.parameters
                          : nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info) || info.hProcess == nullptr) return NoProcess;
  return reinterpret_cast<ProcessHandle>(info.hProcess);
}

void WaitForInputIdle(ProcessHandle process, uint32_t timeoutMs) {
  if (process != NoProcess) ::WaitForInputIdle(reinterpret_cast<HANDLE>(process), timeoutMs);
}

void WaitForProcessEnd(ProcessHandle process) {
  const HANDLE handle = reinterpret_cast<HANDLE>(process);
  // The thread's pending messages are taken off the queue (not dispatched)
  // between looks, so that no window of the module hangs the system's
  // broadcasts while it waits.
  while (WaitForSingleObject(handle, 10) == WAIT_TIMEOUT) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  }
}

void CloseProcess(ProcessHandle process) {
  if (process != NoProcess) CloseHandle(reinterpret_cast<HANDLE>(process));
}

void SleepMilliseconds(uint32_t ms) { Sleep(ms); }
