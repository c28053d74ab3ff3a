// The SFX script: the archive comment read as lines of commands.
//
// A line is a keyword alone or a keyword, "=" and a value; any other line is
// ignored. The script is never turned into a structure: RunScriptPhase scans
// the whole text anew for every phase, and each command acts only in its
// phases (script_commands.h). Values have environment variables expanded and
// split into up to six comma-separated parameters with double-quote quoting;
// some commands take the block of lines that follows them, optionally in
// braces.
//
// Limits (the text is cut, never overrun): a line holds at most
// ScriptLineChars characters, the "=" included, and a longer one continues as
// the next line; a value or a parameter holds at most ScriptLineChars - 1; a
// block at most ScriptBlockMaxChars.
//
// The parser never writes into the script text and has no error messages:
// unknown keywords, stray spaces, unmatched quotes and unterminated blocks
// simply follow the rules.
#pragma once

#include <cstddef>

#include "platform/strings.h"

class UserInterface;

// The comment text: zero-terminated ANSI, owned by SfxSession (scriptText).
using SfxScript = const char*;

// The phases in which the driver runs the script, in the order it runs them
// and with the numbers that identify them.
enum ScriptPhase : int {
  PhaseStartWindow = 0,  // the start window is being filled
  PhaseTempFolder = 1,   // the license was accepted or not shown
  PhaseDelete = 2,       // right after PhasePresetup
  PhaseLicense = 3,      // the license dialog opens
  PhaseSetup = 4,        // after PhaseShortcuts, when nothing failed or was cancelled
  PhasePresetup = 5,     // the destination was confirmed; before extraction
  PhaseShortcuts = 6,    // extraction has ended
  PhaseSettings = 7,     // the comment was just read
};

// The command table; the value is the position in the table, the first
// (case-insensitive) match wins.
enum ScriptCommand : int {
  CommandNone = -1,
  CommandDelete = 0,
  CommandText = 1,
  CommandTitle = 2,
  CommandPath = 3,
  CommandSilent = 4,
  CommandOverwrite = 5,
  CommandSetup = 6,
  CommandTempMode = 7,
  CommandLicense = 8,
  CommandPresetup = 9,
  CommandShortcut = 10,
  CommandSavePath = 11,
  CommandSharedWrite = 12,
};
constexpr int ScriptCommandCount = 13;

// A block is at most this long: a line that would take the kept text past
// ScriptBlockLimitChars ends the block, and the CR LF after the last line
// brings it to at most ScriptBlockMaxChars, in a buffer of
// ScriptBlockBufferBytes with its terminator.
constexpr size_t ScriptBlockBufferBytes = 65536;
constexpr size_t ScriptBlockLimitChars = 65531;
constexpr size_t ScriptBlockMaxChars = 65533;
static_assert(ScriptBlockLimitChars + 2 == ScriptBlockMaxChars, "a block ends in CR LF at most");
static_assert(ScriptBlockMaxChars + 1 <= ScriptBlockBufferBytes, "the block and its terminator fit");

constexpr int ScriptParameterCount = 6;

struct ScriptLine {
  // Text before the first "=", or the whole line without one (or when no value
  // was asked for); at most ScriptLineChars characters.
  char keyword[ScriptLineChars + 1];
  // Text after the first "=" with environment variables expanded; at most
  // ScriptLineChars - 1 characters; empty when the line holds no "=".
  char value[ScriptLineChars];
  bool hasValue;   // the line held an "="
  bool truncated;  // the line was cut at ScriptLineChars characters
};

// Reads the line at `pos` into `line`; with `wantValue` clear the whole line
// goes to `keyword` unchanged. Returns where the next line starts, or null
// when `pos` is null or at the end of the text. Lines end at LF, at CR (the
// character after a CR is skipped whatever it is; a CR at the very end ends
// the text) and at the terminator. Nothing is trimmed.
const char* ReadScriptLine(const char* pos, ScriptLine* line, bool wantValue);

// Copies the next comma-separated parameter of `rest` into `out`
// (ScriptLineChars bytes). Returns where the one after it begins, or null
// when `rest` is null or empty (then `out` is empty too). Double quotes group
// text with commas and spaces and are dropped; two in a row are one literal
// quote; a quote without a partner later on is an ordinary character. The
// spaces and tabs after a separating comma are skipped; all others stay.
const char* NextParameter(const char* rest, char* out);

// Reads the block of lines that starts at `pos` (the line after the command
// line): lines up to one that starts with "}" or the end of the script, with
// leading "{" lines skipped while the block is still empty. Each complete line
// ends in CR LF with its trailing spaces removed; the pieces of a line cut at
// ScriptLineChars join without a break. No variables are expanded. Returns a
// new buffer of ScriptBlockBufferBytes that the caller frees with MemFree; an
// allocation failure is fatal (exit code 8).
char* ReadScriptBlock(const char* pos);

// In place: "\\" becomes "\", "\n" becomes LF, everything else stays.
void UnescapeScriptText(char* text);

// The command whose keyword equals `keyword` case-insensitively under the
// user's locale, or CommandNone.
ScriptCommand LookupCommand(const char* keyword);

// Runs the script for one phase: every line whose keyword is a command is
// carried out (script_commands.h) as that command acts in `phase`; the lines
// of a block are read again as command lines. `window` is the user interface
// the phase's commands address (null for PhaseSetup). A null script does
// nothing.
void RunScriptPhase(UserInterface* window, SfxScript script, ScriptPhase phase);
