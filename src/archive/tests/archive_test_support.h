// Test helpers of the archive reader: HeaderBuilder writes block headers
// field by field with their CRC, ArchiveBytes collects an archive image and
// writes it to a file, and LogRecorder captures the log lines and exit codes
// that the reader reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "crypt/crc32.h"
#include "platform/error_reporter.h"
#include "ui/info_log.h"
#include "ui/ui_error_hooks.h"
#include "ui/null_ui.h"

// Little-endian field writer for one header. Seal() fills `size` (unless
// fixed) and the CRC of bytes 2 to the end.
class HeaderBuilder {
 public:
  HeaderBuilder(uint8_t type, uint16_t flags) {
    Word(0);  // crc
    Byte(type);
    Word(flags);
    Word(0);  // size
  }
  HeaderBuilder& Byte(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  HeaderBuilder& Word(uint32_t v) { return Byte(v).Byte(v >> 8); }
  HeaderBuilder& Dword(uint32_t v) { return Word(v & 0xFFFF).Word(v >> 16); }
  HeaderBuilder& Bytes(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  HeaderBuilder& Bytes(const std::vector<uint8_t>& v) {
    bytes.insert(bytes.end(), v.begin(), v.end());
    return *this;
  }
  // Seals with the real size, or with `sizeField` when it is given, and a
  // correct CRC unless `breakCrc`.
  std::vector<uint8_t> Seal(int sizeField = -1, bool breakCrc = false) const {
    std::vector<uint8_t> out = bytes;
    const uint32_t size = sizeField < 0 ? static_cast<uint32_t>(out.size()) : sizeField;
    out[5] = static_cast<uint8_t>(size);
    out[6] = static_cast<uint8_t>(size >> 8);
    uint32_t crc = ~Crc32Update(0xFFFFFFFFu, out.data() + 2, out.size() - 2);
    if (breakCrc) crc ^= 0x5555;
    out[0] = static_cast<uint8_t>(crc);
    out[1] = static_cast<uint8_t>(crc >> 8);
    return out;
  }

  std::vector<uint8_t> bytes;
};

// The fields of a file or service header up to the name (32 bytes).
struct FileFields {
  uint32_t packedSize = 0;
  uint32_t unpackedSize = 0;
  uint8_t hostSystem = 2;
  uint32_t dataCrc = 0;
  uint32_t dosTime = 0x5A8C6B2E;  // 2025-04-12 13:25:28
  uint8_t unpackVersion = 20;
  uint8_t method = 0x30;
  uint32_t attributes = 0x20;
};

inline HeaderBuilder FileHeaderStart(uint8_t type, uint16_t flags, const FileFields& f,
                                     uint16_t nameLength) {
  HeaderBuilder h(type, flags);
  h.Dword(f.packedSize)       // packedSize
      .Dword(f.unpackedSize)  // unpackedSize
      .Byte(f.hostSystem)     // hostSystem
      .Dword(f.dataCrc)       // dataCrc
      .Dword(f.dosTime)       // dosTime
      .Byte(f.unpackVersion)  // unpackVersion
      .Byte(f.method)         // method
      .Word(nameLength)       // nameLength
      .Dword(f.attributes);   // attributes
  return h;
}

inline std::vector<uint8_t> Signature() { return {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00}; }

inline std::vector<uint8_t> MainHeaderImage(uint16_t flags = 0, bool breakCrc = false,
                                            int encryptionVersion = -1) {
  HeaderBuilder h(0x73, flags | (encryptionVersion >= 0 ? 0x0200 : 0));
  h.Word(0).Dword(0);  // avPositionHigh, avPosition
  if (encryptionVersion >= 0) h.Byte(static_cast<uint32_t>(encryptionVersion));
  return h.Seal(-1, breakCrc);
}

inline std::vector<uint8_t> EndHeaderBytes() { return HeaderBuilder(0x7B, 0).Seal(); }

// Remembers a file or folder the tests wrote, to be removed (a folder with
// everything in it) when the program ends.
inline void RemoveAtExit(const std::string& name) {
  struct Written {
    std::set<std::string> names;
    ~Written() {
      std::error_code ignored;
      for (const std::string& n : names) std::filesystem::remove_all(n, ignored);
    }
  };
  static Written written;
  written.names.insert(name);
}

// An archive image under construction, written to a temporary file.
struct ArchiveBytes {
  std::vector<uint8_t> bytes;
  ArchiveBytes& Add(const std::vector<uint8_t>& v) {
    bytes.insert(bytes.end(), v.begin(), v.end());
    return *this;
  }
  ArchiveBytes& Add(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // Writes the image; returns the file name. The file is removed when the
  // test program ends, so a run leaves nothing in the temporary folder.
  std::string Write(const std::string& tag) const {
    const std::string name = std::string(::testing::TempDir()) + "kel_archive_" + tag + ".bin";
    RemoveAtExit(name);
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return name;
  }
};

struct TestFatalExit {
  int code;
};
[[noreturn]] inline void ThrowTestFatalExit(int code) { throw TestFatalExit{code}; }

// Records the error lines of the log; installs itself as the user interface
// for its lifetime and resets the exit code.
class LogRecorder : public NullUi {
 public:
  LogRecorder() {
    SetUserInterface(this);
    InstallErrorHooks(nullptr);
    errorReporter.Reset();
    errorReporter.hooks.exitProcess = ThrowTestFatalExit;
    runStatus = RunStatus();
  }
  ~LogRecorder() override { SetUserInterface(nullptr); }

  std::vector<std::string> errors;

  void AppendLogLine(const char* text, bool isError) override {
    if (isError) errors.push_back(text);
  }
};
