// Interruptions: created files are tracked until they are closed, and ending
// at once removes the tracked ones and nothing else. The signal handlers are
// tested in child processes (death tests): the first signal only asks, the
// second ends the process with 255 and removes the unfinished file.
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

TEST_F(InterruptionTest, CreatedFilesAreTrackedUntilTheyAreClosed) {
  const int before = TrackedUnfinishedFiles();
  WriteAll(Sys("existing.txt"), "e");
  {
    FileHandle opened;
    ASSERT_TRUE(opened.Open(Name("existing.txt").c_str(), nullptr, true));
    EXPECT_EQ(TrackedUnfinishedFiles(), before) << "an opened file is no unfinished one";
    FileHandle created;
    ASSERT_TRUE(created.Create(Name("new.txt").c_str(), nullptr));
    FileHandle probe;
    ASSERT_TRUE(probe.CreateNew(Name("probe.txt").c_str(), nullptr));
    EXPECT_EQ(TrackedUnfinishedFiles(), before + 2);
    created.Close();
    EXPECT_EQ(TrackedUnfinishedFiles(), before + 1);
  }
  // The destructor closes (and deletes) the probe.
  EXPECT_EQ(TrackedUnfinishedFiles(), before);
}

#ifndef _WIN32
// Runs in the child of a death test: a finished file and an unfinished one
// (by a relative name, from a current folder that the test then leaves), then
// the signals.
void InterruptChild(const std::string& folder, int first, int second) {
  InstallInterruptHandlers("The installation was cancelled");
  if (chdir(folder.c_str()) != 0) _exit(10);
  FileHandle done;
  if (!done.Create("done.txt", nullptr)) _exit(11);
  done.Write("d", 1);
  done.Close();
  FileHandle part;
  if (!part.Create("part.txt", nullptr)) _exit(12);
  part.Write("p", 1);
  if (chdir("/") != 0) _exit(13);
  raise(first);
  if (!InterruptRequested()) _exit(14);
  if (access((folder + "/part.txt").c_str(), F_OK) != 0) _exit(15);
  raise(second);
  _exit(16);  // the second signal never returns here
}

TEST_F(InterruptionTest, SecondSignalEndsAtOnceRemovingOnlyTheUnfinishedFile) {
  const int pairs[][2] = {{SIGINT, SIGINT}, {SIGTERM, SIGHUP}, {SIGHUP, SIGINT}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::to_string(pair[0]) + " then " + std::to_string(pair[1]));
    stdfs::remove(Sys("done.txt"));
    EXPECT_EXIT(InterruptChild(dirName, pair[0], pair[1]), ::testing::ExitedWithCode(255),
                "The installation was cancelled");
    EXPECT_EQ(ReadAll(Sys("done.txt")), "d");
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
