// Holding the folders entries are written into (Windows): while held, a
// folder on an entry's way cannot be renamed away; once let go, it can.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/file_os.h"
#include "platform/folder_hold.h"

namespace fs = std::filesystem;

namespace {

OsName Narrow(const char* name) { return OsName{name, nullptr}; }

TEST(FolderHoldTest, FoldersOnTheWayCannotBeRenamedWhileHeld) {
  const fs::path base = fs::temp_directory_path() / ("kel-hold-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(base);
  fs::create_directories(base);
  const fs::path previous = fs::current_path();
  fs::current_path(base);

  HoldFoldersWhileWriting(true);
  ASSERT_TRUE(OsMakeDir(Narrow("a")));
  ASSERT_TRUE(OsMakeDir(Narrow("a\\b")));
  ASSERT_TRUE(OsMakeDir(Narrow("c")));
  const OsFile file = OsCreateFile(Narrow("a\\b\\f.txt"), true);
  ASSERT_NE(file, InvalidOsFile);
  OsCloseFile(file);
  // "a" and "a\b" are held: neither can be renamed or replaced.
  EXPECT_FALSE(MoveFileA("a\\b", "a\\moved"));
  EXPECT_FALSE(MoveFileA("a", "moved"));
  // An entry in another folder lets go of the chain it does not share.
  const OsFile other = OsCreateFile(Narrow("c\\g.txt"), true);
  ASSERT_NE(other, InvalidOsFile);
  OsCloseFile(other);
  EXPECT_TRUE(MoveFileA("a", "moved"));
  EXPECT_FALSE(MoveFileA("c", "c2"));
  HoldFoldersWhileWriting(false);
  EXPECT_TRUE(MoveFileA("c", "c2"));

  fs::current_path(previous);
  fs::remove_all(base);
}

}  // namespace
#endif
