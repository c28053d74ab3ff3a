// The session's system services, Win32 back end. See session_os.h.
//
// The shell, OLE and registry calls come from shell32, ole32 and advapi32,
// which every Windows system has. Paths use "\"; programs are started through
// ShellExecuteExA, which is what a setup command asks for (a document opens
// with its program, an ".inf" installs with the verb "Install").
#include "session/session_os.h"

#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/file_system.h"
#include "platform/grow_buffer.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "session/access_rules.h"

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

namespace {
bool CreateElevatedTempFolder(const char* base, const char* prefix, char* folder, size_t size);
}  // namespace

bool CreateTempFolder(const char* base, const char* prefix, char* folder, size_t size) {
  if (IsPrivilegedRun()) return CreateElevatedTempFolder(base, prefix, folder, size);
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

namespace {
struct HeldChain;
bool StartCheckedChain(const LaunchRequest& request, HeldChain** held);
void EndCheckedChain(HeldChain* held);
ProcessHandle ShellLaunch(const LaunchRequest& request);
}  // namespace

ProcessHandle LaunchProgram(const LaunchRequest& request) {
  if (request.refusal != nullptr) request.refusal[0] = 0;
  HeldChain* held = nullptr;
  if (IsPrivilegedRun() && !StartCheckedChain(request, &held)) return NoProcess;
  const ProcessHandle process = ShellLaunch(request);
  EndCheckedChain(held);
  return process;
}

namespace {

ProcessHandle ShellLaunch(const LaunchRequest& request) {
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

}  // namespace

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


// ---- Elevated runs ----
//
// Run elevated (the -el restart, or a process whose token is elevated), the
// module starts a program only when no one but Administrators, SYSTEM,
// TrustedInstaller and the running user can change the program file or any
// folder on its way (access_rules.h), and no folder or file on the way is a
// reparse point (a symbolic link or junction). Each of them is opened
// without delete sharing and stays open until the program has started, so
// that nothing on the way can be renamed or replaced between the check and
// the start. The TempMode folder gets a random name and a protected
// security descriptor.

int privilegedRunOverride = -1;

namespace {

bool TokenIsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
      elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

}  // namespace

bool IsPrivilegedRun() {
  if (privilegedRunOverride >= 0) return privilegedRunOverride != 0;
  static int elevated = -1;
  if (elevated < 0) elevated = TokenIsElevated() ? 1 : 0;
  return sfxSession.elevated || elevated != 0;
}

namespace {

// The token's user, into `sid` (SECURITY_MAX_SID_SIZE bytes).
bool TokenUserSid(BYTE* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) != 0;
  if (ok) ok = CopySid(SECURITY_MAX_SID_SIZE, sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != 0;
  CloseHandle(token);
  return ok;
}

// Administrators, SYSTEM, TrustedInstaller or the running user.
bool IsTrustedSid(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return false;
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid)) {
    return true;
  }
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID installer = nullptr;
  if (AllocateAndInitializeSid(&nt, 6, 80, 956008885, 3418522649u, 1831038044, 1853292631,
                               2271478464u, 0, 0, &installer)) {
    const bool same = EqualSid(sid, installer) != 0;
    FreeSid(installer);
    if (same) return true;
  }
  BYTE user[SECURITY_MAX_SID_SIZE];
  return TokenUserSid(user) && EqualSid(sid, user) != 0;
}

// Reads the owner and DACL of the open object and weighs them.
bool HandleOthersCanChange(HANDLE handle, PathRole role) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return true;  // what cannot be read cannot be trusted
  }
  GrowBuffer<AccessEntryView> entries;
  if (dacl != nullptr) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACE_HEADER* header = nullptr;
      if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
      AccessEntryView entry;
      entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
      switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
          auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
          entry.allow = true;
          entry.mask = ace->Mask;
          entry.trustedSid = IsTrustedSid(&ace->SidStart);
          break;
        }
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
          entry.allow = false;
          break;
        default:
          // An allow entry of another layout: taken as granting everything
          // to someone else.
          entry.allow = header->AceType <= ACCESS_MAX_MS_V5_ACE_TYPE &&
                        header->AceType != SYSTEM_AUDIT_ACE_TYPE &&
                        header->AceType != SYSTEM_ALARM_ACE_TYPE;
          entry.mask = 0xFFFFFFFFu;
          break;
      }
      entries.Push(entry);
    }
  }
  const bool changeable =
      OthersCanChange(dacl != nullptr, IsTrustedSid(owner), entries.data, entries.size, role);
  LocalFree(descriptor);
  return changeable;
}

bool IsReparseHandle(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  return !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)) ||
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void SetReason(char* reason, const char* format, const char* name) {
  if (reason == nullptr) return;
  char text[FormatOutputChars];
  FormatString(text, format, name);
  StrCopyBounded(reason, text, LaunchRefusalBytes);
}

constexpr int MaxHeldHandles = 128;

}  // namespace

namespace {

// The handles of the folders on a program's way and of the program file.
struct HeldChain {
  HANDLE handles[MaxHeldHandles];
  int count = 0;
};

HeldChain heldChain;

// Where the path's first folder starts: after "C:\" or "\\server\share\";
// 0 for any other form.
size_t RootLength(const char* full) {
  if (IsDriveDiv(full[1]) && full[0] != 0 && IsPathDiv(full[2])) return 3;
  if (IsPathDiv(full[0]) && IsPathDiv(full[1]) && full[2] != '?' && full[2] != '.') {
    const char* server = StrChr(full + 2, '\\');
    const char* share = server != nullptr ? StrChr(server + 1, '\\') : nullptr;
    if (share != nullptr) return static_cast<size_t>(share + 1 - full);
  }
  return 0;
}

// Opens and checks every folder from the root down to `full` and the file
// itself, holding them in `held`. False with the reason otherwise.
bool OpenCheckedChain(const char* full, HeldChain* held, char* reason) {
  const size_t root = RootLength(full);
  if (root == 0) {
    SetReason(reason, "%s is no full path of a drive or share", full);
    return false;
  }
  // Where each name on the way ends: the root ("C:\"), each folder
  // (without its trailing separator), the file.
  const size_t length = StrLen(full);
  size_t ends[MaxHeldHandles];
  int count = 0;
  ends[count++] = root;
  for (size_t i = root; i < length && count < MaxHeldHandles - 1; ++i) {
    if (IsPathDiv(full[i]) && i > root && !IsPathDiv(full[i - 1])) ends[count++] = i;
  }
  ends[count++] = length;
  char prefix[PathBufferChars];
  for (int k = 0; k < count; ++k) {
    const size_t end = ends[k];
    if (end >= sizeof(prefix)) return false;
    MemCpy(prefix, full, end);
    prefix[end] = 0;
    const bool isFile = k == count - 1;
    const PathRole role = isFile ? PathRole::ProgramFile
                          : k == count - 2 ? PathRole::ProgramFolder
                                           : PathRole::Ancestor;
    // A link or junction is seen in the name's attributes (Wine shows a
    // Unix symbolic link only there) and in the opened object's tag.
    const DWORD attributes = GetFileAttributesA(prefix);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      SetReason(reason, "%s cannot be found", prefix);
      return false;
    }
    // The root is the drive or share itself (Wine's Z:\ is a link to "/").
    if (k > 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      SetReason(reason, "%s is a link or junction", prefix);
      return false;
    }
    if (held->count == MaxHeldHandles) {
      SetReason(reason, "%s lies too deep", full);
      return false;
    }
    // No delete sharing: while the handle is open, the folder or file
    // cannot be renamed, replaced or deleted; the file cannot be written.
    const HANDLE handle = CreateFileA(
        prefix, FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
        isFile ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      SetReason(reason, "%s cannot be opened to be checked", prefix);
      return false;
    }
    held->handles[held->count++] = handle;
    if (k > 0 && IsReparseHandle(handle)) {
      SetReason(reason, "%s is a link or junction", prefix);
      return false;
    }
    if (HandleOthersCanChange(handle, role)) {
      SetReason(reason,
                isFile ? "users other than administrators can change the file %s"
                       : "users other than administrators can change the folder %s",
                prefix);
      return false;
    }
  }
  return true;
}

void EndCheckedChain(HeldChain* held) {
  if (held == nullptr) return;
  for (int i = 0; i < held->count; ++i) CloseHandle(held->handles[i]);
  held->count = 0;
}

// Finds the program as the start will: the file as named (relative to the
// current folder, the destination), else, for a bare name, in the system
// folders and on PATH, never in the current folder. Its full path goes
// into `full`.
bool LocateProgram(const char* file, char* full, size_t size) {
  char* namePart = nullptr;
  const DWORD attributes = GetFileAttributesA(file);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const DWORD n = GetFullPathNameA(file, static_cast<DWORD>(size), full, &namePart);
    return n != 0 && n < size;
  }
  if (StrChr(file, '\\') != nullptr || StrChr(file, '/') != nullptr || StrChr(file, ':') != nullptr) {
    return false;
  }
  char search[3 * PathBufferChars];
  char system[PathBufferChars];
  char windows[PathBufferChars];
  char path[PathBufferChars];
  if (GetSystemDirectoryA(system, sizeof(system)) == 0) system[0] = 0;
  if (GetWindowsDirectoryA(windows, sizeof(windows)) == 0) windows[0] = 0;
  const DWORD pathLength = GetEnvironmentVariableA("PATH", path, sizeof(path));
  if (pathLength == 0 || pathLength >= sizeof(path)) path[0] = 0;
  FormatString(search, "%s;%s;%s", system, windows, path);
  const DWORD n = SearchPathA(search, file, ".exe", static_cast<DWORD>(size), full, &namePart);
  return n != 0 && n < size && RootLength(full) != 0;
}

bool StartCheckedChain(const LaunchRequest& request, HeldChain** held) {
  *held = nullptr;
  char full[PathBufferChars];
  if (!LocateProgram(request.file, full, sizeof(full))) {
    SetReason(request.refusal, "%s is not a file that can be checked", request.file);
    return false;
  }
  EndCheckedChain(&heldChain);
  if (!OpenCheckedChain(full, &heldChain, request.refusal)) {
    EndCheckedChain(&heldChain);
    return false;
  }
  *held = &heldChain;
  return true;
}

bool CreateElevatedTempFolder(const char* base, const char* prefix, char* folder, size_t size) {
  // A random name, and a protected descriptor: Administrators, SYSTEM and
  // this user, with nothing inherited from the temporary-files folder.
  if (size != 0) folder[0] = 0;
  BYTE user[SECURITY_MAX_SID_SIZE];
  char* userText = nullptr;
  if (!TokenUserSid(user) || !ConvertSidToStringSidA(user, &userText)) return false;
  char sddl[FormatOutputChars];
  FormatString(sddl, "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;%s)", userText);
  LocalFree(userText);
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          sddl, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
    return false;
  }
  bool made = false;
  char name[FormatOutputChars];
  for (int attempt = 0; attempt < 16 && !made; ++attempt) {
    uint8_t random[6];
    RandomBytes(random, sizeof(random));
    char hex[2 * sizeof(random) + 1];
    for (size_t i = 0; i < sizeof(random); ++i) {
      hex[2 * i] = "0123456789abcdef"[random[i] >> 4];
      hex[2 * i + 1] = "0123456789abcdef"[random[i] & 15];
    }
    hex[2 * sizeof(random)] = 0;
    FormatString(name, "%s%s%s", base, prefix, hex);
    if (StrLen(name) >= PathBufferChars) break;
    made = CreateDirectoryA(name, &attributes) != 0;
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  LocalFree(attributes.lpSecurityDescriptor);
  if (made) StrCopyBounded(folder, name, size);
  return made;
}

}  // namespace

namespace {

// The owner of the open object is Administrators, SYSTEM, TrustedInstaller
// or the running user.
bool OwnerIsTrusted(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool trusted = IsTrustedSid(owner);
  LocalFree(descriptor);
  return trusted;
}

HANDLE OpenForCheck(const char* name, bool followLink) {
  return CreateFileA(name, READ_CONTROL | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     nullptr);
}

// The folder CheckDestinationLink accepted a link to; checked false: none.
struct CheckedFolder {
  bool checked = false;
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
} checkedDestination;

}  // namespace

bool CheckDestinationLink(const char* path, char* reason) {
  checkedDestination = CheckedFolder();
  if (reason != nullptr) reason[0] = 0;
  if (!IsPrivilegedRun()) return true;
  char name[PathBufferChars];
  StrCopyBounded(name, path, sizeof(name));
  size_t length = StrLen(name);
  while (length > 3 && IsPathDiv(name[length - 1])) name[--length] = 0;
  const DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return true;
  }
  const HANDLE link = OpenForCheck(name, false);
  const bool linkTrusted = link != INVALID_HANDLE_VALUE && OwnerIsTrusted(link);
  if (link != INVALID_HANDLE_VALUE) CloseHandle(link);
  if (!linkTrusted) {
    SetReason(reason, "the destination %s is a link of another user", name);
    return false;
  }
  const HANDLE target = OpenForCheck(name, true);
  if (target == INVALID_HANDLE_VALUE) return true;  // a dangling link: creating fails later
  char final[PathBufferChars];
  const DWORD n = GetFinalPathNameByHandleA(target, final, sizeof(final), VOLUME_NAME_DOS);
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool known = GetFileInformationByHandle(target, &info) != 0;
  CloseHandle(target);
  if (n == 0 || n >= sizeof(final) || !known) {
    SetReason(reason, "the target of the destination link %s cannot be checked", name);
    return false;
  }
  // "\\?\C:\..." or "\\?\UNC\server\share\...": every folder from the
  // root to the target is checked by its owner.
  const char* shown = StrNCmp(final, "\\\\?\\", 4) == 0 ? final + 4 : final;
  const size_t finalLength = StrLen(final);
  size_t start = static_cast<size_t>(shown - final) + 3;
  if (StrNICmp(shown, "UNC\\", 4) == 0) {
    const char* server = StrChr(shown + 4, '\\');
    const char* share = server != nullptr ? StrChr(server + 1, '\\') : nullptr;
    start = share != nullptr ? static_cast<size_t>(share + 1 - final) : finalLength;
  }
  for (size_t end = start; end <= finalLength; ++end) {
    if (end != start && end < finalLength && !IsPathDiv(final[end])) continue;
    char prefix[PathBufferChars];
    MemCpy(prefix, final, end);
    prefix[end] = 0;
    const HANDLE folder = OpenForCheck(prefix, false);
    const bool trusted = folder != INVALID_HANDLE_VALUE && OwnerIsTrusted(folder);
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    if (!trusted) {
      SetReason(reason, "the destination is a link to %s, which belongs to another user",
                prefix + (shown - final));
      return false;
    }
  }
  checkedDestination.checked = true;
  checkedDestination.volume = info.dwVolumeSerialNumber;
  checkedDestination.indexHigh = info.nFileIndexHigh;
  checkedDestination.indexLow = info.nFileIndexLow;
  return true;
}

bool EnteredCheckedDestination() {
  if (!checkedDestination.checked) return true;
  const HANDLE current = OpenForCheck(".", true);
  if (current == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool same = GetFileInformationByHandle(current, &info) &&
                    info.dwVolumeSerialNumber == checkedDestination.volume &&
                    info.nFileIndexHigh == checkedDestination.indexHigh &&
                    info.nFileIndexLow == checkedDestination.indexLow;
  CloseHandle(current);
  return same;
}
