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

constexpr char RememberedKey[] = "Software\\kelsfx";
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

// Only the POSIX back end reads settings from the account's home folder.
bool (*accountHomeFolder)(char* path, size_t size) = nullptr;

bool CreateTempFolder(const char* base, const char* prefix, char* folder, size_t size) {
  // The first free "<prefix><N>"; a name that exists is passed over.
  constexpr int Attempts = 100000;
  if (size != 0) folder[0] = 0;
  char name[FormatOutputChars];
  for (int n = 0; n < Attempts; ++n) {
    FormatString(name, "%s%s%d", base, prefix, n);
    if (StrLen(name) >= PathBufferChars) return false;
    if (CreatePrivateFolder(name)) {
      StrCopyBounded(folder, name, size);
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool EnterTempFolder(const char* folder) { return SetCurrentFolder(folder); }
bool IsTempFolderIntact(const char*) { return true; }
void CloseTempFolder() {}

bool IsLinkEntry(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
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

ShortcutResult CreateShortcut(const char* target, const char* shortcutPath,
                              const char* description, const char* arguments,
                              const char* iconFile) {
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
  return saved ? ShortcutSaved : ShortcutFailed;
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

namespace {
int lastWaitedExitCode = -1;
}  // namespace

void WaitForProcessEnd(ProcessHandle process) {
  const HANDLE handle = reinterpret_cast<HANDLE>(process);
  // The thread's pending messages are taken off the queue (not dispatched)
  // between looks, so that no window of the module hangs the system's
  // broadcasts while it waits.
  while (WaitForSingleObject(handle, 10) == WAIT_TIMEOUT) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  }
  DWORD code = 0;
  lastWaitedExitCode = GetExitCodeProcess(handle, &code) ? static_cast<int>(code) : -1;
}

int LastWaitedExitCode() { return lastWaitedExitCode; }

void CloseProcess(ProcessHandle process) {
  if (process != NoProcess) CloseHandle(reinterpret_cast<HANDLE>(process));
}

void SleepMilliseconds(uint32_t ms) { Sleep(ms); }

ProcessHandle StartElevated(const char* moduleFile, const char* parameters) {
  SHELLEXECUTEINFOA info;
  ZeroMemory(&info, sizeof(info));
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = "runas";
  info.lpFile = moduleFile;
  info.lpParameters = parameters;
  info.lpDirectory = ".";
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info) || info.hProcess == nullptr) return NoProcess;
  return reinterpret_cast<ProcessHandle>(info.hProcess);
}

uint32_t ProcessIdOf(ProcessHandle process) {
  return process == NoProcess ? 0 : GetProcessId(reinterpret_cast<HANDLE>(process));
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

namespace {

constexpr char PipePrefix[] = "\\\\.\\pipe\\";
constexpr char ChannelPrefix[] = "kelsfx-";
constexpr int ChannelRandomBytes = 16;
constexpr DWORD RejectRemoteClients = 0x00000008;  // PIPE_REJECT_REMOTE_CLIENTS

// Fills `out` with bytes from the system's random source (RtlGenRandom, looked
// up at run time), else from clocks and ids mixed.
void RandomBytes(uint8_t* out, int count) {
  using GenRandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);
  const HMODULE advapi = LoadLibraryA("advapi32.dll");
  const auto genRandom = advapi != nullptr
                             ? reinterpret_cast<GenRandomFn>(reinterpret_cast<void*>(
                                   GetProcAddress(advapi, "SystemFunction036")))
                             : nullptr;
  if (genRandom != nullptr && genRandom(out, static_cast<ULONG>(count))) return;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint64_t mix = static_cast<uint64_t>(counter.QuadPart) ^ (uint64_t{GetCurrentProcessId()} << 32) ^
                 GetTickCount();
  for (int i = 0; i < count; ++i) {
    mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    out[i] = static_cast<uint8_t>(mix >> 56);
  }
}

bool IsChannelName(const char* name) {
  const size_t prefixLength = sizeof(ChannelPrefix) - 1;
  if (StrNCmp(name, ChannelPrefix, prefixLength) != 0) return false;
  const char* hex = name + prefixLength;
  if (StrLen(hex) != 2 * ChannelRandomBytes) return false;
  for (; *hex != 0; ++hex) {
    if (!((*hex >= '0' && *hex <= '9') || (*hex >= 'a' && *hex <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool OpenPasswordChannel(PasswordChannel* channel) {
  uint8_t random[ChannelRandomBytes];
  RandomBytes(random, ChannelRandomBytes);
  StrCopyBounded(channel->name, ChannelPrefix, sizeof(channel->name));
  char* out = channel->name + StrLen(channel->name);
  for (int i = 0; i < ChannelRandomBytes; ++i) {
    *out++ = "0123456789abcdef"[random[i] >> 4];
    *out++ = "0123456789abcdef"[random[i] & 15];
  }
  *out = 0;
  char pipeName[sizeof(PipePrefix) + PasswordChannelNameBytes];
  StrCopyBounded(pipeName, PipePrefix, sizeof(pipeName));
  StrCat(pipeName, channel->name);

  // One instance only, and the first one: nobody can have opened this name
  // before, and nobody can open a second instance beside it.
  const HANDLE pipe = CreateNamedPipeA(
      pipeName, PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_WAIT | RejectRemoteClients, 1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    CloseHandle(pipe);
    return false;
  }
  channel->pipe = reinterpret_cast<intptr_t>(pipe);
  channel->event = reinterpret_cast<intptr_t>(event);
  return true;
}

bool SendPassword(PasswordChannel* channel, uint32_t clientProcessId, const char* password,
                  uint32_t timeoutMs) {
  const HANDLE pipe = reinterpret_cast<HANDLE>(channel->pipe);
  const HANDLE event = reinterpret_cast<HANDLE>(channel->event);
  if (pipe == INVALID_HANDLE_VALUE || event == nullptr) return false;

  OVERLAPPED overlapped;
  ZeroMemory(&overlapped, sizeof(overlapped));
  overlapped.hEvent = event;
  ResetEvent(event);
  if (!ConnectNamedPipe(pipe, &overlapped)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      DWORD ignored = 0;
      if (WaitForSingleObject(event, timeoutMs) != WAIT_OBJECT_0 ||
          !GetOverlappedResult(pipe, &overlapped, &ignored, FALSE)) {
        CancelIo(pipe);
        return false;
      }
    } else if (error != ERROR_PIPE_CONNECTED) {
      return false;
    }
  }
  ULONG client = 0;
  if (!GetNamedPipeClientProcessId(pipe, &client) || client != clientProcessId) return false;

  ZeroMemory(&overlapped, sizeof(overlapped));
  overlapped.hEvent = event;
  ResetEvent(event);
  const DWORD length = static_cast<DWORD>(StrLen(password));
  DWORD written = 0;
  if (!WriteFile(pipe, password, length, &written, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING ||
        WaitForSingleObject(event, timeoutMs) != WAIT_OBJECT_0 ||
        !GetOverlappedResult(pipe, &overlapped, &written, FALSE)) {
      CancelIo(pipe);
      return false;
    }
  }
  return written == length;
}

void ClosePasswordChannel(PasswordChannel* channel) {
  if (channel->pipe != -1) CloseHandle(reinterpret_cast<HANDLE>(channel->pipe));
  if (channel->event != 0) CloseHandle(reinterpret_cast<HANDLE>(channel->event));
  channel->pipe = -1;
  channel->event = 0;
}

intptr_t ConnectPasswordChannel(const char* name) {
  if (!IsChannelName(name)) return -1;
  char pipeName[sizeof(PipePrefix) + PasswordChannelNameBytes];
  StrCopyBounded(pipeName, PipePrefix, sizeof(pipeName));
  StrCat(pipeName, name);
  // Identification only: the module that serves the pipe cannot act as this
  // elevated process.
  const HANDLE pipe = CreateFileA(pipeName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  return pipe == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(pipe);
}

bool ReadPasswordChannel(intptr_t connection, char* password, size_t size) {
  if (size == 0) return false;
  password[0] = 0;
  const HANDLE pipe = reinterpret_cast<HANDLE>(connection);
  size_t length = 0;
  for (;;) {
    DWORD got = 0;
    if (length + 1 >= size) break;
    if (!ReadFile(pipe, password + length, static_cast<DWORD>(size - 1 - length), &got, nullptr) ||
        got == 0) {
      break;
    }
    length += got;
  }
  password[length] = 0;
  CloseHandle(pipe);
  return length > 0;
}
