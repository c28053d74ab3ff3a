// The packer's user interface; see packer_ui.h.
#include "packer_ui.h"

#include <cstdio>

#include "ui/ui_error_hooks.h"
#include "ui/user_interface.h"

namespace {

class PackerUi final : public UserInterface {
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
  void ShowErrorBox(const char* text, const char*) override {
    std::fprintf(stderr, "kelpack: %s\n", text);
  }
  bool AskYesNo(const char*, const char*) override { return false; }
  bool AskWriteRetry(const char* text, const char*) override {
    std::fprintf(stderr, "kelpack: %s\n", text);
    return false;
  }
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
  void AppendLogLine(const char* text, bool isError) override {
    if (isError) std::fprintf(stderr, "kelpack: %s\n", text);
  }
  void SetProgressPosition(int) override {}
  void WaitAfterFatalError() override {}
};

PackerUi packerUi;

}  // namespace

void InstallPackerUi() {
  SetUserInterface(&packerUi);
  InstallErrorHooks(nullptr);
}
