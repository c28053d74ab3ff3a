// The script commands, each in the phases where it acts.
//
//   Delete     PhaseDelete       delete names or a mask in the destination
//   Text       PhaseStartWindow  add to the start window's text
//   Title      PhaseStartWindow  the start window's caption
//   Path       PhaseStartWindow  the destination (Program Files, remembered)
//   Silent     every phase       the silent mode
//   Overwrite  every phase       the replace question's "all" answers
//   Setup      PhaseSetup        run a program after extraction
//   TempMode   PhaseSettings     extract into a temporary folder
//              PhaseTempFolder   create that folder; the optional question
//   License    PhaseLicense      the license dialog's caption and text
//   Presetup   PhasePresetup     run a program before extraction, and wait
//   Shortcut   PhaseShortcuts    create a shortcut
//   SavePath   PhaseSettings     remember the confirmed destination
//   SharedWrite PhaseSettings    POSIX, run as root: keep the group and other
//                                write bits stored for Unix-host entries
//
// Commands keep no state of their own; what lasts is in SfxSession. No
// command reports an error to the user; the only question one asks is
// TempMode's. Names the script gives for places inside the destination or a
// shortcut folder (Delete's value, Shortcut's subfolder) must stay inside:
// one that climbs out with "..", or names a drive, a share or a root, makes
// the command do nothing.
#pragma once

#include <cstddef>

#include "platform/strings.h"
#include "session/sfx_script.h"

class UserInterface;

// One command line as RunScriptPhase hands it over.
struct ScriptCommandLine {
  ScriptLine line;
  char params[ScriptParameterCount][ScriptLineChars];  // P0 to P5
  const char* cursor;  // the line after the command line, where a block starts
};

// Carries out `command` as it acts in `phase`; in other phases it does nothing.
void RunScriptCommand(UserInterface* window, ScriptCommand command, ScriptPhase phase,
                      const ScriptCommandLine& commandLine);

// The name under which a destination is remembered for `scriptPath`: the path
// with every ":", "\" and "/" replaced by "%" (PathBufferChars bytes).
void RememberedValueName(const char* scriptPath, char* name);
// Remembers the confirmed destination under scriptPath's name, when SavePath
// was given and Path named a destination. Failures are ignored.
void SaveDestination(const char* destination);
// With SavePath given, replaces `path` (PathBufferChars bytes) by the
// destination remembered under its name, when there is one.
void LoadSavedDestination(char* path);

// Shortcut's split of P1 into the target and its arguments (each
// ScriptLineChars bytes): a quoted target; P1 whole when it names an existing
// file or folder; else the last space (or, on Windows, "/") before which an
// existing name ends; else P1 whole without arguments.
void SplitShortcutTarget(const char* p1, char* target, char* arguments);

// True when `name` stays inside the folder it is joined to: not empty of
// meaning as a path (no drive, share or root, no "." or ".." component).
bool IsConfinedName(const char* name);
