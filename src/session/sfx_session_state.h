// SfxSession: the process-wide state of one self-extraction run.
//
// The command line, the script commands and the start window's flow all read
// and write this one object; nothing of the run lives in statics elsewhere.
// The cancel state, the error-line count and the log flag live in RunStatus
// (ui/info_log.h), below the session, because the archive and extraction code
// report through the log without knowing the session.
//
// Text fields are zero-terminated ANSI byte strings in fixed buffers; longer
// input is cut, never overrun. Owned texts come from MemAlloc and are freed by
// their reader (textHtml by the driver after the start window's phase,
// licenseText by the license dialog) or by ResetSfxSession.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

// A started program: the process HANDLE on Windows, the process id on POSIX.
using ProcessHandle = intptr_t;
constexpr ProcessHandle NoProcess = 0;

// The entries the Path command offers in the destination box's list.
constexpr int DestinationChoiceCount = 2;

struct SfxSession {
  // --- From the command line and start-up ---
  char moduleFileName[PathBufferChars];          // full path of the module's file
  char commandLineDestination[PathBufferChars];  // -d; empty when not given
  char setupParameters[PathBufferChars];         // -sp; replaces every setup command's parameters
  char password[PasswordChars + 1];              // -p, or the typed one
  char typedPassword[PasswordChars];             // the text typed into the password dialog
  // 0 normal; 1 hidden and automatic; 2 window shown with its destination
  // disabled, Install pressed automatically; any other digit as 2 with the
  // destination left enabled.
  int silentMode;
  bool silentFromCommandLine;  // a silent switch stood on the command line
  bool elevated;               // -el: this process is the restarted copy
  int commandLineOverwrite;    // CommandOverwrite: -o+ or -o-, over the script's Overwrite

  // --- The script (the archive comment) ---
  char* scriptText;       // owned, zero-terminated; null when there is none
  uint32_t scriptLength;  // 0 when the archive has no comment

  // --- Set by the script commands ---
  bool tempMode;      // TempMode: extract into a new temporary folder
  bool tempDeclined;  // the temporary-folder question was answered No
  bool savePath;      // SavePath: remember the confirmed destination
  // Overwrite's answers for the replace question. The driver hands them to
  // the extraction before it starts (the extraction's own "all" answers).
  bool overwriteAll;
  bool skipAll;
  char scriptPath[PathBufferChars];  // the destination Path named; names the remembered value
  // The entries the Path command put into the destination box's list: the
  // script's destination, then the remembered one when it differs.
  char destinationChoices[DestinationChoiceCount][PathBufferChars];
  int destinationChoiceCount;
  char* textHtml;     // Text: owned; the start window's text
  char* licenseText;  // License: owned; the license text
  char licenseCaption[ScriptLineChars];  // License: the dialog's caption; empty = default

  // --- The temporary folder of TempMode ---
  // The folder this run created for TempMode, and whether it did. Only this
  // folder is ever removed at the end, and only when this run created it.
  char tempFolder[PathBufferChars];
  bool tempFolderCreated;

  // --- The Install flow ---
  bool extracting;   // inside the extraction
  bool finished;     // Install turned into Close after errors
  bool fatalFinish;  // a fatal error ended the work
  bool programRefused;  // a Presetup or Setup program was refused (run as root or elevated)
  ProcessHandle elevatedProcess;  // the copy started with raised rights, or NoProcess
};

extern SfxSession sfxSession;

// Frees the owned texts and sets every field to its start value (false, zero,
// empty, absent). The typed password is overwritten with zeros.
void ResetSfxSession();
