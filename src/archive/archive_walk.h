// A walk of an archive's block headers before anything is extracted, so that
// an installer cut short (a download that stopped part way) or with a damaged
// header is found before the user is asked anything.
//
// The walk reads each header where the one before says it starts and seeks
// over the packed data by the sizes in the headers; nothing is decoded. It
// stops at the end-of-archive block, which also ends each volume of a set
// (the next volume is only needed by the extraction), or where the file ends
// at a block boundary, which the format reads as the normal end of an archive
// without that block. Per block it costs one seek and the header's reads (two
// for a plain header; salt and cipher blocks for an encrypted one).
#pragma once

#include <cstdint>

#include "archive/header_records.h"

class ArchiveFile;

enum class BlockWalkResult {
  Whole,          // every block lies within the file
  Truncated,      // a header or its data reaches past the end of the file
  DamagedHeader,  // a header's CRC does not match, or its size cannot be
  NotWalked,      // the archive was not open (a wrong password closed it)
};

struct BlockWalk {
  BlockWalkResult result = BlockWalkResult::NotWalked;
  uint32_t headers = 0;  // headers read, the last one included
  // DamagedHeader: the entry's name (ANSI) when the header had one, else "???".
  char damagedName[NameChars] = {};
};

// Walks the headers after the main header of an archive that IsArchive
// accepted (the file stands right after the main header; with encrypted
// headers the password is known by then). Reports nothing itself and raises
// no exit code. The file position and the block positions are restored.
BlockWalk WalkBlocks(ArchiveFile& archive);
