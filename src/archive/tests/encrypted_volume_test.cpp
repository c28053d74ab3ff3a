// Encrypted data, encrypted headers and multi-volume sets, read back from
// archives that the packer's writer and finisher made: the password
// question, wrong passwords, a file split over three volumes in both
// numberings, a missing, renamed or damaged volume, and a broken part.
//
// ReadAll below is the archive-level part of an extraction (header loop, the
// stream set up per file, the volume switch from the stream and between
// headers), with the files' bytes kept in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "archive/archive_file.h"
#include "archive/ask_password.h"
#include "archive/volume_switch.h"
#include "crypt/key_cache.h"
#include "crypt/key_derivation.h"
#include "archive_test_support.h"
#include "pack/archive_finisher.h"
#include "pack/archive_writer.h"
#include "pack/tests/memory_writer_source.h"
#include "unpack/decompressor.h"

namespace fs = std::filesystem;

namespace {

// ---- Making archives ----


using Files = std::map<std::string, std::string>;

// Builds four files that exercise different paths: at least 50000 bytes of repeating text that
// packs well, 30001 bytes of pseudorandom noise that does not, an empty file with no data, and a
// five-byte file. Several tests compare what they read back with a fresh call, so every call must
// return identical contents.
Files SampleFiles() {
  std::string text;
  // Appends whole lines until the text first reaches 50000 bytes. The line numbers cycle through 0
  // to 96, so the text repeats every 97 lines.
  for (int i = 0; text.size() < 50000; ++i) text += "line " + std::to_string(i % 97) + " of the text\n";
  // The fixed seed gives the same noise on every call, so a result read back can be compared with
  // another call's map.
  std::mt19937 random(7);
  std::string noise(30001, 0);
  // Each 32-bit output of the generator is cut to its low byte.
  for (char& c : noise) c = static_cast<char>(random());
  return {{"a.txt", text}, {"b.bin", noise}, {"empty", ""}, {"c.txt", "short"}};
}

// Creates the shared volumes folder under the test framework's temporary folder. RemoveAtExit
// keeps names in a set, so registering the folder on every call keeps only one entry.
std::string TempPath(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / "kel_volumes";
  fs::create_directories(dir);
  // The whole folder goes when the test program ends.
  RemoveAtExit(dir.string());
  return (dir / name).string();
}

// Removes every entry in the folder whose name starts with the first four characters of the given
// file name. For "miss.kel" the stem is "miss", so the volumes and any renamed parts left by an
// earlier run or case go too.
void RemoveSet(const std::string& first) {
  const fs::path dir = fs::path(first).parent_path();
  const std::string stem = fs::path(first).filename().string().substr(0, 4);
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(stem, 0) == 0) fs::remove(e.path());
  }
}

// Writes `files` as an archive and finishes it; returns the volumes made.
std::vector<std::string> MakeArchive(const std::string& output, const Files& files, int level,
                                     bool solid, const FinishOptions& finish) {
  // Clears an earlier set first, so the volume counts and file checks in the tests see only what
  // this call writes.
  RemoveSet(output);
  // The writer first produces a single plain archive. FinishArchive then turns it into the final
  // encrypted or split volumes, and the plain file is deleted afterwards.
  const std::string plain = output + ".plain";
  // "w+b" creates or truncates the file and opens it for both reading and writing.
  std::FILE* out = std::fopen(plain.c_str(), "w+b");
  EXPECT_NE(out, nullptr);
  ArchiveWriter writer(out);
  EXPECT_TRUE(writer.Begin(solid, level));
  // std::map iterates in key order, so the archive always holds a.txt, b.bin, c.txt and empty in
  // that order. The volume tests rely on a.txt being the file that crosses from the first volume
  // into the second.
  for (const auto& [name, data] : files) {
    WriterEntry entry;
    entry.name = name;
    entry.mtime.year = 2024;
    entry.mtime.month = 5;
    entry.mtime.day = 6;
    entry.size = data.size();
    MemoryWriterSource source(data);
    EXPECT_TRUE(writer.AddEntry(entry, &source, nullptr, nullptr)) << writer.errorText;
  }
  EXPECT_TRUE(writer.Finish());
  std::fclose(out);
  std::vector<std::string> written;
  std::string error;
  // On success `written` lists the volumes in set order. Callers read from its first element.
  EXPECT_TRUE(FinishArchive(plain, 0, output, finish, written, error)) << error;
  fs::remove(plain);
  return written;
}

// ---- Reading them back ----

class StringSink : public UnpackedSink {
 public:
  // Appends each chunk that the stream or decompressor produces, so `text` ends up holding the
  // whole unpacked file.
  void Write(const void* data, uint32_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
  std::string text;
};

// When a split file's packed bytes run out in one volume, the stream calls this to open the next
// volume. It passes itself, so reading can go on inside the same file.
class VolumeStream : public PackedDataStream {
 public:
  bool SwitchToNextVolume() override { return ::SwitchToNextVolume(*archive, this, 'X'); }
  ArchiveFile* archive = nullptr;
};

struct ReadResult {
  Files files;                 // files whose CRC matched
  std::vector<std::string> badCrc;  // names whose CRC failed
  bool volumeMissing = false;
};

// Walks the headers of the set from the first volume. For each file it seeks to its data, sets up
// decryption and the CRCs, then copies or decompresses the data into a StringSink. It sorts each
// name by whether the unpacked CRC matches the header. It stops on the end block (unless another
// volume follows), a missing volume or a closed archive.
ReadResult ReadAll(const std::string& first, const char* password) {
  ReadResult result;
  ExtractOptions options;
  StrCopyBounded(options.password, password, sizeof(options.password));
  ArchiveFile archive(&options);
  // IsArchive can succeed while leaving the archive closed, for example when encrypted headers
  // fail with a wrong password. IsOpen catches that case.
  if (!archive.Open(first.c_str(), nullptr) || !archive.IsArchive(true) || !archive.IsOpen()) {
    return result;
  }
  VolumeStream stream;
  stream.archive = &archive;
  // A single decompressor serves every file, and its window is set up once before the loop. Solid
  // files can therefore continue from the data of the file before them.
  Decompressor decompressor(&stream);
  decompressor.SetupWindow(nullptr);
  for (;;) {
    // When no header is left in this volume, reading goes on only if the last file's part
    // continues in the next volume and the switch succeeds.
    if (archive.ReadHeader() == 0) {
      if (!stream.splitContinues || !::SwitchToNextVolume(archive, nullptr, 'X')) break;
    }
    // An end block ends the walk unless its flags say that another volume follows. After the
    // switch, the position is put back to currentBlockPos so the next ReadHeader starts from that
    // block.
    if (archive.currentHeaderType == HeaderEnd) {
      if (!(archive.endHeader.flags & EndNextVolume)) break;
      if (!::SwitchToNextVolume(archive, nullptr, 'X')) break;
      archive.Seek(SeekBegin, static_cast<int64_t>(archive.currentBlockPos));
      continue;
    }
    if (archive.currentHeaderType != HeaderFile) {
      archive.SeekToNext();
      continue;
    }
    FileHeader& h = archive.fileHeader;
    // The remembered flag lets an empty ReadHeader in the next round know that a switch is still
    // needed.
    stream.splitContinues = (h.flags & FileSplitAfter) != 0;
    // A part that continues from an earlier volume was already read through the stream's switch,
    // during the iteration of the file that started it. Directories carry no data.
    if ((h.flags & FileSplitBefore) || archive.IsDirectory()) {
      archive.SeekToNext();
      continue;
    }
    const std::string name = h.name;
    // The packed data ends where the next block begins. For example, nextBlockPos 1200 with
    // packedSize 500 gives a seek to 700.
    archive.Seek(SeekBegin, static_cast<int64_t>(archive.nextBlockPos - h.packedSize64));
    StringSink sink;
    // The per-file counters restart for each file. The CRCs start at all ones and are inverted
    // before the comparison below.
    stream.volumeMissing = false;
    stream.packedReadCount = 0;
    stream.unpackedWriteCount = 0;
    stream.unpackedCrc = 0xFFFFFFFFu;
    stream.packedCrc = 0xFFFFFFFFu;
    // Decryption is set up only for files with FileEncrypted, and the salt is passed only when
    // FileHasSalt is set. The unpack version selects the scheme.
    stream.SetupDecryption((h.flags & FileEncrypted) ? h.unpackVersion : 0, password,
                           (h.flags & FileHasSalt) ? h.salt : nullptr, h.unpackVersion >= 36);
    // The stream pulls exactly packedSize bytes from the archive's packed source and writes the
    // unpacked bytes into this file's sink.
    stream.packedRemaining = static_cast<int64_t>(h.packedSize64);
    stream.sourceArchive = &archive.packedSource;
    stream.destFile = &sink;
    // Stored files are copied straight through. Packed files are decompressed up to the expected
    // size, and the solid flag decides whether the previous file's window is kept.
    if (h.method == MethodStore) {
      CopyStored(stream, static_cast<int64_t>(h.unpackedSize64));
    } else {
      decompressor.expectedSize = static_cast<int64_t>(h.unpackedSize64);
      decompressor.Decompress(h.unpackVersion, (h.flags & FileSolid) != 0);
    }
    // After a switch the record holds the last part, whose dataCrc is the
    // file's.
    if (~stream.unpackedCrc == archive.fileHeader.dataCrc) {
      result.files[name] = sink.text;
    } else {
      result.badCrc.push_back(name);
    }
    // A missing volume or a closed archive ends the walk. The current file has already been sorted
    // by its CRC before this check.
    if (stream.volumeMissing || !archive.IsOpen()) {
      result.volumeMissing = stream.volumeMissing;
      break;
    }
    archive.SeekToNext();
  }
  // The last sink was local to the loop and no longer exists, so the stream's pointers are cleared
  // before it is destroyed.
  stream.sourceArchive = nullptr;
  stream.destFile = nullptr;
  return result;
}

// A user who answers the password and next-volume questions from scripts.
class ScriptedUser : public LogRecorder {
 public:
  // The answers are used in order. Once the script runs out, every further question is answered
  // with Cancel.
  std::vector<std::string> passwords;  // "" = OK on an empty field, "\x1b" = Cancel
  std::vector<std::string> volumeAnswers;  // "" = Cancel
  // Holds the name the reader proposed for each next-volume question, in asking order.
  std::vector<std::string> askedVolumes;
  // Counts every question, including those asked after the script ran out.
  int passwordQuestions = 0;
  PasswordMode lastMode = PasswordForFile;

  // A Cancel answer clears the buffer and returns false. Any other answer, including an empty one,
  // returns true, so an OK on an empty field reaches AskPassword as an empty password.
  bool QueryPassword(PasswordMode mode, const char*, char* password, size_t size) override {
    lastMode = mode;
    const std::string answer = passwordQuestions < static_cast<int>(passwords.size())
                                   ? passwords[passwordQuestions]
                                   : "\x1b";
    ++passwordQuestions;
    if (answer == "\x1b") {
      password[0] = 0;
      return false;
    }
    // snprintf cuts the answer to size - 1 characters plus the terminator.
    std::snprintf(password, size, "%s", answer.c_str());
    return true;
  }
  // Returns false, which means Cancel, when the script has no answer for this question or the
  // answer is empty. Otherwise it overwrites the proposed name with the scripted path.
  bool QueryNextVolume(char* name, size_t size) override {
    askedVolumes.push_back(name);
    if (askedVolumes.size() > volumeAnswers.size() || volumeAnswers[askedVolumes.size() - 1].empty())
      return false;
    std::snprintf(name, size, "%s", volumeAnswers[askedVolumes.size() - 1].c_str());
    return true;
  }
};

// Clears both the session password and the typed password, so a password left from one case cannot
// answer the next case's question.
void ResetPasswords() {
  sessionPasswords.password[0] = 0;
  sessionPasswords.typedPassword[0] = 0;
}

// Matches a substring of any recorded error line, so the test text need not be the whole message.
bool HasError(const LogRecorder& log, const std::string& text) {
  for (const std::string& e : log.errors) {
    if (e.find(text) != std::string::npos) return true;
  }
  return false;
}

// ---- Round trips ----

struct RoundTripCase {
  const char* name;
  const char* output;
  int level;
  bool solid;
  const char* password;
  bool encryptHeaders;
  // A value of 0 means no splitting. Those cases expect a single file, and the size limit is
  // checked only when this is nonzero.
  uint64_t volumeBytes;
  bool oldNames;
  size_t volumes;  // files the set must consist of
};

TEST(EncryptedVolumes, RoundTrips) {
  const RoundTripCase cases[] = {
      {"encrypted stored", "rt1.kel", 0, false, "secret", false, 0, false, 1},
      {"encrypted packed", "rt2.kel", 3, false, "p\xc3\xa4ss w\xc3\xb6rd", false, 0, false, 1},
      {"encrypted headers, solid", "rt3.kel", 3, true, "secret", true, 0, false, 1},
      {"three volumes, new names", "rt4.exe", 0, false, "", false, 32 * 1024, false, 3},
      {"three volumes, old names", "rt5.kel", 0, false, "", false, 32 * 1024, true, 3},
      {"volumes, packed, solid", "rt6.kel", 2, true, "", false, 12 * 1024, false, 3},
      {"volumes, encrypted headers", "rt7.kel", 0, false, "x", true, 32 * 1024, false, 3},
  };
  const Files files = SampleFiles();
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    // The passwords are cleared for each case, so that an unencrypted case does not inherit the
    // previous case's session password.
    ResetPasswords();
    FinishOptions finish;
    finish.password = c.password;
    finish.encryptHeaders = c.encryptHeaders;
    finish.volumeBytes = c.volumeBytes;
    finish.oldVolumeNames = c.oldNames;
    const std::string output = TempPath(c.output);
    const std::vector<std::string> volumes = MakeArchive(output, files, c.level, c.solid, finish);
    // ASSERT ends the test on a wrong count, because the loops below index the volumes.
    ASSERT_EQ(volumes.size(), c.volumes);
    for (const std::string& v : volumes) {
      if (c.volumeBytes != 0) {
        EXPECT_LE(fs::file_size(v), c.volumeBytes) << v;
      }
    }
    // Plain cases pass "", and their files carry no FileEncrypted flag, so no decryption is set
    // up.
    const ReadResult got = ReadAll(volumes.front(), c.password);
    EXPECT_EQ(got.files, files);
    EXPECT_TRUE(got.badCrc.empty());
    // The message is streamed only when the expectation fails, that is, when errors is not empty,
    // so front() is never called on an empty vector.
    EXPECT_TRUE(log.errors.empty()) << log.errors.front();
    EXPECT_EQ(errorReporter.ExitCodeValue(), 0);
  }
}

TEST(EncryptedVolumes, EncryptedEntriesAreMarkedAndUnreadableWithoutTheKey) {
  LogRecorder log;
  FinishOptions finish;
  finish.password = "secret";
  const std::string output = TempPath("mark.kel");
  MakeArchive(output, SampleFiles(), 0, false, finish);
  ExtractOptions options;
  ArchiveFile archive(&options);
  // The reader is given no password. The header is still readable because only the file data is
  // encrypted.
  ASSERT_TRUE(archive.Open(output.c_str(), nullptr) && archive.IsArchive(false));
  ASSERT_NE(archive.SearchHeader(HeaderFile), 0);
  EXPECT_EQ(archive.fileHeader.flags & (FileEncrypted | FileHasSalt), FileEncrypted | FileHasSalt);
  EXPECT_EQ(archive.fileHeader.unpackVersion, 36);
  // The stored text is not in the file in the clear.
  std::FILE* f = std::fopen(output.c_str(), "rb");
  std::string bytes(static_cast<size_t>(fs::file_size(output)), 0);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  // At level 0 the data is stored, so every line of a.txt would show "of the text" in the file if
  // it were not encrypted.
  EXPECT_EQ(bytes.find("of the text"), std::string::npos);
}

// The reader keeps the keys of recent (password, salt) pairs, so the salt
// scheme decides how often a key is derived: once per archive for the file
// data and once for the headers by default, once per file with saltPerFile
// (the packer sets the headers' key up once in either case). Each count is taken with an empty key cache, for packing and for reading.
TEST(EncryptedVolumes, KeyDerivationsPerArchiveOrPerFile) {
  Files files;
  // Twelve named files plus "empty" give a fileCount of 13. The expected counts are therefore 1,
  // 2, 13 and 14.
  for (int i = 0; i < 12; ++i) files["f" + std::to_string(i) + ".txt"] = std::string(100 + i, 'a' + i);
  files["empty"] = "";
  const uint32_t fileCount = static_cast<uint32_t>(files.size());
  const struct {
    const char* name;
    bool encryptHeaders, saltPerFile;
    uint32_t derivations;  // packing, and again reading
  } cases[] = {
      {"-p", false, false, 1},
      {"-hp", true, false, 2},
      {"-p, salt per file", false, true, fileCount},
      {"-hp, salt per file", true, true, fileCount + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    ResetPasswords();
    FinishOptions finish;
    finish.password = "secret";
    finish.encryptHeaders = c.encryptHeaders;
    finish.saltPerFile = c.saltPerFile;
    const std::string output = TempPath("salts.kel");
    // Wiping the cache before packing and before reading keeps keys from earlier cases, or from
    // packing, from hiding a derivation.
    WipeKeyCache();
    uint32_t before = KeyDerivationCount();
    MakeArchive(output, files, 3, false, finish);
    EXPECT_EQ(KeyDerivationCount() - before, c.derivations) << "packing";

    WipeKeyCache();
    before = KeyDerivationCount();
    const ReadResult got = ReadAll(output, "secret");
    EXPECT_EQ(got.files, files);
    // With a salt per file the reader's four cache slots also lose the
    // headers' key now and then.
    if (c.saltPerFile) {
      EXPECT_GE(KeyDerivationCount() - before, c.derivations) << "reading";
    } else {
      EXPECT_EQ(KeyDerivationCount() - before, c.derivations) << "reading";
    }

    // The salts as stored: one for all files, or all different; never the
    // headers' salt.
    ExtractOptions options;
    StrCopyBounded(options.password, "secret", sizeof(options.password));
    ArchiveFile archive(&options);
    ASSERT_TRUE(archive.Open(output.c_str(), nullptr) && archive.IsArchive(true));
    std::set<std::string> salts;
    uint32_t encrypted = 0;
    while (archive.SearchHeader(HeaderFile) != 0) {
      const FileHeader& h = archive.fileHeader;
      ASSERT_EQ(h.flags & (FileEncrypted | FileHasSalt), FileEncrypted | FileHasSalt);
      ++encrypted;
      // Each raw salt is stored as a string, so the set counts the distinct salts.
      salts.insert(std::string(reinterpret_cast<const char*>(h.salt), sizeof(h.salt)));
      if (c.encryptHeaders) {
        EXPECT_NE(std::memcmp(archive.headerSalt, h.salt, sizeof(h.salt)), 0);
      }
      archive.SeekToNext();
    }
    EXPECT_EQ(encrypted, fileCount);
    EXPECT_EQ(salts.size(), c.saltPerFile ? fileCount : 1u);
  }
}

// Of the four files, the empty one has no bytes to decrypt, so its CRC matches under any password.
// That leaves 1 file good and 3 with bad CRCs.
TEST(EncryptedVolumes, WrongDataPasswordFailsEveryFileCrc) {
  LogRecorder log;
  ResetPasswords();
  FinishOptions finish;
  finish.password = "right";
  const std::string output = TempPath("wrongdata.kel");
  MakeArchive(output, SampleFiles(), 3, false, finish);
  const ReadResult got = ReadAll(output, "wrong");
  // The empty file has no data to get wrong.
  EXPECT_EQ(got.files.size(), 1u);
  EXPECT_EQ(got.badCrc.size(), 3u);
}

TEST(EncryptedVolumes, WrongHeaderPasswordStopsAtTheFirstHeader) {
  LogRecorder log;
  ResetPasswords();
  FinishOptions finish;
  finish.password = "right";
  finish.encryptHeaders = true;
  const std::string output = TempPath("wronghead.kel");
  MakeArchive(output, SampleFiles(), 3, false, finish);
  ExtractOptions options;
  StrCopyBounded(options.password, "wrong", sizeof(options.password));
  ArchiveFile archive(&options);
  ASSERT_TRUE(archive.Open(output.c_str(), nullptr));
  // IsArchive still returns true here, yet the archive ends up closed and marked broken.
  EXPECT_TRUE(archive.IsArchive(true));  // the look-ahead fails, not the test
  EXPECT_FALSE(archive.IsOpen());
  EXPECT_TRUE(archive.brokenHeader);
  EXPECT_TRUE(HasError(log, "CRC failed in the encrypted file"));
  EXPECT_EQ(errorReporter.ExitCodeValue(), 3);
}

TEST(EncryptedVolumes, HeaderPasswordIsAskedOnceAndCancelEndsTheRun) {
  FinishOptions finish;
  finish.password = "typed";
  finish.encryptHeaders = true;
  const std::string output = TempPath("askhead.kel");
  {
    // The packing runs under its own recorder, whose log is discarded when the scope closes.
    LogRecorder quiet;
    MakeArchive(output, SampleFiles(), 1, false, finish);
  }
  {
    ScriptedUser user;
    ResetPasswords();
    user.passwords = {"typed"};
    ExtractOptions options;
    ArchiveFile archive(&options);
    ASSERT_TRUE(archive.Open(output.c_str(), nullptr) && archive.IsArchive(true));
    int files = 0;
    // Walking every header needs the headers' key only once, so the single scripted answer must be
    // enough for the four file headers.
    while (archive.ReadHeader() != 0 && archive.currentHeaderType != HeaderEnd) {
      files += archive.currentHeaderType == HeaderFile;
      archive.SeekToNext();
    }
    EXPECT_EQ(files, 4);
    EXPECT_EQ(user.passwordQuestions, 1);
    EXPECT_EQ(user.lastMode, PasswordForHeaders);
    EXPECT_STREQ(sessionPasswords.password, "typed");
  }
  {
    ScriptedUser user;
    ResetPasswords();
    ExtractOptions options;
    ArchiveFile archive(&options);
    ASSERT_TRUE(archive.Open(output.c_str(), nullptr));
    // With no script, the question is answered with Cancel. The exit hook that LogRecorder
    // installed then throws TestFatalExit instead of ending the process.
    try {
      archive.IsArchive(true);
      ADD_FAILURE() << "a cancelled header password must end the run";
    } catch (const TestFatalExit& e) {
      EXPECT_EQ(e.code, 255);
    }
    EXPECT_EQ(runStatus.cancelState, CancelRequested);
  }
}

// ---- The password question's answers ----

TEST(AskPassword, Answers) {
  struct Case {
    const char* name;
    const char* sessionPassword;  // in force before the question
    const char* typedBefore;
    std::vector<std::string> answers;
    bool result;
    const char* output;
    int questions;
    int cancelState;
  } cases[] = {
      {"from the command line", "cmd", "", {"typed"}, true, "cmd", 0, Running},
      {"typed", "", "", {"typed"}, true, "typed", 1, Running},
      {"typed before", "", "earlier", {"typed"}, true, "earlier", 0, Running},
      {"OK on an empty field", "", "", {""}, false, "", 1, Running},
      {"Cancel", "", "", {"\x1b"}, false, "", 1, CancelRequested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUser user;
    ResetPasswords();
    SetSessionPassword(c.sessionPassword);
    StrCopyBounded(sessionPasswords.typedPassword, c.typedBefore, PasswordChars);
    user.passwords = c.answers;
    // The buffer starts as "stale", which shows that the failing cases also overwrite it with an
    // empty string.
    char output[PasswordChars] = "stale";
    EXPECT_EQ(AskPassword(PasswordForFile, "f", output, sizeof(output)), c.result);
    EXPECT_STREQ(output, c.output);
    EXPECT_EQ(user.passwordQuestions, c.questions);
    EXPECT_EQ(runStatus.cancelState, c.cancelState);
    // A password that came out is in force for the rest of the run.
    if (c.result) {
      EXPECT_STREQ(sessionPasswords.password, c.output);
    }
  }
  ResetPasswords();
}

TEST(AskPassword, LongPasswordsAreCutToTheBuffer) {
  ScriptedUser user;
  ResetPasswords();
  user.passwords = {std::string(300, 'x')};
  char output[PasswordChars];
  EXPECT_TRUE(AskPassword(PasswordForFile, "f", output, sizeof(output)));
  EXPECT_EQ(std::string(output), std::string(PasswordChars - 1, 'x'));
  char small[8];
  // No question is asked here, since a second one would be answered with Cancel. The password from
  // the first answer is in force for the run, cut to 7 characters.
  EXPECT_TRUE(AskPassword(PasswordForFile, "f", small, sizeof(small)));
  EXPECT_STREQ(small, "xxxxxxx");
  ResetPasswords();
}

TEST(AskPassword, WipeClearsRegisteredBuffers) {
  char buffer[16] = "secret";
  RegisterSecret(buffer, sizeof(buffer));
  SetSessionPassword("session");
  // The wipe clears every registered buffer and the session password. After UnregisterSecret, a
  // later wipe leaves the buffer untouched.
  WipeRegisteredSecrets();
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(sessionPasswords.password[0], 0);
  UnregisterSecret(buffer);
  std::snprintf(buffer, sizeof(buffer), "again");
  WipeRegisteredSecrets();
  EXPECT_STREQ(buffer, "again");
}

// ---- Volume troubles ----

struct VolumeSet {
  std::vector<std::string> volumes;
};

// The sample files add up to about 80 KB, stored at level 0 in 32 KiB volumes, and the callers
// assert that this makes three volumes. The recorder drops the packing log before the caller's
// ScriptedUser is installed.
VolumeSet ThreeVolumes(const char* output, bool oldNames = false) {
  LogRecorder quiet;
  FinishOptions finish;
  finish.volumeBytes = 32 * 1024;
  finish.oldVolumeNames = oldNames;
  return {MakeArchive(TempPath(output), SampleFiles(), 0, false, finish)};
}

TEST(VolumeSwitch, MissingMiddleVolumeIsAskedForThenReported) {
  const VolumeSet set = ThreeVolumes("miss.kel");
  ASSERT_EQ(set.volumes.size(), 3u);
  // The walk can no longer reach c.txt, b.bin or empty, all of which follow the part of a.txt that
  // continues into the deleted volume.
  fs::remove(set.volumes[1]);
  ScriptedUser user;
  user.volumeAnswers = {""};
  const ReadResult got = ReadAll(set.volumes[0], "");
  ASSERT_EQ(user.askedVolumes.size(), 1u);
  EXPECT_EQ(user.askedVolumes[0], set.volumes[1]);
  EXPECT_TRUE(HasError(user, "The required volume is absent"));
  EXPECT_TRUE(got.volumeMissing);
  ASSERT_EQ(got.badCrc.size(), 1u);
  EXPECT_EQ(got.badCrc[0], "a.txt");  // the file that crossed into it
}

TEST(VolumeSwitch, UserNamesTheVolumeElsewhere) {
  const VolumeSet set = ThreeVolumes("moved.kel");
  ASSERT_EQ(set.volumes.size(), 3u);
  // The second volume moved into a sub-folder; the next name then follows
  // the name the user gave, so the third is asked for too.
  const fs::path sub = fs::path(TempPath("sub"));
  fs::create_directories(sub);
  const std::string moved = (sub / "moved.part2.kel").string();
  fs::rename(set.volumes[1], moved);
  ScriptedUser user;
  // The first answer points to the moved file. The second gives the third volume's real path after
  // the name derived from the moved file is not found.
  user.volumeAnswers = {moved, set.volumes[2]};
  const ReadResult got = ReadAll(set.volumes[0], "");
  ASSERT_EQ(user.askedVolumes.size(), 2u);
  EXPECT_EQ(user.askedVolumes[0], set.volumes[1]);
  EXPECT_EQ(user.askedVolumes[1], (sub / "moved.part3.kel").string());
  EXPECT_EQ(got.files, SampleFiles());
  EXPECT_TRUE(user.errors.empty());
  // The sub folder itself lies under the kel_volumes folder, which is removed when the test
  // program ends.
  fs::remove(moved);
}

TEST(VolumeSwitch, OldNumberingNameIsTriedWithoutAQuestion) {
  const VolumeSet set = ThreeVolumes("oldn.kel");
  ASSERT_EQ(set.volumes.size(), 3u);
  // The new-numbering set's later volumes exist only under old-numbering
  // names: "oldn.part1.kel" is followed by "oldn.part1.k00", which (its
  // number now being "00") is followed by "oldn.part1.k01".
  fs::rename(set.volumes[1], TempPath("oldn.part1.k00"));
  fs::rename(set.volumes[2], TempPath("oldn.part1.k01"));
  ScriptedUser user;
  const ReadResult got = ReadAll(set.volumes[0], "");
  EXPECT_TRUE(user.askedVolumes.empty());
  EXPECT_EQ(got.files, SampleFiles());
}

TEST(VolumeSwitch, DamagedNextVolumeEndsTheRun) {
  const VolumeSet set = ThreeVolumes("damaged.kel", true);
  ASSERT_EQ(set.volumes.size(), 3u);
  // Overwriting the second volume keeps its name, so the switch finds a file that is not an
  // archive. The run then ends through the exit hook with code 2.
  std::FILE* f = std::fopen(set.volumes[1].c_str(), "wb");
  std::fputs("not an archive at all", f);
  std::fclose(f);
  ScriptedUser user;
  try {
    ReadAll(set.volumes[0], "");
    ADD_FAILURE() << "a damaged volume must end the run";
  } catch (const TestFatalExit& e) {
    EXPECT_EQ(e.code, 2);
  }
  EXPECT_TRUE(HasError(user, "The archive is either in unknown format or damaged"));
}

TEST(VolumeSwitch, BrokenPartReportsItsPackedCrc) {
  const VolumeSet set = ThreeVolumes("brokenpart.kel");
  ASSERT_EQ(set.volumes.size(), 3u);
  // Flip the byte before the end header of the first volume: the last bytes
  // of the part that continues in the second volume.
  std::fstream f(set.volumes[0], std::ios::in | std::ios::out | std::ios::binary);
  // With the end header taking the last seven bytes, offset -8 from the end is the last data byte
  // of the part. XOR with 0x40 flips a single bit of it.
  f.seekg(-8, std::ios::end);
  const char byte = static_cast<char>(f.get() ^ 0x40);
  // get advanced the position by one, so the put position is sought again. A seek is also what
  // lets a file stream switch from reading to writing.
  f.seekp(-8, std::ios::end);
  f.put(byte);
  f.close();
  ScriptedUser user;
  const ReadResult got = ReadAll(set.volumes[0], "");
  EXPECT_TRUE(HasError(user, "Packed data CRC failed in a.txt"));
  ASSERT_EQ(got.badCrc.size(), 1u);
  EXPECT_EQ(got.badCrc[0], "a.txt");
  // The other three files still read correctly, because the walk goes on after the bad part.
  EXPECT_EQ(got.files.size(), 3u);
}

TEST(VolumeSwitch, FinisherRefusesVolumesTooSmallForAHeader) {
  LogRecorder quiet;
  FinishOptions finish;
  // A 40-byte limit cannot hold even one header together with its data.
  finish.volumeBytes = 40;
  const std::string output = TempPath("tiny.kel");
  RemoveSet(output);
  const std::string plain = output + ".plain";
  std::FILE* out = std::fopen(plain.c_str(), "w+b");
  ArchiveWriter writer(out);
  ASSERT_TRUE(writer.Begin(false, 0));
  WriterEntry entry;
  entry.name = "x";
  entry.mtime.year = 2024;
  entry.mtime.month = 1;
  entry.mtime.day = 1;
  const std::string data = "data";
  entry.size = data.size();
  MemoryWriterSource source(data);
  ASSERT_TRUE(writer.AddEntry(entry, &source, nullptr, nullptr));
  ASSERT_TRUE(writer.Finish());
  std::fclose(out);
  std::vector<std::string> written;
  std::string error;
  EXPECT_FALSE(FinishArchive(plain, 0, output, finish, written, error));
  EXPECT_NE(error.find("too small"), std::string::npos) << error;
  // A refused finish leaves neither the first volume's file nor its .kelpack-part companion on
  // disk.
  EXPECT_FALSE(fs::exists(VolumeFileName(output, 0, false)));
  EXPECT_FALSE(fs::exists(VolumeFileName(output, 0, false) + ".kelpack-part"));
}

}  // namespace
