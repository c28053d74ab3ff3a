// Small routines on file names and paths held in caller buffers: the name part,
// the extension and the root, cutting and copying path parts, making archived
// names safe to extract and acceptable to the file system, and matching names
// against wildcard masks. None of them allocates.
//
// A path separator is a backslash or a forward slash; the drive separator is the
// colon. Narrow names are walked character by character with the lead-byte-aware
// step (NextCharPos, StrRChrMb) and never at the second byte of a double-byte
// character; ConvertToSafePath, GetPathRoot and MatchWildcard work byte by byte;
// wide strings are walked unit by unit.
//
// Inside the module names use "\" as their separator on every back end. The
// POSIX back end turns them into system paths ("/") only at the system boundary,
// through ToSystemPath.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

inline bool IsPathDiv(int ch) { return ch == '\\' || ch == '/'; }
inline bool IsDriveDiv(int ch) { return ch == ':'; }

// Position just after the last separator; after "X:" when there is none.
char* PointToName(const char* path);
WideChar* PointToName(const WideChar* path);
// Last character of s (s itself when empty).
char* PointToLastChar(const char* s);
// The last "." of the name part, or null.
char* GetExt(const char* path);
// True when path has an extension equal to ext (without the dot), ignoring case.
bool CmpExt(const char* path, const char* ext);
// True when the name holds "*" or "?" (the wide name when given and non-empty).
bool IsWildcard(const char* name, const WideChar* wideName = nullptr);
// Folder part of path with its trailing separator, at most size - 1 bytes.
void GetFilePath(const char* path, char* dst, size_t size);
// Cuts the name (and the separator before it, except after "X:\"); a name
// after a bare drive ("C:name") leaves "C:".
void RemoveNameFromPath(char* path);

// Drops every drive, network prefix, leading separator and every "." and ".."
// component (any component made only of dots and spaces, which Windows reads
// as "." or ".."), so the result can be joined to a destination folder without
// ever leaving it. Returns the position in path where the safe part starts.
// When dst is null or path itself, the cleaned text is written in place from
// that position (it only ever shrinks); otherwise path is left as it is and dst
// receives the cleaned text (at most 1023 characters and a terminator). Only
// the cleaned text is safe: with a separate dst, use dst.
char* ConvertToSafePath(char* path, char* dst);
WideChar* ConvertToSafePath(WideChar* path, WideChar* dst);

bool IsValidName(const char* name);
// Replaces characters the file system does not accept by "_".
void MakeNameUsable(char* name, bool extended);
// Copies src into dst (when given and different) and turns "/" into "\".
// With dst != src and src of size or more bytes, dst becomes empty.
void SlashToBackslash(char* src, char* dst, size_t size);
// "A:" to "Z:" (either case) at the start.
bool IsDiskLetter(const char* path);
// "X:\" for a drive path, "\\server\share\" for a network path, "/" for an
// absolute POSIX path (POSIX back end only), else "". dst holds PathBufferChars.
void GetPathRoot(const char* path, char* dst);
// The number after the last ";" (0 when none); with truncate the name is cut
// there. The wide name counts only when the narrow one gave 0.
uint32_t ParseVersionNumber(char* name, WideChar* wideName, bool truncate);
bool MatchWildcard(const char* mask, const char* name, bool caseSensitive);
// 0 when equal.
int CompareNames(const char* a, const char* b, bool caseSensitive);
int CompareNamesN(const char* a, const char* b, size_t n, bool caseSensitive);

// The system form of a module name: on POSIX every "\" becomes "/"; on Windows
// a plain copy. False (and dst empty) when it does not fit in dstSize.
bool ToSystemPath(const char* name, char* dst, size_t dstSize);
// A folder typed by the user as a POSIX shell reads it: "~" alone, or "~"
// followed by a separator, stands for the home folder ($HOME, else the
// password database's entry). The result goes to dst (dstSize bytes); false,
// with dst a copy of `path`, when there is nothing to expand, no home folder
// is known or the result does not fit. Windows has no such form: always false.
bool ExpandHomeFolder(const char* path, char* dst, size_t dstSize);

// True on the POSIX back end, where a path that begins with "/" is absolute
// and GetPathRoot gives "/" for it.
extern const bool SlashIsRoot;
