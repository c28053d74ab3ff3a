// WalkBlocks; see archive_walk.h.
#include "archive/archive_walk.h"

#include "archive/archive_file.h"
#include "archive/archive_signature.h"
#include "platform/strings.h"

namespace {

constexpr char UnknownName[] = "???";

// Rounds up to whole cipher blocks, for example 23 bytes becomes (23 + 15) / 16 * 16 = 32.
uint64_t RoundUpToCipherBlock(uint64_t bytes) {
  return (bytes + CipherBlockBytes - 1) / CipherBlockBytes * CipherBlockBytes;
}

}  // namespace

BlockWalk WalkBlocks(ArchiveFile& archive) {
  BlockWalk walk;
  if (!archive.IsOpen()) return walk;

  // ReadHeader and SeekToNext move the file and overwrite these fields, so they are saved here and
  // put back at the end; the caller's next ReadHeader then continues where it stood.
  const uint64_t savedCurrent = archive.currentBlockPos;
  const uint64_t savedNext = archive.nextBlockPos;
  const uint32_t savedType = archive.currentHeaderType;
  const bool savedBroken = archive.brokenHeader;
  const bool savedQuiet = archive.quiet;
  const int64_t savedPosition = archive.Tell();
  // The walk runs quiet. brokenHeader is cleared so that a flag left over from earlier reading is
  // not taken as damage found by this walk.
  archive.quiet = true;
  archive.brokenHeader = false;

  const uint64_t length = static_cast<uint64_t>(archive.Length());
  // Headers from here on are encrypted where the archive's are (ReadHeader's
  // own rule).
  const uint64_t mainHeaderEnd = uint64_t{archive.sfxOffset} + SignatureBytes + MainHeaderBytes;
  walk.result = BlockWalkResult::Whole;
  // Where the next header starts: kept here, since asking the file costs a
  // system call per block.
  uint64_t at = static_cast<uint64_t>(savedPosition);
  for (;;) {
    if (at >= length) break;  // the end of the file at a block boundary
    // Encrypted headers: 8 bytes of salt, then whole cipher blocks.
    const bool encrypted = archive.encryptedHeaders && at >= mainHeaderEnd;
    // The smallest header that can still fit: one salt plus one cipher block when encrypted,
    // otherwise the plain base header.
    const uint64_t leastHeader = encrypted ? SaltBytes + CipherBlockBytes : BaseHeaderBytes;
    if (length - at < leastHeader) {
      walk.result = BlockWalkResult::Truncated;
      break;
    }
    const int32_t read = archive.ReadHeader();
    ++walk.headers;
    // The on-disk length of the header, for example an encrypted header of size 23 takes 8 + 32 =
    // 40 bytes.
    const uint64_t headerBytes = encrypted ? SaltBytes + RoundUpToCipherBlock(archive.currentHeader.size)
                                           : archive.currentHeader.size;
    // Truncation is tested before damage, so a header cut off by the end of the file counts as
    // Truncated even if its CRC also fails; nextBlockPos covers the header and its data.
    if (at + headerBytes > length || (read != 0 && archive.nextBlockPos > length)) {
      walk.result = BlockWalkResult::Truncated;
      break;
    }
    // A failed read of a header that lies within the file counts as damage; a name is only taken
    // when the read returned bytes and the header is a file or service header.
    if (read == 0 || archive.brokenHeader) {
      walk.result = BlockWalkResult::DamagedHeader;
      const uint32_t type = archive.currentHeaderType;
      const char* name = UnknownName;
      if (read != 0 && type == HeaderFile) name = OemToAnsiStatic(archive.fileHeader.name);
      if (read != 0 && type == HeaderService) name = OemToAnsiStatic(archive.serviceHeader.name);
      StrCopyBounded(walk.damagedName, name, sizeof(walk.damagedName));
      break;
    }
    // The end block stops the walk, with the result still Whole.
    if (archive.currentHeaderType == HeaderEnd) break;
    archive.SeekToNext();
    at = archive.nextBlockPos;
  }

  archive.quiet = savedQuiet;
  archive.brokenHeader = savedBroken;
  archive.currentHeaderType = savedType;
  archive.currentBlockPos = savedCurrent;
  archive.nextBlockPos = savedNext;
  // The seek is skipped when the file was closed during the walk.
  if (archive.IsOpen()) archive.Seek(SeekBegin, savedPosition);
  return walk;
}
