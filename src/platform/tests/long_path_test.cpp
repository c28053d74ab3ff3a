// The long form of names on Windows: which names get it, and what it is.
// Also, end to end, a file and a folder far past 260 characters reached
// through the ordinary platform calls with relative names.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/file_handle.h"
#include "platform/dir_scanner.h"
#include "platform/file_system.h"
#include "platform/win32/long_path.h"

namespace {

std::wstring CurrentFolder() {
  wchar_t folder[MAX_PATH * 4];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, folder);
  std::wstring s(folder, n);
  if (!s.empty() && s.back() != L'\\') s += L'\\';
  return s;
}

std::wstring Form(const wchar_t* name, bool always = false) {
  OsName osName;
  osName.wide = reinterpret_cast<const WideChar*>(name);
  const LongName longName(osName, always);
  return longName.Get() != nullptr ? std::wstring(longName.Get()) : std::wstring(L"(plain)");
}

TEST(LongNameTest, WhichNamesGetTheLongFormAndWhatItIs) {
  const std::wstring part(100, L'p');
  const std::wstring deep = L"C:\\a\\" + part + L"\\" + part + L"\\" + part;  // 310 units
  const std::wstring share = L"\\\\server\\share\\" + part + L"\\" + part + L"\\" + part;
  const struct {
    std::wstring name;
    bool always;
    std::wstring expected;
  } cases[] = {
      {L"C:\\short\\name.txt", false, L"(plain)"},
      {L"C:\\short\\name.txt", true, L"\\\\?\\C:\\short\\name.txt"},
      {deep, false, L"\\\\?\\" + deep},
      // Forward slashes and "." parts are normalised away.
      {L"C:/a/" + part + L"/./" + part + L"/" + part, false, L"\\\\?\\" + deep},
      {share, false, L"\\\\?\\UNC\\server\\share\\" + part + L"\\" + part + L"\\" + part},
      // Already long, or a device: as given.
      {L"\\\\?\\" + deep, false, L"(plain)"},
      {L"\\\\.\\pipe\\" + part + part + part, false, L"(plain)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Form(c.name.c_str(), c.always), c.expected) << c.name.size();
  // A relative name is taken from the current folder.
  const std::wstring relative = part + L"\\" + part + L"\\" + part;
  EXPECT_EQ(Form(relative.c_str()), L"\\\\?\\" + CurrentFolder() + relative);
}

TEST(LongNameTest, NarrowNamesAreConvertedAsTheNarrowCallWould) {
  const std::string part(100, 'n');
  const std::string name = "C:\\" + part + "\\" + part + "\\" + part + "\\\xE9.txt";
  OsName osName;
  osName.narrow = name.c_str();
  const LongName longName(osName);
  ASSERT_NE(longName.Get(), nullptr);
  wchar_t wide[1024];
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide, 1024), 0);
  EXPECT_EQ(std::wstring(longName.Get()), L"\\\\?\\" + std::wstring(wide));
}

// Folders, a file with its attributes, and the deletion of it all, 700
// characters deep and named relative to the current folder, through the
// calls the extraction makes.
class DeepTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    root = std::string(base) + "kel-long-path-test";
    DeleteTree();  // left by a run that did not finish
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryA(previous);
    DeleteTree();
  }
  bool DeleteTree() {
    OsName tree;
    tree.narrow = root.c_str();
    return OsDeleteTree(tree);
  }

  std::string root;
  char previous[MAX_PATH] = {};
};

TEST_F(DeepTreeTest, FoldersFileAttributesAndDeletion) {
  std::string path;
  for (int i = 0; i < 7; ++i) path += (i ? "\\" : "") + std::string(99, static_cast<char>('a' + i));
  ASSERT_TRUE(CreatePath(path.c_str(), nullptr, false));
  const std::string file = path + "\\" + std::string(200, 'f') + ".txt";
  {
    FileHandle out;
    ASSERT_TRUE(out.Create(file.c_str(), nullptr));
    out.Write("deep", 4);
    ASSERT_TRUE(out.Close());
  }
  EXPECT_TRUE(FileExists(file.c_str(), nullptr));
  EXPECT_TRUE(SetFileAttr(file.c_str(), nullptr, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttr(file.c_str(), nullptr) & FILE_ATTRIBUTE_READONLY, 1u);
  FindData found;
  ASSERT_TRUE(FindOne(file.c_str(), nullptr, &found));
  EXPECT_EQ(found.size, 4u);
  EXPECT_TRUE(SetFileAttr(file.c_str(), nullptr, 0));
  EXPECT_TRUE(DelFile(file.c_str(), nullptr));
  EXPECT_FALSE(FileExists(file.c_str(), nullptr));
  // The whole tree goes, read-only file and all, however deep.
  {
    FileHandle out;
    ASSERT_TRUE(out.Create(file.c_str(), nullptr));
    ASSERT_TRUE(out.Close());
  }
  ASSERT_TRUE(SetFileAttr(file.c_str(), nullptr, FILE_ATTRIBUTE_READONLY));
  SetCurrentDirectoryA(previous);
  EXPECT_TRUE(DeleteTree());
  EXPECT_EQ(GetFileAttributesA(root.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
#endif
