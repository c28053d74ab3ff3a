// The folders of an installation; see created_folders.h.
#include "session/created_folders.h"

#include "platform/file_system.h"
#include "platform/folder_hold.h"
#include "platform/grow_buffer.h"
#include "platform/strings.h"
#include "session/session_os.h"

namespace {

// The full paths, one after the other, each with its terminating zero.
GrowBuffer<char> noted;

void NoteFolder(const char* name, const WideChar* wideName) {
  char path[PathBufferChars];
  if (wideName != nullptr && wideName[0] != 0) {
    if (!WideToChar(wideName, path, sizeof(path))) return;
  } else {
    StrCopyBounded(path, name, sizeof(path));
  }
  ConvertToFullPath(path, path);
  const int32_t length = static_cast<int32_t>(StrLen(path)) + 1;
  const int32_t at = noted.size;
  noted.Add(length);
  MemCpy(noted.data + at, path, static_cast<size_t>(length));
}

}  // namespace

void StartNotingFolders() { folderCreatedHook = NoteFolder; }

void StopNotingFolders() { folderCreatedHook = nullptr; }

void ForgetNotedFolders() { noted.Reset(); }

void RemoveEmptyNotedFolders() {
  StopNotingFolders();
  if (noted.size == 0) return;
  // A fatal error may have ended the run while the folders being written into
  // were held open (an elevated run on Windows): they are let go first, or
  // they could not be removed.
  HoldFoldersWhileWriting(false);
  char temp[PathBufferChars];
  if (GetTempFolder(temp, sizeof(temp))) SetCurrentFolder(temp);
  // Folders were created parent first, so the list read backwards removes a
  // folder's subfolders before the folder.
  int32_t end = noted.size - 1;  // the terminator of the last path
  while (end > 0) {
    int32_t start = end - 1;
    while (start > 0 && noted.data[start - 1] != 0) --start;
    RemoveEmptyFolder(noted.data + start);
    end = start - 1;
  }
  noted.Reset();
}
