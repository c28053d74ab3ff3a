// The places where filter records and PPM blocks join the LZ decoder. Until
// those decoders exist, a filter record or a PPM block ends the file's data
// (the caller's CRC check then reports the file), and flushing delivers the
// window without filtering.
#include "unpack/decompressor.h"

bool Decompressor::ReadFilterRecordLz() { return false; }

bool Decompressor::StartPpmBlock() { return false; }

bool Decompressor::DecodePpmStep() { return false; }

void Decompressor::DropAllFilters() {}

void Decompressor::FlushWindow() {
  WriteWindowRange(flushedPos, decodePos);
  flushedPos = decodePos;
}
