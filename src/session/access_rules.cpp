// Whether others can change an object on a program's way. See access_rules.h.
#include "session/access_rules.h"

uint32_t ChangingRights(PathRole role) {
  using namespace access_right;
  const uint32_t always = Delete | WriteDac | WriteOwner | GenericAll | GenericWrite;
  switch (role) {
    case PathRole::Ancestor:
      return always | DeleteChild;
    case PathRole::ProgramFolder:
      return always | DeleteChild | WriteData | AppendData;
    case PathRole::ProgramFile:
      return always | WriteData | AppendData;
  }
  return always;
}

bool OthersCanChange(bool hasDacl, bool ownerTrusted, const AccessEntryView* entries, int count,
                     PathRole role) {
  // With a null DACL or an untrusted owner no entry is read; otherwise one applying allow entry of
  // an untrusted SID with any changing right suffices, so DeleteChild alone on a ProgramFile does
  // not count, and count 0 gives false.
  if (!hasDacl || !ownerTrusted) return true;
  const uint32_t changing = ChangingRights(role);
  for (int i = 0; i < count; ++i) {
    const AccessEntryView& entry = entries[i];
    if (entry.allow && !entry.inheritOnly && !entry.trustedSid && (entry.mask & changing) != 0) {
      return true;
    }
  }
  return false;
}
