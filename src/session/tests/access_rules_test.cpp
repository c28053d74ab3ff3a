// Whether others can change an object on the way to a program an elevated
// run starts: the owner, a null DACL, inherit-only and deny entries, and the
// rights that count for a folder above, the program's folder and the file.
#include <gtest/gtest.h>

#include <vector>

#include "session/access_rules.h"

namespace {

using namespace access_right;

// The entries Windows gives typical objects, by the values it stores.
constexpr uint32_t FullControl = 0x1F01FF;
constexpr uint32_t Modify = 0x1301BF;
constexpr uint32_t ReadExecute = 0x1200A9;

AccessEntryView Allow(uint32_t mask, bool trusted, bool inheritOnly = false) {
  AccessEntryView entry;
  entry.allow = true;
  entry.mask = mask;
  entry.trustedSid = trusted;
  entry.inheritOnly = inheritOnly;
  return entry;
}

AccessEntryView Deny(uint32_t mask) {
  AccessEntryView entry = Allow(mask, false);
  entry.allow = false;
  return entry;
}

TEST(AccessRulesTest, WhoMayChangeWhat) {
  const AccessEntryView admins = Allow(FullControl, true);
  const struct {
    const char* name;
    bool hasDacl;
    bool ownerTrusted;
    std::vector<AccessEntryView> entries;
    PathRole role;
    bool changeable;
  } cases[] = {
      {"administrators and users reading", true, true, {admins, Allow(ReadExecute, false)},
       PathRole::Ancestor, false},
      {"a folder a user created under C:\\ (Modify inherited)", true, true,
       {admins, Allow(Modify, false)}, PathRole::Ancestor, true},
      {"null DACL", false, true, {}, PathRole::ProgramFile, true},
      {"owned by another user", true, false, {admins}, PathRole::Ancestor, true},
      // C:\ itself: users may create folders there, and get Modify only on
      // what is below (inherit-only); nothing that exists can be renamed.
      {"drive root: add a folder, inherit-only Modify", true, true,
       {admins, Allow(AppendData | ReadExecute, false), Allow(Modify, false, true)},
       PathRole::Ancestor, false},
      {"the program's folder: others may add a file (a planted library)", true, true,
       {admins, Allow(WriteData | ReadExecute, false)}, PathRole::ProgramFolder, true},
      {"a folder above: adding a file changes nothing on the way", true, true,
       {admins, Allow(WriteData | ReadExecute, false)}, PathRole::Ancestor, false},
      {"a folder above: delete-child renames what is on the way", true, true,
       {admins, Allow(DeleteChild | ReadExecute, false)}, PathRole::Ancestor, true},
      {"the file: others may write its data", true, true,
       {admins, Allow(WriteData | ReadExecute, false)}, PathRole::ProgramFile, true},
      {"the file: others may rewrite its entries", true, true,
       {admins, Allow(WriteDac, false)}, PathRole::ProgramFile, true},
      {"the file: generic write", true, true, {admins, Allow(GenericWrite, false)},
       PathRole::ProgramFile, true},
      {"the file: the running user's own write", true, true,
       {admins, Allow(FullControl, true), Allow(ReadExecute, false)}, PathRole::ProgramFile, false},
      // A deny entry is not weighed against an allow: refusing more is safe.
      {"a deny entry does not cancel an allow", true, true,
       {Deny(WriteData), admins, Allow(WriteData, false)}, PathRole::ProgramFile, true},
      {"an empty DACL: no one but the owner", true, true, {}, PathRole::ProgramFolder, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OthersCanChange(c.hasDacl, c.ownerTrusted, c.entries.data(),
                              static_cast<int>(c.entries.size()), c.role),
              c.changeable)
        << c.name;
  }
}

}  // namespace
