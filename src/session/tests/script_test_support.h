// Test doubles and fixtures of the script and setup tests: a user interface
// that records what the commands asked of it, and a private folder tree with
// the environment (HOME, XDG folders, TMPDIR) pointing into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "session/sfx_session_state.h"
#include "session/session_os.h"
#include "ui/info_log.h"
#include "ui/null_ui.h"

class ScriptUi final : public NullUi {
 public:
  int RunStartWindow(StartWindowEvents&) override {
    startWindowSilentModes.push_back(silentMode);
    return startWindowResult;
  }
  void EndStartWindow(int result) override { endResults.push_back(result); }
  void SetStartWindowTitle(const char* title) override { titles.push_back(title); }
  void GetDestinationText(char* text, size_t size) override {
    std::snprintf(text, size, "%s", destination.c_str());
  }
  void SetDestinationText(const char* text) override { destination = text; }
  void SetSilentMode(int mode) override { silentMode = mode; }
  void ShowErrorBox(const char* text, const char* caption) override {
    errorBoxes.push_back({text, caption});
  }
  bool AskYesNo(const char* question, const char* caption) override {
    questions.push_back({question, caption});
    return answerYes;
  }
  ReplaceChoice QueryReplace(const char*, uint32_t, uint32_t) override { return ReplaceCancel; }

  struct Question {
    std::string question, caption;
    bool operator==(const Question&) const = default;
  };
  std::vector<int> endResults;
  std::vector<std::string> titles;
  std::vector<Question> questions;
  std::vector<Question> errorBoxes;
  std::string destination;
  bool answerYes = true;
  int silentMode = 0;
  // RunStartWindow returns this and notes the silent mode it was run in.
  int startWindowResult = 0;
  std::vector<int> startWindowSilentModes;
};

// A fresh folder for one test, made the current folder, with the session state
// reset and the per-user folders of the POSIX back end inside it. Everything
// is restored and removed afterwards.
class SessionFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSfxSession();
    runStatus = RunStatus{};
    previous = std::filesystem::current_path();
    root = std::filesystem::temp_directory_path() /
           ("kelsfx-script-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "dest");
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "tmp");
    root = std::filesystem::canonical(root);
    std::filesystem::current_path(root / "dest");
    SaveAndSet("HOME", (root / "home").string());
    // The settings come from the home folder for every user: root's from its
    // account's, which points here too.
    SaveAndUnset("XDG_CONFIG_HOME");
    SaveAndUnset("XDG_DATA_HOME");
    testHome = (root / "home").string();
    accountHomeFolder = TestAccountHome;
    SaveAndSet("TMPDIR", (root / "tmp").string());
    SaveAndSet("TMP", (root / "tmp").string());
    SaveAndSet("TEMP", (root / "tmp").string());
  }
  void TearDown() override {
    accountHomeFolder = nullptr;
    std::filesystem::current_path(previous);
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->wasSet) {
        SetVariable(it->name, it->value);
      } else {
        UnsetVariable(it->name);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    ResetSfxSession();
    runStatus = RunStatus{};
  }

  static void SetVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
    SetEnvironmentValue(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
  }
  static void UnsetVariable(const std::string& name) {
#ifdef _WIN32
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
  }
  void SaveAndSet(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved.push_back({name, old != nullptr ? old : "", old != nullptr});
    SetVariable(name, value);
  }
  void SaveAndUnset(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved.push_back({name, old != nullptr ? old : "", old != nullptr});
    UnsetVariable(name);
  }
  static inline std::string testHome;
  static bool TestAccountHome(char* path, size_t size) {
    if (testHome.size() + 1 > size) return false;
    std::memcpy(path, testHome.c_str(), testHome.size() + 1);
    return true;
  }

  static void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  struct SavedVariable {
    std::string name, value;
    bool wasSet;
  };
  std::vector<SavedVariable> saved;
  std::filesystem::path previous;
  std::filesystem::path root;
};
