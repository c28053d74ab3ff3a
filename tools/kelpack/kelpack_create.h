// kelpack create: collecting the inputs and writing the archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/filter_encode.h"

struct CreateOptions {
  std::string output;
  std::vector<std::string> paths;
  std::string changeDir;     // -C DIR
  int level = 3;             // -m0 .. -m5
  bool solid = true;         // --no-solid clears it (-s: the default)
  int threads = 0;           // --threads=N (0: every core)
  uint64_t solidBlockBytes = 0;  // --solid-block=SIZE (0: the default)
  bool orderByName = false;  // --order=name: solid groups in name order
  bool quiet = false;        // -q: no progress display, no summary
  std::vector<std::string> excludes;  // -x PATTERN, --exclude=PATTERN
  bool force = false;        // -f
  std::string commentFile;   // -z FILE, --comment=FILE
  std::string sfx;           // --sfx=PATH|linux|console|gui
  bool creationTime = false; // --times with c
  bool accessTime = false;   // --times with a
  std::string selfPath;      // kelpack's own path, to find the modules
  bool encrypt = false;      // -p[PASSWORD]: encrypt file data
  bool encryptHeaders = false;  // -hp[PASSWORD]: encrypt headers too
  std::string password;      // empty with encrypt: asked on the terminal
  bool saltPerFile = false;  // --salt-per-file: a salt (and key) for every file
  uint64_t volumeBytes = 0;  // -v<size>[k|m|g]: split into volumes
  bool oldVolumeNames = false;  // --old-volume-names
  std::string messagesFile;  // --messages=FILE: translated texts for the GUI module
  bool storeSecurity = false;   // --acl: "ACL" service headers (Windows)
  bool storeStreams = false;    // --streams: "STM" service headers (Windows)
  std::string method;           // --method=lz|ppm|auto (empty: by level)
  uint32_t ppmOrder = 0;        // --ppm-order=N (0: by level)
  uint32_t ppmMemoryMb = 0;     // --ppm-mem=MB (0: by level)
  FilterChoice filters;         // --filters=off|auto|LIST (default auto)
  bool ignoreMissing = false;   // --ignore-missing: skip unreadable inputs
  bool strict = false;          // --strict: warnings of the script checker are errors
};

// Reads a password twice without echo on the terminal; false when the input
// ended, the two differ, or the password is empty.
bool AskNewPassword(std::string& password);

// Returns the exit code: 0 ok, 1 warnings (inputs skipped or changed while
// read, the script checker), 2 fatal (nothing written).
int CreateArchive(const CreateOptions& options);

// Uncompressed bytes per solid group when --solid-block is not given, and
// per batch of files packed by one thread in per-file mode.
constexpr uint64_t DefaultSolidBlockBytes = 64ull << 20;
constexpr uint64_t PerFileBatchBytes = 16ull << 20;

// Whether a stored name ("\" separators) matches an exclusion pattern: "*"
// matches any run of characters, "?" one; "/" in the pattern stands for
// "\". A pattern without a separator is matched against the last component
// of the name, one with a separator against the whole name.
bool MatchesExclude(const std::u16string& stored, const std::string& pattern);
