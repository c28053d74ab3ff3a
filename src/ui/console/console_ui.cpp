// The console front end. See console_ui.h.
#include "ui/console/console_ui.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

void CopyCut(char* out, size_t size, const char* text) {
  if (size == 0) return;
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memmove(out, text, n);
  out[n] = 0;
}

// The first non-blank character of `line`, upper-cased (0 for a blank line).
char FirstLetter(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(*line)));
}

// Overwrites a buffer that held a secret; the volatile stores are not removed.
void WipeSecret(char* data, size_t size) {
  volatile char* p = data;
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace

void ConsoleUi::Show(ConsoleStream stream, const char* text, bool red) {
  io.Write(stream, text, red);
}

char ConsoleUi::AskLetter(const char* prompt, const char* letters) {
  char line[64];
  for (;;) {
    Show(ConsoleErr, prompt);
    if (!io.ReadLine(line, sizeof(line), true)) {
      Show(ConsoleErr, "\n");
      return 0;
    }
    const char letter = FirstLetter(line);
    if (letter != 0 && std::strchr(letters, letter) != nullptr) return letter;
  }
}

bool ConsoleUi::AskLine(const char* prompt, char* line, size_t size, bool echo) {
  Show(ConsoleErr, prompt);
  if (!io.ReadLine(line, size, echo)) {
    if (size > 0) line[0] = 0;
    Show(ConsoleErr, "\n");
    return false;
  }
  return true;
}

int ConsoleUi::RunStartWindow(StartWindowEvents& windowEvents) {
  events = &windowEvents;
  windowRunning = true;
  windowEnded = false;
  windowResult = 0;
  installPending = false;
  closeOffered = false;
  windowEvents.OnCreate();
  while (!windowEnded) {
    if (installPending) {
      installPending = false;
      windowEvents.OnInstall();
      continue;
    }
    char answer = 0;
    if (silentMode == 1) {
      // Nobody is asked: after an automatic Install the window waits only to
      // be closed.
      answer = closeOffered ? 'I' : 'C';
    } else if (closeOffered) {
      char line[64];
      answer = AskLine("Press Enter to close: ", line, sizeof(line), true) ? 'I' : 'C';
    } else {
      char prompt[TextBytes + 96];
      std::snprintf(prompt, sizeof(prompt),
                    "Destination: %s\nPress Enter to install or C to cancel: ", destination);
      char line[64];
      answer = AskLine(prompt, line, sizeof(line), true) ? FirstLetter(line) : 'C';
      if (answer != 'C') answer = 'I';
    }
    if (answer == 'C') {
      windowEvents.OnCancel();
      // A Cancel outside an extraction always ends the window; make sure a run
      // fed by a closed input cannot loop.
      if (!windowEnded) EndStartWindow(0);
    } else {
      windowEvents.OnInstall();
    }
  }
  windowRunning = false;
  events = nullptr;
  return windowResult;
}

void ConsoleUi::EndStartWindow(int result) {
  windowEnded = true;
  windowResult = result;
}

void ConsoleUi::PressInstall(bool synchronous) {
  if (synchronous && events != nullptr)
    events->OnInstall();
  else
    installPending = true;
}

void ConsoleUi::SetStartWindowTitle(const char* text) { CopyCut(title, sizeof(title), text); }

void ConsoleUi::GetDestinationText(char* text, size_t size) { CopyCut(text, size, destination); }

void ConsoleUi::SetDestinationText(const char* text) {
  CopyCut(destination, sizeof(destination), text);
}

void ConsoleUi::EnableControl(int id, bool enable) {
  if (id == ControlDestination) destinationEnabled = enable;
  if (id == ControlBrowse) browseEnabled = enable;
  if (id == ControlInstall) installEnabled = enable;
}

bool ConsoleUi::ControlEnabled(int id) const {
  if (id == ControlDestination) return destinationEnabled;
  if (id == ControlBrowse) return browseEnabled;
  if (id == ControlInstall) return installEnabled;
  return true;
}

void ConsoleUi::SetInstallButtonText(const char* text) {
  CopyCut(installText, sizeof(installText), text);
  closeOffered = true;
}

void ConsoleUi::ShowHtmlText(HtmlViewerId, const char* html) {
  if (silentMode == 1) return;
  Show(ConsoleOut, html);
  Show(ConsoleOut, "\n");
}

void ConsoleUi::ShowErrorBox(const char* text, const char* caption) {
  char line[2 * TextBytes + 8];
  std::snprintf(line, sizeof(line), "%s: %s\n", caption, text);
  Show(ConsoleErr, line, true);
}

bool ConsoleUi::AskYesNo(const char* question, const char* caption) {
  char prompt[2 * TextBytes + 32];
  std::snprintf(prompt, sizeof(prompt), "%s\n%s [Y/N]: ", caption, question);
  return AskLetter(prompt, "YN") == 'Y';
}

bool ConsoleUi::AskWriteRetry(const char* text, const char* caption) {
  char prompt[2 * TextBytes + 48];
  std::snprintf(prompt, sizeof(prompt), "%s: %s\n[R]etry or [C]ancel: ", caption, text);
  return AskLetter(prompt, "RC") == 'R';
}

bool ConsoleUi::ChooseFolder(const char* titleText, char* path, size_t size) {
  char prompt[TextBytes + 8];
  std::snprintf(prompt, sizeof(prompt), "%s: ", titleText);
  char line[TextBytes];
  if (!AskLine(prompt, line, sizeof(line), true) || line[0] == 0) return false;
  CopyCut(path, size, line);
  return true;
}

bool ConsoleUi::ChooseFile(const char* titleText, char* path, size_t size, bool,
                           const char*) {
  return ChooseFolder(titleText, path, size);
}

bool ConsoleUi::QueryPassword(PasswordMode, const char* name, char* password, size_t size) {
  char prompt[TextBytes + 64];
  std::snprintf(prompt, sizeof(prompt), "Enter password for the encrypted file:\n%s\nPassword: ",
                name != nullptr ? name : "");
  char line[TextBytes];
  const bool ok = AskLine(prompt, line, sizeof(line), false);
  CopyCut(password, size, ok ? line : "");
  WipeSecret(line, sizeof(line));
  return ok;
}

bool ConsoleUi::QueryNextVolume(char* volumeName, size_t size) {
  char prompt[TextBytes + 160];
  std::snprintf(prompt, sizeof(prompt),
                "You need to have the following volume to continue extraction:\n%s\n"
                "Press Enter to try again, type another name, or end the input to cancel: ",
                volumeName);
  char line[TextBytes];
  if (!AskLine(prompt, line, sizeof(line), true)) return false;
  if (line[0] != 0) CopyCut(volumeName, size, line);
  return true;
}

ReplaceChoice ConsoleUi::QueryReplace(const char* name, uint32_t newSize, uint32_t) {
  char prompt[TextBytes + 200];
  std::snprintf(prompt, sizeof(prompt),
                "The following file already exists\n%s\n"
                "Would you like to replace the existing file with this one (%lu bytes) ?\n"
                "[Y]es, [N]o, [A] yes to all, [E] no to all, [R]ename, [C]ancel: ",
                name, static_cast<unsigned long>(newSize));
  switch (AskLetter(prompt, "YNAERC")) {
    case 'Y': return ReplaceYes;
    case 'N': return ReplaceNo;
    case 'A': return ReplaceYesToAll;
    case 'E': return ReplaceNoToAll;
    case 'R': return ReplaceRename;
    default: return ReplaceCancel;  // 'C' and the end of input
  }
}

bool ConsoleUi::QueryRename(char* name, size_t size) {
  char prompt[TextBytes + 64];
  std::snprintf(prompt, sizeof(prompt), "Rename file\n%s\nto (Enter keeps it): ", name);
  char line[TextBytes];
  if (!AskLine(prompt, line, sizeof(line), true)) return false;
  if (line[0] != 0) CopyCut(name, size, line);
  return true;
}

bool ConsoleUi::QueryLicense(const char* caption, const char* licenseHtml) {
  char heading[TextBytes + 2];
  std::snprintf(heading, sizeof(heading), "%s\n",
                caption != nullptr && caption[0] != 0 ? caption : "License");
  Show(ConsoleOut, heading);
  Show(ConsoleOut, licenseHtml != nullptr ? licenseHtml : "");
  Show(ConsoleOut, "\n");
  return AskLetter("[A]ccept or [D]ecline: ", "AD") == 'A';
}

void ConsoleUi::AppendLogLine(const char* text, bool isError) {
  if (isError) {
    Show(ConsoleErr, text, true);
    Show(ConsoleErr, "\n");
    return;
  }
  if (silentMode == 1) return;
  Show(ConsoleOut, text);
  Show(ConsoleOut, "\n");
}
