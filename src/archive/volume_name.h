// Names of the volumes of a multi-volume set, and where their number stands.
//
// Two numberings exist, chosen by main header flag 0x0010:
//   new  the number is a group of digits inside the name part, as in
//        "name.part1.kel", "name.part2.kel"; the first volume may instead end
//        in ".exe" or ".sfx" (and, on POSIX, ".run", the usual ending of a
//        Linux self-extractor), which the next name replaces by ".kel";
//   old  "name.kel" (or the module "name.exe"), then "name.k00" ... "name.k99",
//        "name.l00" and so on: the number lives in the extension.
//
// Both operations work in place in a caller's buffer of `size` bytes and never
// write past it: a name that would grow beyond it keeps its old length.
#pragma once

#include <cstddef>

// Turns `name` into the name of the next volume.
void NextVolumeName(char* name, size_t size, bool oldNumbering);

// The last digit of the volume number in `name`: the last digit of the name,
// unless an earlier group of digits follows a "." of the name part and stands
// before the last one within the same dotted part ("name.part1of3.kel" gives
// the "1"). A name without digits gives its first character.
char* VolumeNumberPart(char* name);

// True when `ext` (without the dot) is an ending that a first volume may
// carry instead of ".kel": empty, "exe", "sfx", and on POSIX "run".
bool IsFirstVolumeExtension(const char* ext);
