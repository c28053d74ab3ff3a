// The GUI module's front end for a silent run (silent mode 1) whose start
// window cannot be created: no window station, no display. The run is the
// one the hidden start window would carry out; nothing is shown and nobody
// can answer.
//
// Error lines of the log and the closing box go to standard error, where the
// process has one (a GUI program has one when it was started with its
// streams redirected or inherited); normal log lines are dropped, as in any
// silent run. A question is not asked: it is noted on standard error and
// answered as a Cancel (No for a yes/no question, give up for a next volume,
// Decline for a license), the answers a console run gives at the end of its
// input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/user_interface.h"

// Writes `line` and a line end to standard error when the process has it,
// each control character other than line feed and tab as "\xNN".
void WriteStandardError(const char* line);

class WindowlessUi final : public UserInterface {
 public:
  int RunStartWindow(StartWindowEvents& events) override;
  void EndStartWindow(int result) override;
  void ShowStartWindow() override {}
  void PressInstall(bool synchronous) override;
  void SetStartWindowTitle(const char*) override {}
  void GetDestinationText(char* text, size_t size) override;
  void SetDestinationText(const char* text) override;
  void EnableControl(int, bool) override {}
  // After an Install with errors the button reads "Close": the run waits
  // only to be closed.
  void SetInstallButtonText(const char*) override { closeOffered = true; }
  void ShowHtmlText(HtmlViewerId, const char*) override {}
  void ClearTextArea() override {}
  void FocusTextArea() override {}
  void SetSilentMode(int) override {}
  // There is no window to ask in.
  bool NobodyToAsk(int, bool) override { return true; }

  void ShowErrorBox(const char* text, const char* caption) override;
  // The yes/no question (TempMode's) is never asked with -s on the command
  // line; a failed write is logged by its error line after the No.
  bool AskYesNo(const char*, const char*) override { return false; }
  bool AskWriteRetry(const char*, const char*) override { return false; }
  bool ChooseFolder(const char*, char*, size_t) override { return false; }
  bool ChooseFile(const char*, char*, size_t, bool, const char*) override { return false; }
  void PumpOneMessage() override {}

  bool QueryPassword(PasswordMode mode, const char* name, char* password,
                     size_t size) override;
  bool QueryNextVolume(char* volumeName, size_t size) override;
  ReplaceChoice QueryReplace(const char* name, uint32_t newSize, uint32_t newDosTime) override;
  // Asked only after answers nobody gives here (Rename in the replace
  // question; a license, which silent mode 1 never shows).
  bool QueryRename(char*, size_t) override { return false; }
  bool QueryLicense(const char*, const char*) override { return false; }

  void BeginLog() override {}
  void AppendLogLine(const char* text, bool isError) override;
  void SetProgressPosition(int) override {}
  void WaitAfterFatalError() override {}

 private:
  static constexpr size_t TextBytes = 1024;

  StartWindowEvents* events = nullptr;
  bool ended = false;
  int result = 0;
  bool installPending = false;
  bool closeOffered = false;
  char destination[TextBytes] = {};
};
