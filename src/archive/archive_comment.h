// The archive comment, which carries the module's script: a service header
// "CMT" after the main header whose data is the comment, stored or packed.
// Bit 0x01 of its attributes marks UTF-16 little-endian text, which is
// converted to the ANSI code page; otherwise the bytes are ANSI already.
// The old form inside the main header is recognised but yields no comment.
#pragma once

#include <cstdint>

#include "platform/grow_buffer.h"
#include "platform/strings.h"

class ArchiveFile;

// Attribute bit of the "CMT" service header: the comment is UTF-16.
constexpr uint32_t CommentUnicode = 0x01;

// Reads the comment of `archive` into `buffer` (and its UTF-16 form into
// `wideBuffer` when given). True when a non-empty comment was read. The file
// position is kept.
bool ReadComment(ArchiveFile& archive, GrowBuffer<uint8_t>& buffer,
                 GrowBuffer<WideChar>* wideBuffer);
// Unpacks and converts the comment of the current "CMT" service header; the
// comment length in bytes, 0 on failure.
int32_t ReadCommentData(ArchiveFile& archive, GrowBuffer<uint8_t>& buffer,
                        GrowBuffer<WideChar>* wideBuffer);
