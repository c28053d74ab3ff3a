// Shared fixtures of the file tests: a fresh scratch folder per test, module
// names inside it ("\" as separator, as the module builds them), independent
// checks through std::filesystem, and ErrorReporter hooks that turn the
// fatal exit into an exception the test catches.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/error_reporter.h"
#include "platform/file_handle.h"
#include "platform/strings.h"

namespace filetest {

namespace stdfs = std::filesystem;

struct FatalExitSeen {
  int code;
};

[[noreturn]] inline void ThrowOnExit(int code) { throw FatalExitSeen{code}; }

struct LoggedMessage {
  int id;
  std::string name;
  bool evenIfCancelled;
};

inline std::vector<LoggedMessage>& Logged() {
  static std::vector<LoggedMessage> logged;
  return logged;
}

inline void RecordMessage(int id, const char* name, bool evenIfCancelled) {
  Logged().push_back({id, name != nullptr ? name : "", evenIfCancelled});
}

// Answers of the write-retry box, consumed in order; Cancel when none is left.
inline std::vector<bool>& RetryAnswers() {
  static std::vector<bool> answers;
  return answers;
}

inline int& RetryQuestions() {
  static int asked = 0;
  return asked;
}

inline bool AnswerRetry(const char*) {
  ++RetryQuestions();
  if (RetryAnswers().empty()) return false;
  const bool answer = RetryAnswers().front();
  RetryAnswers().erase(RetryAnswers().begin());
  return answer;
}

// A scratch folder per test, hooks on the global reporter, faults disarmed.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = stdfs::temp_directory_path() /
          (std::string("kel_files_") + info->test_suite_name() + "_" + info->name());
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    dirName = dir.string();
    errorReporter = ErrorReporter();
    errorReporter.hooks.exitProcess = ThrowOnExit;
    errorReporter.hooks.logMessage = RecordMessage;
    errorReporter.hooks.askWriteRetry = AnswerRetry;
    Logged().clear();
    RetryAnswers().clear();
    RetryQuestions() = 0;
    fileFaults.DisarmAll();
  }

  void TearDown() override {
    fileFaults.DisarmAll();
    CloseAllFiles();
    errorReporter = ErrorReporter();
    std::error_code ignored;
    stdfs::permissions(dir, stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
    for (const auto& e : stdfs::recursive_directory_iterator(dir, ignored)) {
      stdfs::permissions(e.path(), stdfs::perms::owner_write, stdfs::perm_options::add, ignored);
    }
    stdfs::remove_all(dir, ignored);
  }

  // The module's name of `rel` inside the scratch folder.
  std::string Name(const std::string& rel) const { return dirName + "\\" + rel; }
  // The same for std::filesystem ("\" inside rel is the separator).
  stdfs::path Sys(const std::string& rel) const {
    stdfs::path p = dir;
    std::string part;
    for (char c : rel) {
      if (c == '\\') {
        p /= part;
        part.clear();
      } else {
        part += c;
      }
    }
    return part.empty() ? p : p / part;
  }

  std::string ReadAll(const stdfs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteAll(const stdfs::path& p, const std::string& data) const {
    std::ofstream out(p, std::ios::binary);
    out << data;
  }

  stdfs::path dir;
  std::string dirName;
};

}  // namespace filetest
