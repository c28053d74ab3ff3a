// Message blocks for the GUI module: `kelpack msgkeys` lists every English
// text the module shows with the key a translation is filed under, and
// `create --messages=FILE` checks a translator's block and places it in the
// self-extracting file between the module and the archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Prints "KEY<TAB>KIND<TAB>CONTEXT<TAB>TEXT" lines: every string-table
// message (kind "message", no context), every dialog caption and control
// text (kind "dialog", context the dialog's resource name), each dialog's
// scale entry (empty text) and the reading-direction entry (context and text
// "LTR"). Line breaks and tabs in texts are written as \n, \r and \t.
int PrintMessageKeys();

// Reads the block FILE: entry lines KEY="TEXT" (8 lowercase hex digits; the
// escapes \n \r \t \" \\), blank lines, and optionally the marker line first.
// Refuses unknown syntax and a translation whose % conversions differ from
// its English text's. On success `block` holds the marker line, the entries
// and a terminating NUL, at most 65536 bytes before the NUL.
bool LoadMessageBlockFile(const std::string& path, std::vector<uint8_t>& block);
