// The folders an installation made: the empty ones go, deepest first, a folder
// that holds something stays with its parents, and folders that were there
// before or made while nobody noted them are never touched.
#include "session/created_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace {

// CreatePath walks a name with backslashes, as the module writes them.
void MakeFolders(const fs::path& path) {
  std::string name = path.string();
  for (char& c : name)
    if (c == '/') c = '\\';
  CreatePath(name.c_str(), nullptr, false);  // false too where a parent existed
  ASSERT_TRUE(fs::is_directory(path)) << name;
}

TEST(CreatedFoldersTest, EmptyOnesGoDeepestFirst) {
  const fs::path root = fs::path(::testing::TempDir()) / "kel-created-folders-test";
  fs::remove_all(root);
  fs::create_directories(root / "before");
  const fs::path cwd = fs::current_path();
  StartNotingFolders();
  MakeFolders(root / "before/new/a/b");
  MakeFolders(root / "before/new/kept/c");
  StopNotingFolders();
  // Made while nobody noted it: never removed.
  MakeFolders(root / "before/unnoted");
  std::ofstream(root / "before/new/kept/file.txt") << "x";
  RemoveEmptyNotedFolders();
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(root / "before/new/kept/file.txt"));
  EXPECT_FALSE(fs::exists(root / "before/new/kept/c"));
  EXPECT_FALSE(fs::exists(root / "before/new/a"));
  EXPECT_TRUE(fs::exists(root / "before/unnoted"));
  // The list is gone: nothing more is removed.
  fs::remove(root / "before/new/kept/file.txt");
  RemoveEmptyNotedFolders();
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(root / "before/new/kept"));
  fs::remove_all(root);
}

}  // namespace
