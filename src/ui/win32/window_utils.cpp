// Window utilities. See window_utils.h.
#include "ui/win32/window_utils.h"

#include <cderr.h>
#include <commdlg.h>
#include <shlobj.h>

#include <cstring>

#include "platform/file_handle.h"
#include "ui/message_table.h"

namespace {

constexpr int MessageAllFiles = 133;
constexpr DWORD AutoCompleteFileSystemOnly = 0x00000001;  // SHACF_FILESYS_ONLY
constexpr size_t FilterBytes = 512;
constexpr int ClassNameChars = 80;
// InitCommonControlsEx with every class group from ICC_LISTVIEW_CLASSES to
// ICC_COOL_CLASSES.
constexpr DWORD CommonControlClasses = 0x7FF;

using AutoCompleteFunction = HRESULT(WINAPI*)(HWND, DWORD);
using InitCommonControlsFunction = void(WINAPI*)();
struct CommonControlsRecord {
  DWORD size;
  DWORD classes;
};
using InitCommonControlsExFunction = BOOL(WINAPI*)(const CommonControlsRecord*);

// Found once, then kept for later calls.
AutoCompleteFunction autoComplete = nullptr;

// Loads a library from the system folder by its full path.
HMODULE LoadSystemLibrary(const char* name) {
  char path[MAX_PATH + 32];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  if (path[length - 1] != '\\') std::strcat(path, "\\");
  std::strcat(path, name);
  return LoadLibraryA(path);
}

}  // namespace

void LoadUiModules(UiModules& modules) {
  modules.richEdit1 = LoadSystemLibrary("riched32.dll");
  modules.richEdit2 = LoadSystemLibrary("riched20.dll");
  // Common controls are not imported (the module links only the core system
  // DLLs). With the manifest the loader binds COMCTL32.DLL to version 6 from
  // the side-by-side store; the DLL search itself is limited to the system
  // folder at start-up.
  HMODULE comctl = LoadLibraryA("COMCTL32.DLL");
  if (comctl == nullptr) return;
  if (auto init = reinterpret_cast<InitCommonControlsFunction>(
          reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControls"))))
    init();
  if (auto initEx = reinterpret_cast<InitCommonControlsExFunction>(
          reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")))) {
    const CommonControlsRecord record = {sizeof(record), CommonControlClasses};
    initEx(&record);
  }
  // The classes stay registered while the process holds its own reference
  // (a dialog with a progress bar needs them); the loader keeps the library
  // loaded for the controls created from it.
}

void FreeUiModules(UiModules& modules) {
  if (modules.richEdit1 != nullptr) FreeLibrary(modules.richEdit1);
  if (modules.richEdit2 != nullptr) FreeLibrary(modules.richEdit2);
  modules = UiModules{};
}

bool PumpWindowMessage() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) return false;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  TranslateMessage(&message);
  DispatchMessageA(&message);
  return true;
}

void AddAutoComplete(HWND window) {
  if (WinNtVersion() < 5 || window == nullptr) return;
  if (autoComplete == nullptr) {
    // Only when the library is already in the process: it is not loaded for
    // this purpose.
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (shlwapi == nullptr) return;
    autoComplete = reinterpret_cast<AutoCompleteFunction>(
        reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
    if (autoComplete == nullptr) return;
  }
  char className[ClassNameChars + 1] = {};
  GetClassNameA(window, className, ClassNameChars);
  HWND edit = window;
  if (lstrcmpiA(className, "EDIT") != 0) {
    edit = FindWindowExA(window, nullptr, "EDIT", nullptr);
    if (edit == nullptr) return;
  }
  autoComplete(edit, AutoCompleteFileSystemOnly);
}

bool ChooseFolderDialog(HWND owner, const char* title, char* path) {
  IMalloc* shellMalloc = nullptr;
  if (FAILED(SHGetMalloc(&shellMalloc)) || shellMalloc == nullptr) return false;
  char displayName[MAX_PATH] = {};
  BROWSEINFOA info = {};
  info.hwndOwner = owner;
  info.pidlRoot = nullptr;
  info.pszDisplayName = displayName;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
  bool ok = false;
  if (chosen != nullptr) {
    // SHGetPathFromIDListA writes at most MAX_PATH bytes, well inside the
    // caller's ChooserPathBytes.
    static_assert(MAX_PATH <= ChooserPathBytes);
    ok = SHGetPathFromIDListA(chosen, path) != FALSE;
    shellMalloc->Free(chosen);
  }
  shellMalloc->Release();
  return ok;
}

size_t BuildFileFilter(char* out, size_t size, const char* filterName, const char* allFiles) {
  // Fixed part: allFiles NUL "*" NUL NUL.
  const size_t allLength = std::strlen(allFiles);
  const size_t fixedBytes = allLength + 1 + 2 + 1;
  if (size < fixedBytes) {
    if (size >= 2) out[0] = out[1] = 0;
    return size >= 2 ? 2 : 0;
  }
  size_t used = 0;
  if (filterName != nullptr && *filterName != 0) {
    size_t nameLength = std::strlen(filterName);
    // The name stands twice, each followed by a NUL.
    const size_t room = (size - fixedBytes) / 2;
    if (room == 0) {
      nameLength = 0;
    } else if (nameLength > room - 1) {
      nameLength = room - 1;
    }
    if (nameLength > 0) {
      for (int copy = 0; copy < 2; ++copy) {
        std::memcpy(out + used, filterName, nameLength);
        used += nameLength;
        out[used++] = 0;
      }
    }
  }
  std::memcpy(out + used, allFiles, allLength);
  used += allLength;
  out[used++] = 0;
  out[used++] = '*';
  out[used++] = 0;
  out[used++] = 0;
  return used;
}

bool ChooseFileDialog(HWND owner, const char* title, char* path, bool save,
                      const char* filterName) {
  char filter[FilterBytes];
  BuildFileFilter(filter, sizeof(filter), filterName, LoadMessage(MessageAllFiles));

  char currentFolder[MAX_PATH] = {};
  const char* namePart = path;
  for (const char* p = path; *p != 0; p = CharNextA(p))
    if (*p == '\\' || *p == '/' || *p == ':') namePart = p + 1;

  // The first, 76-byte form of the record, which every system accepts.
  OPENFILENAMEA record = {};
  record.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  record.hwndOwner = owner;
  record.hInstance = GetModuleHandleA(nullptr);
  record.lpstrFilter = filter;
  record.lpstrFile = path;
  record.nMaxFile = ChooserPathBytes;
  record.lpstrTitle = title;
  if (namePart == path && GetCurrentDirectoryA(MAX_PATH, currentFolder) != 0)
    record.lpstrInitialDir = currentFolder;
  record.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;

  BOOL chosen = save ? GetSaveFileNameA(&record) : GetOpenFileNameA(&record);
  if (!chosen && CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
    // The initial name was not acceptable to the dialog: once more, empty.
    path[0] = 0;
    chosen = save ? GetSaveFileNameA(&record) : GetOpenFileNameA(&record);
  }
  return chosen != FALSE;
}
