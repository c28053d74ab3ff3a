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
  bool solid = false;        // -s
  bool force = false;        // -f
  std::string commentFile;   // -z FILE, --comment=FILE
  std::string sfx;           // --sfx=PATH|linux|console|gui
  bool creationTime = false; // --times with c
  bool accessTime = false;   // --times with a
  std::string selfPath;      // kelpack's own path, to find the modules
  bool encrypt = false;      // -p[PASSWORD]: encrypt file data
  bool encryptHeaders = false;  // -hp[PASSWORD]: encrypt headers too
  std::string password;      // empty with encrypt: asked on the terminal
  uint64_t volumeBytes = 0;  // -v<size>[k|m|g]: split into volumes
  bool oldVolumeNames = false;  // --old-volume-names
  std::string messagesFile;  // --messages=FILE: translated texts for the GUI module
  bool storeSecurity = false;   // --acl: "ACL" service headers (Windows)
  bool storeStreams = false;    // --streams: "STM" service headers (Windows)
  std::string method = "auto";  // --method=lz|ppm|auto
  uint32_t ppmOrder = 0;        // --ppm-order=N (0: by level)
  uint32_t ppmMemoryMb = 0;     // --ppm-mem=MB (0: by level)
  FilterChoice filters;         // --filters=off|auto|LIST (default auto)
};

// Reads a password twice without echo on the terminal; false when the input
// ended, the two differ, or the password is empty.
bool AskNewPassword(std::string& password);

// Returns the exit code: 0 ok, 1 some inputs were skipped, 2 fatal.
int CreateArchive(const CreateOptions& options);
