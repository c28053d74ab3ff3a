// Programs started as root or elevated: only from files and folders no one
// else can change (POSIX, through a trusted folder of the test's own user,
// which counts like root's), and the elevated TempMode folder (Windows:
// random name, no entry for anyone but Administrators, SYSTEM and the user).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/strings.h"
#include "session/session_os.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Fixes the privileged answer for one test.
struct Privileged {
  Privileged() { privilegedRunOverride = 1; }
  ~Privileged() { privilegedRunOverride = -1; }
};

#ifndef _WIN32

// Starts `file` as a privileged run would; the refusal, or "" after the
// program ran and ended.
std::string Launch(const fs::path& file) {
  char refusal[LaunchRefusalBytes] = "x";
  LaunchRequest request;
  const std::string name = file.string();
  request.file = name.c_str();
  request.refusal = refusal;
  const ProcessHandle process = LaunchProgram(request);
  if (process == NoProcess) return refusal[0] != 0 ? refusal : "not started, no reason";
  WaitForProcessEnd(process);
  return refusal;
}

TEST(PrivilegedLaunchTest, OnlyThroughFoldersNoOneElseCanChange) {
  Privileged privileged;
  // Below /tmp (sticky, root's); the folders are the test user's own.
  const fs::path base = fs::path("/tmp") / ("kel-privileged-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "own");
  fs::permissions(base, fs::perms(0755));
  fs::permissions(base / "own", fs::perms(0755));
  const fs::path mark = base / "mark";
  const auto script = [&](const fs::path& file, fs::perms mode) {
    std::ofstream(file) << "#!/bin/sh\necho \"$0 $1\" > '" << mark.string() << "'\n";
    fs::permissions(file, mode);
  };
  script(base / "own" / "run.sh", fs::perms(0644));
  script(base / "own" / "tool", fs::perms(0755));
  const auto ran = [&] {
    std::string text;
    std::getline(std::ifstream(mark), text);
    fs::remove(mark);
    return text;
  };

  // A .sh file runs through /bin/sh with its name as $0; a "#!" program
  // through its descriptor.
  EXPECT_EQ(Launch(base / "own" / "run.sh"), "");
  EXPECT_EQ(ran(), (base / "own" / "run.sh").string() + " ");
  EXPECT_EQ(Launch(base / "own" / "tool"), "");
  EXPECT_NE(ran(), "");

  // A link of the user's own on the way is followed.
  fs::create_directory_symlink(base / "own", base / "link");
  EXPECT_EQ(Launch(base / "link" / "run.sh"), "");
  EXPECT_NE(ran(), "");

  const struct {
    const char* name;
    fs::path folderMode;
    fs::perms mode;
    const char* reason;
  } refused[] = {
      {"folder others may write", "open", fs::perms(0644), "other users can change the folder "},
      {"folder the group may write", "group", fs::perms(0644), "other users can change the folder "},
      {"file others may write", "file", fs::perms(0646), "other users can change the file "},
  };
  for (const auto& c : refused) {
    const fs::path folder = base / c.folderMode;
    fs::create_directory(folder);
    fs::permissions(folder, c.folderMode == "open"    ? fs::perms(0777)
                            : c.folderMode == "group" ? fs::perms(0775)
                                                      : fs::perms(0755));
    script(folder / "run.sh", c.mode);
    const std::string reason = Launch(folder / "run.sh");
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.name << ": " << reason;
    EXPECT_FALSE(fs::exists(mark)) << c.name;
  }
  // A missing file is no refusal: the start just fails, as before.
  EXPECT_EQ(Launch(base / "own" / "missing.sh"), "not started, no reason");
  fs::remove_all(base);
}

#else

TEST(PrivilegedLaunchTest, ElevatedTempFolderIsPrivate) {
  Privileged privileged;
  char base[PathBufferChars];
  ASSERT_TRUE(GetTempFolder(base, sizeof(base)));
  char folder[PathBufferChars];
  ASSERT_TRUE(CreateTempFolder(base, "KelSFX", folder, sizeof(folder)));
  const std::string name = folder + StrLen(base);
  EXPECT_EQ(name.size(), 6u + 12u) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6), std::string::npos) << name;

  // Every entry is for Administrators, SYSTEM or the user (Wine keeps no
  // descriptor but makes the folder's mode from it; Windows also marks it
  // protected).
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof(user), &size));
  CloseHandle(token);
  const PSID userSid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    const PSID sid = &ace->SidStart;
    EXPECT_TRUE(IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                IsWellKnownSid(sid, WinLocalSystemSid) || EqualSid(sid, userSid))
        << "entry " << i;
  }
  LocalFree(descriptor);
  RemoveDirectoryA(folder);
}

#endif

}  // namespace
