// Which archived names an extraction takes: IsSelected against the run's file
// masks, with the mask comparison MaskMatch.
//
// Names reserved for the module's own use begin with "__kel_" in their last
// component; MaskMatch never matches them unless the mask names them whole,
// so the mask "*" extracts everything else.
#pragma once

#include "archive/extract_options.h"

// The reserved prefix of a name part (compared without regard to case).
constexpr char ReservedNamePrefix[] = "__kel_";

// False for a narrow name of 1024 or more bytes or a wide name of 1024 or
// more units; otherwise whether the narrow (ANSI) name passes one of the
// options' masks.
bool IsSelected(ExtractOptions& options, const char* name, const WideChar* wideName);
// Case-insensitive; the folder part of a name is its text up to and including
// the last separator.
bool MaskMatch(const char* mask, const char* name);
