// Window utilities shared by the start window and the dialogs: the rich edit
// and common-controls libraries, taking one waiting message, path completion
// in the destination field, and the folder and file choosers.
//
// Only system libraries are loaded, and only by their full path in the system
// folder (the rich edit libraries) or through the manifest's side-by-side
// binding (common controls version 6), never from the module's own folder.
// comctl32 and shlwapi are not linked: the module imports only the system's
// core DLLs, and auto-completion is used only when the shell already brought
// shlwapi.dll into the process.
#pragma once

#include <windows.h>

#include <cstddef>

// The two rich edit libraries, each possibly absent.
struct UiModules {
  HMODULE richEdit1 = nullptr;  // riched32.dll: the "RichEdit" class
  HMODULE richEdit2 = nullptr;  // riched20.dll
};

constexpr size_t ChooserPathBytes = 1024;

void LoadUiModules(UiModules& modules);
void FreeUiModules(UiModules& modules);

// Takes and dispatches one waiting message of this thread, if any; returns at
// once when none is waiting. True when a message was dispatched.
bool PumpWindowMessage();

// File-system path completion for an edit field, or for the edit field inside
// a combo box. Does nothing before Windows 2000 or without shlwapi loaded.
void AddAutoComplete(HWND window);

// The folder browser. `path` holds ChooserPathBytes bytes. True when a folder
// was chosen (its path is in `path`).
bool ChooseFolderDialog(HWND owner, const char* title, char* path);

// The open or save file dialog. `path` (ChooserPathBytes bytes) holds the
// initial name and receives the choice. `filterName` (or null) is offered as
// a filter that matches only that name, before "All files".
bool ChooseFileDialog(HWND owner, const char* title, char* path, bool save,
                      const char* filterName);

// The filter list of ChooseFileDialog in `out` (`size` bytes): the name twice
// when given, then "All files" with "*", each NUL-terminated, and a final NUL.
// A name too long for the buffer is cut. Returns the bytes used.
size_t BuildFileFilter(char* out, size_t size, const char* filterName, const char* allFiles);
