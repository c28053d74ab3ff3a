// The install log (-log): a file that receives, as the run goes, every line
// the information window or the console log shows, plus notes of the run that
// are not shown (its start, the questions asked and their answers, the setup
// program and its exit code, the final exit code).
//
// Every line passes through info_log's one line writer, so the same file
// serves the console modules and the GUI module. Lines are written in UTF-8
// (the module's ANSI texts converted), appended to what the file held, each
// with its line end in one system write (nothing is held back in a buffer).
// A file that cannot be opened or written is reported once, as a line shown
// but not counted as an error of the run, and the run goes on without it.
#pragma once

#include <cstddef>

#include "ui/info_log.h"

// Opens `path` for appending; false (after reporting it) when it cannot be.
bool OpenRunLog(const char* path);
// Closes the log; later lines go nowhere.
void CloseRunLog();
bool RunLogIsOpen();
// Writes one line to the log only (not shown). `text` is ANSI.
void RunLogText(const char* text);
// The same, formatted.
void RunLogNote(const char* format, ...) KEL_PRINTF(1, 2);

// The run's last line, its exit code with the meaning, then closes the log.
void EndRunLog(int exitCode);
// The meaning of an exit code, in English, for the log.
const char* ExitCodeMeaning(int exitCode);

// `text` (ANSI) as UTF-8 into `out` (`size` bytes, cut at a whole character
// and terminated). Where ANSI is UTF-8 already (POSIX) the bytes are copied.
void AnsiToUtf8(const char* text, char* out, size_t size);
