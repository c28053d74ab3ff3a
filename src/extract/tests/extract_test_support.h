// Test helpers of the extraction: a scripted user interface that answers the
// replace and rename questions from a list and records what the run logged,
// a sandbox folder that the extraction runs in, archive images built header
// by header (for hostile names) or with the packer's writer (for packed
// data), and a snapshot of a folder tree with bytes, times and attributes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/extract_options.h"
#include "archive/tests/archive_test_support.h"
#include "extract/extractor.h"
#include "extract/output_file.h"
#include "pack/archive_writer.h"
#include "platform/error_reporter.h"
#include "platform/dir_scanner.h"
#include "platform/file_handle.h"
#include "ui/null_ui.h"

namespace fs = std::filesystem;

class ScriptedUi final : public NullUi {
 public:
  ScriptedUi() {
    SetUserInterface(this);
    InstallErrorHooks(nullptr);
    errorReporter.Reset();
    errorReporter.hooks.exitProcess = ThrowTestFatalExit;
    runStatus = RunStatus();
    replaceAnswers = ReplaceAnswers();
  }
  ~ScriptedUi() override { SetUserInterface(nullptr); }

  std::deque<ReplaceChoice> answers;
  std::deque<std::string> renameAnswers;  // "" = Cancel in the rename question
  std::vector<std::string> replaceQuestions;
  std::vector<std::string> errors;
  std::vector<std::string> lines;

  ReplaceChoice QueryReplace(const char* name, uint32_t, uint32_t) override {
    replaceQuestions.push_back(name);
    if (answers.empty()) return ReplaceFailed;
    const ReplaceChoice c = answers.front();
    answers.pop_front();
    return c;
  }
  bool QueryRename(char* name, size_t size) override {
    if (renameAnswers.empty()) return false;
    const std::string answer = renameAnswers.front();
    renameAnswers.pop_front();
    if (answer.empty()) return false;
    std::snprintf(name, size, "%s", answer.c_str());
    return true;
  }
  void AppendLogLine(const char* text, bool isError) override {
    (isError ? errors : lines).push_back(text);
  }
  // Called whenever the extraction lets the interface handle a message (the
  // status line, progress), so a test can look at the files meanwhile.
  std::function<void()> onPump;
  void PumpOneMessage() override {
    if (onPump) onPump();
  }
};

// A fresh folder sandbox/dest that is the current folder while the object
// lives; the archive files go to sandbox, beside dest.
class Sandbox {
 public:
  explicit Sandbox(const std::string& tag) {
    root = fs::path(::testing::TempDir()) / ("kel_extract_" + tag);
    Unprotect(root);
    fs::remove_all(root);
    dest = root / "dest";
    fs::create_directories(dest);
    saved = fs::current_path();
    fs::current_path(dest);
  }
  ~Sandbox() {
    fs::current_path(saved);
    Unprotect(root);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string WriteArchive(const std::vector<uint8_t>& bytes, const std::string& name) const {
    const fs::path p = root / name;
    std::FILE* f = std::fopen(p.string().c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p.string();
  }
  // Entries of the sandbox outside dest.
  std::vector<std::string> Outside() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(root)) {
      const std::string n = e.path().filename().string();
      if (n != "dest" && e.path().extension() != ".kel" && e.path().extension() != ".bin")
        found.push_back(n);
    }
    return found;
  }
  static void Unprotect(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec)) return;
    for (auto it = fs::recursive_directory_iterator(p, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }

  fs::path root;
  fs::path dest;

 private:
  fs::path saved;
};

// Runs an extraction of `archive` as the module does; the exit code, or the
// code of a fatal exit.
inline int Extract(const std::string& archive) {
  try {
    ExtractOptions options;
    options.command = 'X';
    options.fileMasks.AddString("*");
    options.archiveNames.AddString(archive.c_str());
    options.mtimeMode = options.ctimeMode = options.atimeMode = 4;
    Extractor extractor;
    extractor.RunExtraction(options);
  } catch (const TestFatalExit& e) {
    CloseAllFiles();
    return e.code;
  }
  return errorReporter.ExitCodeValue();
}

// One stored entry, header by header.
struct StoredEntry {
  std::vector<uint8_t> nameField;  // as stored
  std::string data;
  uint16_t flags = 0x8000;
  uint8_t hostSystem = 2;
  uint32_t attributes = 0x20;
  uint8_t unpackVersion = 20;
  uint8_t method = 0x30;
  bool breakDataCrc = false;
};

inline std::vector<uint8_t> NameBytes(const std::string& s) { return {s.begin(), s.end()}; }

inline std::vector<uint8_t> StoredHeaderAndData(const StoredEntry& e) {
  FileFields f;
  f.packedSize = static_cast<uint32_t>(e.data.size());
  f.unpackedSize = f.packedSize;
  f.hostSystem = e.hostSystem;
  f.dataCrc = ~Crc32Update(0xFFFFFFFFu, e.data.data(), e.data.size()) ^ (e.breakDataCrc ? 1u : 0u);
  f.unpackVersion = e.unpackVersion;
  f.method = e.method;
  f.attributes = e.attributes;
  HeaderBuilder h =
      FileHeaderStart(0x74, e.flags, f, static_cast<uint16_t>(e.nameField.size()));
  h.Bytes(e.nameField);
  std::vector<uint8_t> out = h.Seal();
  out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

inline std::vector<uint8_t> StoredArchive(const std::vector<StoredEntry>& entries,
                                          uint16_t mainFlags = 0,
                                          const std::vector<uint8_t>& beforeLast = {}) {
  ArchiveBytes a;
  a.Add(Signature()).Add(MainHeaderImage(mainFlags));
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 == entries.size()) a.Add(beforeLast);
    a.Add(StoredHeaderAndData(entries[i]));
  }
  a.Add(EndHeaderBytes());
  return a.bytes;
}

// Through fs::path, so that names outside the ANSI code page open on Windows.
inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// Every entry below `root` (relative names with "/"), "D" for folders, else
// the file's bytes.
inline std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    out[rel] = e.is_directory() ? "D" : ReadFile(e.path());
  }
  return out;
}
