// The packer's user interface; see packer_ui.h.
#include "packer_ui.h"

#include <cstdio>

#include "ui/null_ui.h"
#include "ui/ui_error_hooks.h"

namespace {

class PackerUi final : public NullUi {
 public:
  void ShowErrorBox(const char* text, const char*) override {
    std::fprintf(stderr, "kelpack: %s\n", text);
  }
  bool AskWriteRetry(const char* text, const char*) override {
    std::fprintf(stderr, "kelpack: %s\n", text);
    return false;
  }
  void AppendLogLine(const char* text, bool isError) override {
    if (isError) std::fprintf(stderr, "kelpack: %s\n", text);
  }
};

PackerUi packerUi;

}  // namespace

void InstallPackerUi() {
  SetUserInterface(&packerUi);
  InstallErrorHooks(nullptr);
}
