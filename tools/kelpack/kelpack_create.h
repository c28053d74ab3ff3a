// kelpack create: collecting the inputs and writing the archive.
#pragma once

#include <string>
#include <vector>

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
};

// Returns the exit code: 0 ok, 1 some inputs were skipped, 2 fatal.
int CreateArchive(const CreateOptions& options);
