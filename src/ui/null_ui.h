// NullUi: a user interface that shows nothing and declines everything. The
// start window "runs" and returns 0 at once, the destination reads empty,
// every question is answered No (the replace question: keep the existing
// file), every choice and password prompt is cancelled, and the log and the
// progress go nowhere.
//
// The packer and the test doubles derive from it and override only what they
// record or answer differently.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/user_interface.h"

class NullUi : public UserInterface {
 public:
  int RunStartWindow(StartWindowEvents&) override { return 0; }
  void EndStartWindow(int) override {}
  void ShowStartWindow() override {}
  void PressInstall(bool) override {}
  void SetStartWindowTitle(const char*) override {}
  void GetDestinationText(char* text, size_t size) override {
    if (size > 0) text[0] = 0;
  }
  void SetDestinationText(const char*) override {}
  void EnableControl(int, bool) override {}
  void SetInstallButtonText(const char*) override {}
  void ShowHtmlText(HtmlViewerId, const char*) override {}
  void ClearTextArea() override {}
  void FocusTextArea() override {}
  void SetSilentMode(int) override {}
  void ShowErrorBox(const char*, const char*) override {}
  bool AskYesNo(const char*, const char*) override { return false; }
  bool AskWriteRetry(const char*, const char*) override { return false; }
  bool ChooseFolder(const char*, char*, size_t) override { return false; }
  bool ChooseFile(const char*, char*, size_t, bool, const char*) override { return false; }
  void PumpOneMessage() override {}
  bool QueryPassword(PasswordMode, const char*, char* password, size_t size) override {
    if (size > 0) password[0] = 0;
    return false;
  }
  bool QueryNextVolume(char*, size_t) override { return false; }
  ReplaceChoice QueryReplace(const char*, uint32_t, uint32_t) override { return ReplaceNo; }
  bool QueryRename(char*, size_t) override { return false; }
  bool QueryLicense(const char*, const char*) override { return false; }
  void BeginLog() override {}
  void AppendLogLine(const char*, bool) override {}
  void SetProgressPosition(int) override {}
  void WaitAfterFatalError() override {}
};
