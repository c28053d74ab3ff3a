// Creating an extracted file where its name may already be taken: the
// replace question and its answers, the rename, and freeing a name that only
// an 8.3 alias of another file occupies.
//
// The answer logic of the replace question lives here, not in the front
// ends: the run-wide "all" answers (replaceAnswers), the rename with its
// 79-character cut, and a Cancel that ends the run with exit code 255. A front
// end only shows the question and reports the button (UserInterface).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_handle.h"
#include "platform/strings.h"

// The "all" answers of the replace question, for the rest of the run. The
// script's Overwrite command sets them too.
struct ReplaceAnswers {
  bool overwriteAll = false;
  bool skipAll = false;
};
extern ReplaceAnswers replaceAnswers;

// A new name typed into the rename question keeps at most this many
// characters.
constexpr size_t RenameChars = 79;

// Asks whether the existing `name` is replaced and returns the answer letter:
// 'Y' replace (the existing entry's attributes are set to normal first, so a
// read-only file can be replaced), 'N' keep it, 'R' use the new name now in
// `name` (PathBufferChars bytes), 'C' cancel (the cancel state is set).
// `failedAnswer` is returned unchanged when no question could be asked.
char AskReplace(char* name, const WideChar* wideName, uint64_t newSize, uint32_t newDosTime,
                char failedAnswer);

// Creates the output of the entry `name` (PathBufferChars bytes; a rename
// changes it in place and empties `wideName`, WideBufferChars units or null)
// after the replace question, when the name is taken. The file created is a
// temporary one beside the name ("__kel_" and a random hex number), created
// exclusively and private (CreateNew); an existing file under the name stays
// whole until FinishOutputFile replaces it. A pipe, socket or device under
// the name is refused with a reason where devices take no output
// (WritesIntoDevices). With `file` null it clears the way for a
// folder instead: a Yes deletes the file that stands under the name. False
// when nothing was created (or deleted), also when a folder of the name (for
// a folder, the name itself) is a link; `userReject` tells whether the user
// chose not to replace. A Cancel ends the run (exit code 255).
bool CreateOutputFile(FileHandle* file, char* name, WideChar* wideName, uint32_t dosTime,
                      uint64_t size, bool* userReject);
// Closes the output file and moves it under `name`, replacing what stands
// there in one step. False when that is refused (a folder under the name, a
// file in use on Windows); the temporary file is removed then.
bool FinishOutputFile(FileHandle& file, const char* name, const WideChar* wideName);

// Frees `name` when it is taken only because it equals the short 8.3 alias of
// another file with a different long name: that file is renamed away and back
// so that it gets another alias. True when the name is free now. Systems
// without short names never find one and always give false.
bool ResolveShortNameClash(const char* name, const WideChar* wideName);
