// The stages of `kelpack create` and what they hand each other. Each stage
// has a file of its own:
//
//   kelpack_inputs.cpp   collecting the inputs: the walk over the PATHs, stored
//                        names, times and attributes, reading a file's data,
//                        the comment and module files
//   kelpack_plan.cpp     the solid order (kind, copies) and the cut into groups
//   kelpack_packing.cpp  packing the groups on several threads, spill files,
//                        joining them in order
//   kelpack_console.cpp  the progress line, the summary, password prompts
//   kelpack_create.cpp   the run: checks of OUTPUT, the temporary file, the
//                        writer, finishing (encryption, volumes) and the rename
//   kelpack_read.cpp     list, test and extract (reading archives)
//   kelpack_script.cpp   the script checker
//   system_text.cpp      how files and failures are named in messages
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string_view>
#include <string>
#include <system_error>
#include <vector>

#include "kelpack_create.h"
#include "pack/archive_writer.h"
#include "platform/error_reporter.h"
#include "platform/time_record.h"

// The module search finds a signature at offset 0 or from 7 to this offset.
constexpr uint64_t LastSfxOffset = 524272;

// ---- Inputs (kelpack_inputs.cpp) ------------------------------------------

struct Input {
  std::filesystem::path source;  // where to read it
  std::u16string stored;         // stored name, "\" separators
  bool isDirectory = false;
  uint64_t size = 0;             // when listed: no more is read
  bool hasCopy = false;          // another input has the same size and CRC
};

// Walks the PATHs of `options` (after -C) into `inputs`, in name order, each
// path once. `excluded` (the output and its temporary file) is never taken.
// Warnings (link loops, entries that are neither file nor folder) go to
// standard error. An input that cannot be read is an error (ExitFatal), or
// with --ignore-missing a warning and skipped (ExitWarning). Returns the
// exit code so far.
int CollectInputs(const CreateOptions& options, const std::vector<std::filesystem::path>& excluded,
                  std::vector<Input>& inputs);

// A path as the user should read it in a message: without the "\\?\" of the
// long form, in the system's narrow encoding.
std::string ShownPath(const std::filesystem::path& path);

// The system's reason for the last failed call (errno or GetLastError).
std::string LastSystemError();
// The system's text for `ec`.
std::string SystemErrorText(const std::error_code& ec);

// The narrow (OEM) form of a stored name, and whether the name needs no
// Unicode form.
std::string NarrowName(const std::u16string& wide);
bool IsPlainName(const std::u16string& wide);

// The modification time of a file (year 0 when it cannot be read).
TimeRecord FileTime(const std::filesystem::path& path);

// Times and attributes of an input, as the module will restore them.
void DescribeInput(const Input& input, const CreateOptions& options, WriterEntry& entry);

// A file's data for the writer: at most `limit` bytes (the size it had when
// it was listed). When the file holds more, `grew` is set after its end was
// read; its growth is left out.
class FileSource : public WriterSource {
 public:
  FileSource(const std::filesystem::path& path, uint64_t limit);
  bool ok() const { return static_cast<bool>(in); }
  int64_t Read(uint8_t* data, size_t size) override;
  bool Rewind() override;
  bool grew = false;

 private:
  std::ifstream in;
  uint64_t limit;
  uint64_t done = 0;
};

// Reads the comment file: plain ASCII is stored as it is; UTF-8 and UTF-16
// with a byte-order mark become a UTF-16LE comment.
bool LoadComment(const std::string& name, std::vector<uint8_t>& data, bool& utf16);

// Where the module of --sfx lies, and the places searched for it.
std::filesystem::path ModulePath(const CreateOptions& options, std::vector<std::filesystem::path>* searched);

// ---- Plan (kelpack_plan.cpp) ----------------------------------------------

// A run of consecutive inputs packed as one solid group (or, in per-file
// mode, one batch of independent files) by one thread.
struct Group {
  size_t first = 0;
  size_t count = 0;
};

// The last component of a stored name ("\\" separators).
std::u16string_view LastComponent(const std::u16string& stored);

// Solid order: folders first, then files by extension and name (byKind), a
// copy of a file right after its first copy; marks Input::hasCopy.
void OrderForSolid(std::vector<Input>& inputs, bool byKind);
// Groups of at most about `limit` bytes, cut by sizes and names alone.
std::vector<Group> MakeGroups(const std::vector<Input>& inputs, uint64_t limit);

// ---- Console (kelpack_console.cpp) ----------------------------------------

// Progress over every thread: bytes of entry data read so far, shown at most
// every 200 ms with the speed and the time left.
struct Progress {
  std::atomic<uint64_t> done{0};
  uint64_t total = 0;
  bool enabled = false;
  std::mutex lock;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastShown{};
  size_t shownWidth = 0;

  void Add(uint64_t bytes);
  void Clear();
};

// Per-entry progress callback of the writer: the context is an
// EntryProgress, which hands the growth on to the shared Progress.
struct EntryProgress {
  Progress* shared;
  uint64_t reported = 0;
};
void OnEntryProgress(uint64_t bytesDone, void* context);

// The closing line on standard error: entries, payload in and out, the
// module apart, ratio, time, speed.
void Summarize(const CreateOptions& options, size_t entries, const Progress& progress,
               const std::vector<std::string>& files, uint64_t moduleBytes);

// Whether standard error is a terminal.
bool StderrIsTerminal();

// ---- Packing (kelpack_packing.cpp) ----------------------------------------

// What packing one group reported: warnings in order, printed when the
// group's output is taken into the archive, so that they come out in entry
// order whatever thread packed them.
struct GroupLog {
  std::string messages;
  int exitCode = ExitSuccess;
  std::string fatal;  // a write or encoder failure: the archive cannot be finished

  void Warn(const std::filesystem::path& path, const std::string& what, bool skipped = true);
};

struct PackJob {
  const CreateOptions* options = nullptr;
  const std::vector<Input>* inputs = nullptr;
  std::vector<Group> groups;
  std::filesystem::path output;  // spill files go beside it
  std::function<void(ArchiveWriter&)> setUp;  // applied to every writer
};

// Packs every group of `job` into `writer` (begun, writing to `out`), on
// helper threads where there are several groups. Warnings go to standard
// error in entry order and raise `exitCode`; returns the fatal error, empty
// when every group went in.
std::string PackGroups(const PackJob& job, ArchiveWriter& writer, std::FILE* out, Progress& progress,
                       int& exitCode);

// Asks for the password of archive `name` once, without echo, on the
// terminal; false when the input ended or the answer was empty.
bool AskArchivePassword(const char* name, char* output, size_t size);
