// Interruptions, in child processes (death tests): the first signal only
// asks, the second ends the process with 255 at once, removing the files that
// were created and are not finished, and nothing else: not a finished file, a
// file that was only opened, one that may not be deleted.
#include "platform/interruption.h"

#include <string>

#include "platform/file_handle.h"
#include "platform/tests/file_test_util.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace {

namespace stdfs = std::filesystem;
using filetest::FileTest;

class InterruptionTest : public FileTest {};

#ifndef _WIN32
// Runs in the child of a death test. The unfinished file has a relative name
// and is made read-only, as a stored mode may make it before it is finished.
void InterruptChild(const std::string& folder, int first, int second) {
  InstallInterruptHandlers("The installation was cancelled");
  if (chdir(folder.c_str()) != 0) _exit(10);
  FileHandle done;
  if (!done.Create("done.txt", nullptr)) _exit(11);
  done.Write("d", 1);
  done.Close();
  FileHandle opened;
  if (!opened.Open("opened.txt", nullptr, true)) _exit(12);
  FileHandle kept;
  if (!kept.Create("kept.txt", nullptr)) _exit(13);
  kept.allowDelete = false;
  FileHandle part;
  if (!part.Create("part.txt", nullptr)) _exit(14);
  part.Write("p", 1);
  if (fchmod(static_cast<int>(part.handle), 0444) != 0) _exit(15);
  raise(first);
  if (!InterruptRequested()) _exit(16);
  if (access("part.txt", F_OK) != 0) _exit(17);
  raise(second);
  _exit(18);  // the second signal never returns here
}

TEST_F(InterruptionTest, SecondSignalEndsAtOnceRemovingOnlyUnfinishedFiles) {
  const int pairs[][2] = {{SIGINT, SIGINT}, {SIGTERM, SIGHUP}, {SIGHUP, SIGINT}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::to_string(pair[0]) + " then " + std::to_string(pair[1]));
    for (const char* name : {"done.txt", "kept.txt", "part.txt"}) stdfs::remove(Sys(name));
    WriteAll(Sys("opened.txt"), "o");
    EXPECT_EXIT(InterruptChild(dirName, pair[0], pair[1]), ::testing::ExitedWithCode(255),
                "The installation was cancelled");
    EXPECT_EQ(ReadAll(Sys("done.txt")), "d");
    EXPECT_EQ(ReadAll(Sys("opened.txt")), "o");
    EXPECT_TRUE(stdfs::exists(Sys("kept.txt")));
    EXPECT_FALSE(stdfs::exists(Sys("part.txt")));
  }
}

TEST_F(InterruptionTest, NoNoticeOnceTheRunHasShownIt) {
  EXPECT_EXIT(
      {
        InstallInterruptHandlers("The installation was cancelled");
        MarkInterruptNoticeShown();
        std::fputs("before", stderr);
        std::fflush(stderr);
        EndAtOnce(255);
      },
      ::testing::ExitedWithCode(255), "^before$");
}
#endif

}  // namespace
