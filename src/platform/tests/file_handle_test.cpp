// FileHandle against real files: positions and seeks, closing and the close
// count, the OpenFileTable and CloseAllFiles, the destructor's deletion, the
// write retry with injected failures, read failures and device reads.
#include "platform/file_handle.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <memory>

#include "platform/error_reporter.h"
#include "platform/tests/file_test_util.h"

namespace {

namespace stdfs = std::filesystem;
using filetest::FatalExitSeen;
using filetest::FileTest;
using filetest::Logged;
using filetest::RetryAnswers;
using filetest::RetryQuestions;

// Each test gets a fresh scratch folder and a fresh global errorReporter whose exit throws
// FatalExitSeen. Recorded messages and scripted retry answers start empty and every fault is
// disarmed; TearDown closes every listed file.
class FileHandleTest : public FileTest {};

TEST_F(FileHandleTest, SeeksFromEveryOriginLandOnTheExpectedByte) {
  WriteAll(Sys("data.bin"), "0123456789");
  struct Case {
    const char* name;
    int64_t startPos;
    SeekOrigin origin;
    int64_t offset;
    int64_t pos;
    uint8_t byte;  // ReadByte there; 0 at the end
  };
  // Each row starts from an absolute position, so SeekCurrent has a known base: 6 + (-4) gives 2.
  // SeekEnd counts from the 10-byte length, so -10 is byte 0 and +0 is 10, where ReadByte yields
  // 0.
  const Case cases[] = {
      {"begin", 7, SeekBegin, 3, 3, '3'},
      {"current forward", 2, SeekCurrent, 5, 7, '7'},
      {"current backward is made absolute", 6, SeekCurrent, -4, 2, '2'},
      {"end -1 is the last byte", 0, SeekEnd, -1, 9, '9'},
      {"end -10 is the first byte", 4, SeekEnd, -10, 0, '0'},
      {"end +0 reads nothing", 3, SeekEnd, 0, 10, 0},
  };
  FileHandle file;
  ASSERT_TRUE(file.Open(Name("data.bin").c_str(), nullptr));
  for (const Case& c : cases) {
    ASSERT_TRUE(file.Seek(SeekBegin, c.startPos)) << c.name;
    ASSERT_TRUE(file.Seek(c.origin, c.offset)) << c.name;
    EXPECT_EQ(file.Tell(), c.pos) << c.name;
    // Length must report the size without moving the position, which the next check confirms.
    EXPECT_EQ(file.Length(), 10) << c.name;
    EXPECT_EQ(file.Tell(), c.pos) << c.name << ": Length moved the position";
    EXPECT_EQ(file.ReadByte(), c.byte) << c.name;
  }
}

// Create truncates an existing file, sets created and keeps both names. Consecutive writes append,
// so Tell is 3 + 4 = 7 and the longer old contents are gone.
TEST_F(FileHandleTest, CreateWritesAndTruncatesAndStoresBothNames) {
  WriteAll(Sys("out.bin"), "old contents that must go");
  const std::string narrow = Name("out.bin");
  // Widened byte by byte, which matches the narrow name only for ASCII characters.
  const std::u16string wideFull(narrow.begin(), narrow.end());
  FileHandle file;
  ASSERT_TRUE(file.Create(Name("out.bin").c_str(), wideFull.c_str()));
  EXPECT_TRUE(file.created);
  EXPECT_STREQ(file.FileName(), Name("out.bin").c_str());
  EXPECT_EQ(std::u16string(file.WideFileName()), wideFull);
  file.Write("abc", 3);
  file.Write("defg", 4);
  EXPECT_EQ(file.Tell(), 7);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadAll(Sys("out.bin")), "abcdefg");
}

TEST_F(FileHandleTest, NarrowNameIsConvertedFromTheWideOneWhenAbsent) {
  const std::string narrow = Name("w.txt");
  const std::u16string wide(narrow.begin(), narrow.end());
  FileHandle file;
  // With no narrow name given, Create derives FileName from the wide one.
  ASSERT_TRUE(file.Create(nullptr, wide.c_str()));
  EXPECT_STREQ(file.FileName(), narrow.c_str());
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(stdfs::exists(Sys("w.txt")));
}

// Close counts every call, including one on a closed object, which also succeeds: one call before
// Create plus two after it gives 3. A closed object also accepts RawSeek and is not a device.
TEST_F(FileHandleTest, CloseCountsEveryCallAndClosedObjectsAreHarmless) {
  FileHandle file;
  EXPECT_TRUE(file.Close()) << "closing a closed object";
  EXPECT_EQ(file.CloseCount(), 1u);
  EXPECT_TRUE(file.RawSeek(SeekBegin, 5)) << "RawSeek of a closed object";
  EXPECT_FALSE(file.IsDevice());
  ASSERT_TRUE(file.Create(Name("c.bin").c_str(), nullptr));
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.CloseCount(), 3u);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileHandleTest, WriteOfZeroBytesMakesNoSystemCall) {
  FileHandle file;
  ASSERT_TRUE(file.Create(Name("z.bin").c_str(), nullptr));
  fileFaults.write.Arm(1, true);
  // A zero-length write makes no system call, so the fault armed for the first call never fires
  // and nothing asks about a retry.
  file.Write("x", 0);
  EXPECT_EQ(fileFaults.write.calls, 0u);
  EXPECT_EQ(RetryQuestions(), 0);
}

// FilePositionSaver puts the position back on scope exit only if the file stayed open throughout.
// After a close and reopen the new position 1 stands, while a plain seek to 5 is undone back to 1.
TEST_F(FileHandleTest, PositionSaverDoesNotMoveAFileClosedInBetween) {
  WriteAll(Sys("p.bin"), "abcdef");
  FileHandle file;
  ASSERT_TRUE(file.Open(Name("p.bin").c_str(), nullptr));
  ASSERT_TRUE(file.Seek(SeekBegin, 4));
  {
    FilePositionSaver saver(file);
    file.Close();
    ASSERT_TRUE(file.Open(Name("p.bin").c_str(), nullptr));
    ASSERT_TRUE(file.Seek(SeekBegin, 1));
  }
  EXPECT_EQ(file.Tell(), 1) << "moved back although the file was reopened";
  {
    FilePositionSaver saver(file);
    ASSERT_TRUE(file.Seek(SeekBegin, 5));
  }
  EXPECT_EQ(file.Tell(), 1) << "not moved back while open";
}

TEST_F(FileHandleTest, PreallocateSetsTheSizeAndRewinds) {
  FileHandle file;
  ASSERT_TRUE(file.Create(Name("pre.bin").c_str(), nullptr));
  // Preallocate grows the file to 4096 bytes and rewinds, so the write lands at 0. Truncate then
  // cuts at the current position 2, leaving only "hi".
  file.Preallocate(4096);
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(file.Length(), 4096);
  file.Write("hi", 2);
  file.Seek(SeekBegin, 2);
  EXPECT_TRUE(file.Truncate());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadAll(Sys("pre.bin")), "hi");
}

// Only a file that this object created, that is still open at destruction and that has allowDelete
// set is removed. A kept file, an opened file and an already closed file all survive, and no table
// slot remains afterwards.
TEST_F(FileHandleTest, DestructorDeletesOnlyCreatedFilesThatMayBeDeleted) {
  WriteAll(Sys("existing.bin"), "keep");
  {
    FileHandle created;
    ASSERT_TRUE(created.Create(Name("created.bin").c_str(), nullptr));
    created.Write("half", 4);
    FileHandle kept;
    ASSERT_TRUE(kept.Create(Name("kept.bin").c_str(), nullptr));
    kept.allowDelete = false;
    FileHandle opened;
    ASSERT_TRUE(opened.Open(Name("existing.bin").c_str(), nullptr, true));
    FileHandle finished;
    ASSERT_TRUE(finished.Create(Name("finished.bin").c_str(), nullptr));
    finished.Close();
  }
  EXPECT_FALSE(stdfs::exists(Sys("created.bin")));
  EXPECT_TRUE(stdfs::exists(Sys("kept.bin")));
  EXPECT_EQ(ReadAll(Sys("existing.bin")), "keep");
  EXPECT_TRUE(stdfs::exists(Sys("finished.bin")));
  for (FileHandle* slot : OpenFileTable) EXPECT_EQ(slot, nullptr);
}

// A fatal report closes every file in the table and deletes created files that are still open and
// may be deleted. Opened files and already closed files are left as they are.
TEST_F(FileHandleTest, FatalExitClosesEveryListedFileAndRemovesUnfinishedOnes) {
  WriteAll(Sys("archive.kel"), "archive bytes");
  FileHandle archive;
  ASSERT_TRUE(archive.Open(Name("archive.kel").c_str(), nullptr));
  FileHandle unfinished;
  ASSERT_TRUE(unfinished.Create(Name("unfinished.txt").c_str(), nullptr));
  unfinished.Write("partial", 7);
  FileHandle keep;
  ASSERT_TRUE(keep.Create(Name("keep.txt").c_str(), nullptr));
  keep.allowDelete = false;
  FileHandle done;
  ASSERT_TRUE(done.Create(Name("done.txt").c_str(), nullptr));
  done.Write("complete", 8);
  ASSERT_TRUE(done.Close());

  // Raised first so the process code, ExitFatal, can be told apart from the stored merged code.
  errorReporter.RaiseExitCode(ExitCrcError);
  try {
    errorReporter.ReportReadError("archive.kel");
    FAIL() << "ReportReadError returned";
  } catch (const FatalExitSeen& seen) {
    EXPECT_EQ(seen.code, ExitFatal) << "the process ends with the fatal code";
  }
  EXPECT_EQ(errorReporter.ExitCodeValue(), ExitCrcError) << "the merged code stays";
  EXPECT_FALSE(archive.IsOpen());
  EXPECT_FALSE(unfinished.IsOpen());
  EXPECT_FALSE(keep.IsOpen());
  EXPECT_EQ(ReadAll(Sys("archive.kel")), "archive bytes");
  EXPECT_FALSE(stdfs::exists(Sys("unfinished.txt")));
  EXPECT_TRUE(stdfs::exists(Sys("keep.txt")));
  EXPECT_EQ(ReadAll(Sys("done.txt")), "complete");
  // keep's CloseAndDelete reports false (deletion not allowed); its close
  // still succeeded, so no slot refers to a closed file.
  for (FileHandle* slot : OpenFileTable) EXPECT_EQ(slot, nullptr);
  // A file closed at a fatal exit reports nothing even if closing again.
  EXPECT_TRUE(archive.Close());
}

// One handle more than the table holds still opens and reads, but CloseAllFiles closes only the
// listed handles, so the extra one must be closed by hand.
TEST_F(FileHandleTest, FilesBeyondTheTableStillWorkButAreNotClosedByCloseAll) {
  WriteAll(Sys("shared.bin"), "s");
  std::vector<std::unique_ptr<FileHandle>> files;
  for (int i = 0; i < OpenFileTableSlots + 1; ++i) {
    files.push_back(std::make_unique<FileHandle>());
    ASSERT_TRUE(files.back()->Open(Name("shared.bin").c_str(), nullptr)) << i;
  }
  FileHandle& extra = *files.back();
  EXPECT_EQ(extra.ReadByte(), 's');
  EXPECT_TRUE(CloseAllFiles());
  for (int i = 0; i < OpenFileTableSlots; ++i) EXPECT_FALSE(files[i]->IsOpen()) << i;
  EXPECT_TRUE(extra.IsOpen());
  EXPECT_TRUE(extra.Close());
}

// A failed write that the user retries: the file must hold every byte once.
// The failures stop after `failures` Retry answers (the disk was cleared).
int retriesBeforeSpaceIsFree = 0;

// Always answers Retry and counts the question. Once the count reaches retriesBeforeSpaceIsFree,
// the write fault is disarmed, so with 2 the first retry still fails and the second goes through.
bool RetryAndFreeSpace(const char*) {
  if (++RetryQuestions() >= retriesBeforeSpaceIsFree) fileFaults.write.Disarm();
  return true;
}

// Write must go on after the bytes already written. With 3 partial bytes on the second write,
// "bra" is already on disk and the retry writes only "vo-".
TEST_F(FileHandleTest, WriteRetryContinuesWithoutGapOrDuplicate) {
  struct Case {
    const char* name;
    uint32_t failingWrite;  // the first Write system call that fails (1-based)
    int failures;           // consecutive failing calls, each answered Retry
    uint32_t partialBytes;  // bytes each failing call still writes
  };
  const Case cases[] = {
      {"first write fails, nothing written", 1, 1, 0},
      {"second write fails after 3 of its bytes", 2, 1, 3},
      {"fails twice in a row, 5 bytes each time", 2, 2, 5},
      {"last write fails after all but one byte", 3, 1, 6},
  };
  const std::string chunks[] = {"alpha-", "bravo-", "charlie"};
  errorReporter.hooks.askWriteRetry = RetryAndFreeSpace;
  for (const Case& c : cases) {
    RetryQuestions() = 0;
    retriesBeforeSpaceIsFree = c.failures;
    FileHandle file;
    // Create truncates the r.bin left by the previous row.
    ASSERT_TRUE(file.Create(Name("r.bin").c_str(), nullptr)) << c.name;
    fileFaults.write.Arm(c.failingWrite, true);
    fileFaults.writePartialBytes = c.partialBytes;
    for (const std::string& chunk : chunks) {
      file.Write(chunk.data(), static_cast<uint32_t>(chunk.size()));
    }
    fileFaults.DisarmAll();
    EXPECT_EQ(RetryQuestions(), c.failures) << c.name;
    // 6 + 6 + 7 bytes, with no gap and no repeat.
    EXPECT_EQ(file.Tell(), 19) << c.name;
    ASSERT_TRUE(file.Close()) << c.name;
    EXPECT_EQ(ReadAll(Sys("r.bin")), "alpha-bravo-charlie") << c.name;
  }
}

// Cancel ends the process with ExitWriteError and stores that code. It also logs 116 with the file
// name, deletes the partial output and closes the source without changing it.
TEST_F(FileHandleTest, WriteCancelEndsWithFiveAndRemovesThePartialFile) {
  WriteAll(Sys("source.kel"), "archive");
  FileHandle source;
  ASSERT_TRUE(source.Open(Name("source.kel").c_str(), nullptr));
  FileHandle out;
  ASSERT_TRUE(out.Create(Name("out.txt").c_str(), nullptr));
  out.Write("first part", 10);
  fileFaults.write.Arm(1, false);
  fileFaults.writePartialBytes = 4;
  RetryAnswers() = {false};
  try {
    out.Write("second part", 11);
    FAIL() << "Write returned after Cancel";
  } catch (const FatalExitSeen& seen) {
    EXPECT_EQ(seen.code, ExitWriteError);
  }
  EXPECT_EQ(errorReporter.ExitCodeValue(), ExitWriteError);
  EXPECT_EQ(RetryQuestions(), 1);
  EXPECT_FALSE(stdfs::exists(Sys("out.txt")));
  EXPECT_FALSE(source.IsOpen());
  EXPECT_EQ(ReadAll(Sys("source.kel")), "archive");
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0].id, 116);
  EXPECT_EQ(Logged()[0].name, Name("out.txt"));
}

// With reportErrors off, failures come back as results: Read gives -1 and Write drops its bytes
// without asking. Seek gives false, Tell gives -1, and Close gives false while still leaving the
// file closed; the exit code stays success.
TEST_F(FileHandleTest, FailuresWithoutErrorReportingComeBackAsResults) {
  WriteAll(Sys("in.bin"), "data");
  FileHandle file;
  ASSERT_TRUE(file.Open(Name("in.bin").c_str(), nullptr, true));
  file.reportErrors = false;
  fileFaults.read.Arm(1, false);
  char buffer[8];
  EXPECT_EQ(file.Read(buffer, 4), -1);
  fileFaults.write.Arm(1, false);
  file.Write("xy", 2);  // ignored silently
  EXPECT_EQ(RetryQuestions(), 0);
  fileFaults.seek.Arm(1, false);
  EXPECT_FALSE(file.Seek(SeekBegin, 1));
  // Armed again for Tell, whose result here comes from a seek call.
  fileFaults.seek.Arm(1, false);
  EXPECT_EQ(file.Tell(), -1);
  fileFaults.close.Arm(1, false);
  EXPECT_FALSE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(errorReporter.ExitCodeValue(), ExitSuccess);
}

TEST_F(FileHandleTest, ReportedFailuresEndTheRunWithTheirCodes) {
  struct Case {
    const char* name;
    FaultInjector* fault;
    int exitCode;
    int messageId;
  };
  const Case cases[] = {
      {"read", &fileFaults.read, ExitFatal, 117},
      {"seek", &fileFaults.seek, ExitFatal, 516},
      {"close", &fileFaults.close, ExitFatal, 118},
  };
  WriteAll(Sys("in.bin"), "data");
  for (const Case& c : cases) {
    // The global reporter keeps its code across rows, so it is reset for each row.
    errorReporter.Reset();
    Logged().clear();
    FileHandle file;
    ASSERT_TRUE(file.Open(Name("in.bin").c_str(), nullptr)) << c.name;
    c.fault->Arm(1, false);
    char buffer[4];
    try {
      if (c.fault == &fileFaults.read) file.Read(buffer, 4);
      if (c.fault == &fileFaults.seek) file.Seek(SeekBegin, 2);
      if (c.fault == &fileFaults.close) file.Close();
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining rows still run.
      ADD_FAILURE() << c.name << ": returned";
    } catch (const FatalExitSeen& seen) {
      EXPECT_EQ(seen.code, c.exitCode) << c.name;
    }
    fileFaults.DisarmAll();
    EXPECT_FALSE(file.IsOpen()) << c.name;
    ASSERT_EQ(Logged().size(), 1u) << c.name;
    EXPECT_EQ(Logged()[0].id, c.messageId) << c.name;
  }
}

// Plain Open and Create fail quietly, while the OrReport forms log 109 or 110. A failed open
// leaves the exit code at success, but a failed create raises ExitCreateError.
TEST_F(FileHandleTest, OpenAndCreateFailuresReportOnlyThroughTheOrReportForms) {
  FileHandle file;
  EXPECT_FALSE(file.Open(Name("missing.bin").c_str(), nullptr));
  EXPECT_TRUE(Logged().empty());
  EXPECT_FALSE(file.OpenOrReport(Name("missing.bin").c_str(), nullptr));
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0].id, 109);
  EXPECT_EQ(errorReporter.ExitCodeValue(), ExitSuccess);

  EXPECT_FALSE(file.Create(Name("no\\such\\folder.bin").c_str(), nullptr));
  EXPECT_EQ(Logged().size(), 1u);
  EXPECT_FALSE(file.CreateOrReport(Name("no\\such\\folder.bin").c_str(), nullptr));
  ASSERT_EQ(Logged().size(), 2u);
  EXPECT_EQ(Logged()[1].id, 110);
  EXPECT_EQ(errorReporter.ExitCodeValue(), ExitCreateError);
}

// CreateNew fails on an existing name without touching its contents; a fresh name is created, and
// CloseAndDelete removes it again.
TEST_F(FileHandleTest, CreateNewRefusesAnExistingName) {
  WriteAll(Sys("probe.tmp"), "there");
  FileHandle file;
  EXPECT_FALSE(file.CreateNew(Name("probe.tmp").c_str(), nullptr));
  EXPECT_EQ(ReadAll(Sys("probe.tmp")), "there");
  ASSERT_TRUE(file.CreateNew(Name("fresh.tmp").c_str(), nullptr));
  EXPECT_TRUE(file.CloseAndDelete());
  EXPECT_FALSE(stdfs::exists(Sys("fresh.tmp")));
}

// A pipe whose read fails is read again once with 20000 bytes when more was
// asked; a smaller failed read is not retried.
TEST_F(FileHandleTest, FailedLargeReadOfAPipeIsRetriedWith20000Bytes) {
  int fds[2];
#ifdef _WIN32
  // The 65536-byte buffer holds the 30000 bytes written below, and the reader needs the OS handle
  // rather than the CRT descriptor.
  ASSERT_EQ(_pipe(fds, 65536, _O_BINARY), 0);
  const OsFile readEnd = static_cast<OsFile>(_get_osfhandle(fds[0]));
#else
  ASSERT_EQ(pipe(fds), 0);
  const OsFile readEnd = fds[0];
#endif
  const std::string data(30000, 'p');
  ASSERT_EQ(write(fds[1], data.data(), 30000), 30000);
  FileHandle file;
  // The handle is set directly, so the object reads the pipe, which counts as a device.
  file.handle = readEnd;
  EXPECT_TRUE(file.IsDevice());
  std::vector<char> buffer(30000);
  fileFaults.read.Arm(1, false);
  // The injected failure hits the 25000-byte read. Since more than 20000 was asked, it is read
  // again with 20000, and the pipe's 30000 bytes cover that.
  EXPECT_EQ(file.RawRead(buffer.data(), 25000), 20000);
  fileFaults.read.Arm(1, false);
  // A failed read of 20000 bytes asks for no more than 20000, so it is not retried.
  EXPECT_EQ(file.RawRead(buffer.data(), 20000), -1);
  // Cleared before the descriptors are closed, so the object no longer refers to the pipe.
  file.handle = InvalidOsFile;
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
