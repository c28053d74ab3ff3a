// The front end without a window. See windowless_ui.h.
#include "ui/win32/windowless_ui.h"

#include <windows.h>

#include "platform/str_format.h"
#include "platform/strings.h"

namespace {

constexpr size_t NoteBytes = 2048;

// "<question> <subject>: not asked, no window".
void NoteNotAsked(const char* question, const char* subject) {
  char note[NoteBytes];
  StrFormat(note, sizeof(note), "%s %s: not asked, no window",
            question, subject != nullptr ? subject : "");
  WriteStandardError(note);
}

}  // namespace

void WriteStandardError(const char* line) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  // Names from the archive and the script reach a terminal or a log, never
  // as control sequences: a control character other than line feed and tab
  // is written as "\xNN".
  char out[256];
  size_t at = 0;
  DWORD written = 0;
  for (const char* p = line;; ++p) {
    if (*p == 0 || at + 4 > sizeof(out)) {
      WriteFile(error, out, static_cast<DWORD>(at), &written, nullptr);
      at = 0;
      if (*p == 0) break;
    }
    const auto c = static_cast<unsigned char>(*p);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      out[at++] = '\\';
      out[at++] = 'x';
      out[at++] = static_cast<char>('0' + (c >> 4));  // control bytes: 0x00-0x1F, 0x7F
      out[at++] = static_cast<char>((c & 15) < 10 ? '0' + (c & 15) : 'A' + (c & 15) - 10);
    } else {
      out[at++] = static_cast<char>(c);
    }
  }
  WriteFile(error, "\r\n", 2, &written, nullptr);
}

int WindowlessUi::RunStartWindow(StartWindowEvents& windowEvents) {
  events = &windowEvents;
  ended = false;
  result = 0;
  installPending = false;
  closeOffered = false;
  windowEvents.OnCreate();
  while (!ended) {
    if (installPending || closeOffered) {
      // A posted Install, or Close after an Install with errors.
      installPending = false;
      windowEvents.OnInstall();
      continue;
    }
    // Nobody is there to press Install: the run ends as a Cancel would end
    // it; a Cancel outside an extraction always ends the window.
    windowEvents.OnCancel();
    if (!ended) EndStartWindow(0);
  }
  events = nullptr;
  return result;
}

void WindowlessUi::EndStartWindow(int windowResult) {
  ended = true;
  result = windowResult;
}

void WindowlessUi::PressInstall(bool synchronous) {
  if (synchronous && events != nullptr)
    events->OnInstall();
  else
    installPending = true;
}

void WindowlessUi::GetDestinationText(char* text, size_t size) {
  StrCopyBounded(text, destination, size);
}

void WindowlessUi::SetDestinationText(const char* text) {
  StrCopyBounded(destination, text, sizeof(destination));
}

void WindowlessUi::ShowErrorBox(const char* text, const char*) { WriteStandardError(text); }


bool WindowlessUi::QueryPassword(PasswordMode, const char* name, char* password, size_t size) {
  NoteNotAsked("Password for", name);
  if (size > 0) password[0] = 0;
  return false;
}

bool WindowlessUi::QueryNextVolume(char* volumeName, size_t) {
  NoteNotAsked("Next volume", volumeName);
  return false;
}

ReplaceChoice WindowlessUi::QueryReplace(const char* name, uint32_t, uint32_t) {
  NoteNotAsked("Replace", name);
  return ReplaceCancel;
}


void WindowlessUi::AppendLogLine(const char* text, bool isError) {
  if (isError) WriteStandardError(text);
}
