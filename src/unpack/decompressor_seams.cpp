// The places where PPM blocks join the LZ decoder. Until that decoder exists,
// a PPM block ends the file's data (the caller's CRC check then reports the
// file). The filter seams live in filter_seams.cpp.
#include "unpack/decompressor.h"

bool Decompressor::StartPpmBlock() { return false; }

bool Decompressor::DecodePpmStep() { return false; }
