// kelpack list, test and extract: reading the archives kelpack writes (plain
// archives and installers, encrypted data or headers, volume sets given by
// their first volume) with the module's own reading code.
//
// list walks the headers with ArchiveFile::ReadHeader as the module does,
// volume after volume. test and extract run the module's extraction
// (Extractor): test decodes every file and compares its CRC (command "T"),
// extract writes the tree with times and modes into the current folder or
// -C DIR (command "X"), with the module's protection against names that
// climb out of it or lead through links; an existing file is left as it is.
// Messages of the reading code reach standard error through the packer's
// user interface (packer_ui.cpp), and its exit codes merge into the result.
#include "kelpack_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "archive/archive_comment.h"
#include "archive/archive_file.h"
#include "archive/ask_password.h"
#include "archive/volume_switch.h"
#include "crypt/secure_wipe.h"
#include "extract/extractor.h"
#include "kelpack_stages.h"
#include "packer_ui.h"
#include "platform/error_reporter.h"
#include "platform/strings.h"

namespace {

// A printable form of the current file header's name: the Unicode form when
// there is one, else the stored name converted to ANSI.
// On POSIX the stored "\\" separators are shown as "/".
std::string DisplayName(const FileHeader& header) {
  char text[4 * NameChars];
  std::string name = header.wideName[0] != 0 && WideToChar(header.wideName, text, sizeof(text))
                         ? std::string(text)
                         : std::string(OemToAnsiStatic(header.name));
#if !defined(_WIN32)
  std::replace(name.begin(), name.end(), '\\', '/');
#endif
  return name;
}

constexpr char DirectoryMark =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif

std::string AttributeText(const FileHeader& header, bool directory) {
  if (header.hostSystem <= HostWindows) {
    std::string s = ".....";
    if (directory || (header.attributes & 0x10)) s[0] = 'D';
    if (header.attributes & 0x01) s[1] = 'R';
    if (header.attributes & 0x02) s[2] = 'H';
    if (header.attributes & 0x04) s[3] = 'S';
    if (header.attributes & 0x20) s[4] = 'A';
    return s;
  }
  const uint32_t mode = header.attributes;
  std::string s = directory ? "d" : "-";
  const char* letters = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) s += (mode & (0400u >> i)) ? letters[i] : '-';
  return s;
}


void ReportWrongPassword(const std::string& archive) {
  std::fprintf(stderr, "kelpack: %s: wrong password (the headers do not decrypt)\n", archive.c_str());
  errorReporter.RaiseExitCode(ExitFatal);
}

// Opens the archive for reading; sets the password up (given, or asked on
// the terminal for -p alone or for encrypted headers).
bool OpenForReading(ArchiveFile& archive, const ReadOptions& options) {
  errorReporter.Reset();
  if (!archive.OpenArchive(options.archive.c_str(), nullptr)) return false;
  // With encrypted headers, opening has read the headers after the main
  // header already: errors there mean the password is wrong.
  if (archive.encryptedHeaders && errorReporter.ExitCodeValue() != ExitSuccess) {
    ReportWrongPassword(options.archive);
    return false;
  }
  return true;
}

bool SetPassword(const ReadOptions& options) {
  if (!options.password.empty()) {
    SetSessionPassword(options.password.c_str());
  } else if (options.askPassword) {
    char typed[PasswordChars] = {};
    const bool ok = AskArchivePassword(options.archive.c_str(), typed, sizeof(typed));
    if (ok) SetSessionPassword(typed);
    SecureWipe(typed, sizeof(typed));
    if (!ok) {
      std::fprintf(stderr, "kelpack: no password\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int ListArchive(const ReadOptions& options) {
  if (!SetPassword(options)) return ExitFatal;
  ArchiveFile archive;
  if (!OpenForReading(archive, options)) return std::max<int>(ExitFatal, errorReporter.ExitCodeValue());
  std::printf("%12s %12s %-19s %-10s %-2s %s\n", "Size", "Packed", "Modified", "Attr", "M",
              "Name");
  // An entry split over volumes is shown once, with the packed bytes of all
  // its parts: its line waits until the next entry (or the end).
  std::string row;
  uint64_t packed = 0;
  std::string rowTail;
  const auto flush = [&]() {
    if (row.empty()) return;
    std::printf("%s %12llu %s\n", row.c_str(), static_cast<unsigned long long>(packed), rowTail.c_str());
    row.clear();
  };
  for (;;) {
    if (archive.ReadHeader() == 0) break;
    if (archive.currentHeaderType == HeaderEnd) {
      // A volume set: go on with the next volume (a missing one is named).
      if (!(archive.endHeader.flags & EndNextVolume)) break;
      if (!SwitchToNextVolume(archive, nullptr, 'L')) {
        errorReporter.RaiseExitCode(ExitFatal);
        break;
      }
      archive.Seek(SeekBegin, static_cast<int64_t>(archive.currentBlockPos));
      continue;
    }
    if (archive.currentHeaderType == HeaderFile) {
      const FileHeader& h = archive.fileHeader;
      if (h.flags & FileSplitBefore) {
        packed += h.packedSize64;
      } else {
        flush();
        const bool directory = archive.IsDirectory();
        const TimeRecord& t = h.mtime;
        char text[64];
        std::snprintf(text, sizeof(text), "%12llu", static_cast<unsigned long long>(h.unpackedSize64));
        row = text;
        packed = h.packedSize64;
        std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d %-10s m%c ", t.year, t.month, t.day,
                      t.hour, t.minute, t.second, AttributeText(h, directory).c_str(),
                      h.method >= MethodStore && h.method <= MethodBest ? h.method : '?');
        rowTail = text + DisplayName(h) + (directory ? std::string(1, DirectoryMark) : std::string());
      }
    }
    archive.SeekToNext();
  }
  flush();
  return errorReporter.ExitCodeValue();
}

namespace {

// Runs the module's extraction over the archive with `command` ("T" test,
// "X" extract); returns the files and folders it processed.
uint32_t RunExtractor(const ReadOptions& options, char command) {
  errorReporter.Reset();
  ExtractOptions extract;
  extract.command = command;
  extract.fileMasks.AddString("*");
  extract.archiveNames.AddString(options.archive.c_str());
  extract.mtimeMode = 4;
  extract.ctimeMode = 4;
  extract.atimeMode = 4;
  Extractor extractor;
  extractor.RunExtraction(extract);
  if (extractor.passwordCancelled) errorReporter.RaiseExitCode(ExitFatal);
  return extractor.extractedCount;
}

// After test or extract: encrypted files whose CRC failed mean, with a
// password given, a wrong password.
void ReportEncryptedFailures(const ReadOptions& options) {
  const int failed = PackerEncryptedCrcFailures();
  if (failed > 0 && sessionPasswords.password[0] != 0) {
    std::fprintf(stderr, "kelpack: %s: wrong password (%d encrypted file%s failed the CRC check)\n",
                 options.archive.c_str(), failed, failed == 1 ? "" : "s");
  }
}

// Checks the archive can be opened (and its headers read) before the
// extraction, so that a missing file or password is named once; with
// `checkComment`, decodes the comment too. `hasComment` tells whether there
// is one.
bool Preflight(const ReadOptions& options, bool checkComment, bool& hasComment) {
  if (!SetPassword(options)) return false;
  ArchiveFile archive;
  if (!OpenForReading(archive, options)) return false;
  hasComment = archive.hasComment;
  if (checkComment && archive.hasComment) {
    GrowBuffer<uint8_t> comment;
    if (!ReadComment(archive, comment, nullptr)) {
      std::fprintf(stderr, "kelpack: %s: the archive comment is damaged or unreadable\n", options.archive.c_str());
      errorReporter.RaiseExitCode(ExitCrcError);
    }
  }
  return true;
}

}  // namespace

int TestArchive(const ReadOptions& options) {
  bool hasComment = false;
  if (!Preflight(options, true, hasComment)) return std::max<int>(ExitFatal, errorReporter.ExitCodeValue());
  const int commentCode = errorReporter.ExitCodeValue();
  const uint32_t count = RunExtractor(options, 'T');
  if (commentCode != ExitSuccess) errorReporter.RaiseExitCode(commentCode);
  const int code = errorReporter.ExitCodeValue();
  ReportEncryptedFailures(options);
  // What was checked: every file's data against its CRC (after decoding and
  // decryption), every header's CRC on the way, in every volume, and the
  // comment when there is one.
  std::printf("%u files and folders: data decoded and checked against their CRC, headers checked%s: %s\n",
              count, hasComment ? ", comment decoded" : "", code == ExitSuccess ? "all OK" : "errors found");
  return code;
}

int ExtractArchive(const ReadOptions& given) {
  bool hasComment = false;
  if (!Preflight(given, false, hasComment)) return std::max<int>(ExitFatal, errorReporter.ExitCodeValue());
  std::error_code ec;
  // The archive by its full name: the extraction runs in DIR.
  ReadOptions options;
  options.archive = given.archive;
  options.dir = given.dir;
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(given.archive), ec);
  if (!ec) options.archive = full.string();
  if (!options.dir.empty()) {
    std::filesystem::create_directories(std::filesystem::u8path(options.dir), ec);
    std::filesystem::current_path(std::filesystem::u8path(options.dir), ec);
    if (ec) {
      std::fprintf(stderr, "kelpack: cannot change into %s: %s\n", options.dir.c_str(),
                   SystemErrorText(ec).c_str());
      return ExitFatal;
    }
  }
  const uint32_t count = RunExtractor(options, 'X');
  const int code = errorReporter.ExitCodeValue();
  ReportEncryptedFailures(options);
  if (code == ExitSuccess) std::printf("%u files and folders extracted\n", count);
  return code;
}
