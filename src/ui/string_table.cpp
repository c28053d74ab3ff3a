// The English string table of the portable modules. See message_table.h.
//
// The GUI module defines StringTableText itself, from its resources (the same
// texts, tested equal), so that it does not carry the table twice; the
// linker then never takes this file into it.
#include "ui/message_table.h"

namespace {

// Pairs a message number with its English text; the table below holds one of these per message and
// is searched from its start.
struct StringEntry {
  // The number LoadMessage and IsConsoleOnlyMessage take; each id appears once in the table, and
  // gaps are allowed, as between 183 and 516.
  int id;
  // The English text, possibly with printf conversions such as %s or %u; MessageKey hashes this
  // exact text, so editing it changes its key and any translation in a message block no longer
  // matches, and a translation is also rejected unless its conversions equal the ones here.
  const char* text;
};

// The English string table. Ids missing here load as empty texts.
constexpr StringEntry StringTable[] = {
    {100, "Select destination folder"},
    {101, "Extracting %s"},
    {102, "Skipping %s"},
    {103, "Unexpected end of archive"},
    {104, "The file \"%s\" header is corrupt"},
    {105, "The archive comment header is corrupt"},
    {106, "The archive comment is corrupt"},
    {107, "Not enough memory"},
    {108, "Unknown method in %s"},
    {109, "Cannot open %s"},
    {110, "Cannot create %s"},
    {111, "Cannot create folder %s"},
    {112, "CRC failed in the encrypted file %s (wrong password ?)"},
    {113, "CRC failed in %s"},
    {114, "Packed data CRC failed in %s"},
    {115, "Wrong password for %s"},
    {116, "Write error in the file %s. Probably the disk is full"},
    {117, "Read error in the file %s"},
    {118, "File close error"},
    {119, "The required volume is absent"},
    {120, "The archive is either in unknown format or damaged"},
    {121, "Extracting from %s"},
    {123, "Next volume"},
    {124, "The archive header is corrupt"},
    {125, "Close"},
    {126, "Error"},
    {127, "Errors encountered while performing the operation\nLook at the information window "
          "for more details"},
    {128, "bytes"},
    {129, "modified on"},
    {130, "folder is not accessible"},
    {131, "Some files could not be created.\nPlease close all applications, reboot Windows and "
          "restart this installation"},
    {132, "Some installation files are corrupt.\nPlease download a fresh copy and retry the "
          "installation"},
    {133, "All files"},
    {134, "Cannot create the window: nothing was installed.\n"
          "Run with -s to install without a window"},
    {135, "Cannot create the window %s"},
    {136, "The installation was cancelled"},
    {140, "<ul><li>The destination folder is offered first: press <b>Enter</b> to keep it, or type another folder.</li>"},
    {141, "<li>Then press <b>Enter</b> to start extraction, or type <b>C</b> and Enter to cancel.</li>"},
    {142, "<li>If the destination folder does not exist, it will be created automatically before extraction.</li></ul>"},
    {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {151, "<li>Use <b>Browse</b> button to select the destination"},
    {152, "folder from the folders tree. It can be also entered"},
    {153, "manually.</lI><br><br>"},
    {154, "<lI>If the destination folder does not exist, it will be"},
    {155, "created automatically before extraction.</lI></ul>"},
    {160, "Usage: %s [switches]"},
    {161, "  -d<folder>, -d <folder>, -d=<folder>   install into <folder>"},
    {162, "  -p<password>  the password of encrypted files"},
    {163, "  -s, -s1       install at once, showing nothing and asking nothing that can wait"},
    {164, "  -s2           install at once, showing the progress"},
    {165, "  -sp<text>     parameters for the setup program"},
    {166, "  --list        list the files (size, date, name) without installing"},
    {167, "  --check       test every file without writing anything"},
    {168, "  -?, /?, -h, --help   show these switches"},
    {169, "Switches"},
    {170, "Testing %s"},
    {171, "%u files and folders checked, no errors"},
    {172, "The files are in %s"},
    {173, "The log file %s cannot be written; the installation goes on without it"},
    {174, "%s already exists and nobody can be asked: run with -o+ to replace existing files or -o- to keep them"},
    {175, "%s needs a password and nobody can be asked: run with -p<password>"},
    {176, "The volume %s is needed and nobody can be asked: put every volume beside the installer"},
    {177, "The license must be accepted and nobody can be asked: run with -s to install without showing it"},
    {178, "A question cannot be answered, nobody can be asked: %s"},
    {179, "  -o+, -o-      replace, or keep, every existing file without asking"},
    {180, "%s is a pipe, a socket or a device, not a file: nothing is written to it"},
    {181, "Some files could not be created.\nPlease close all applications and restart this installation"},
    {182, "  -log[=<file>]  write what the installation does to <file> (default: the installer's name in the temporary folder)"},
    {183, "kelsfx is free software under the zlib license: ship it in any installer"},
    {516, "Seek error in the file %s"},
};

}  // namespace

// A linear scan over the table; the first entry whose id matches gives the result, so 173 yields
// the log-file message while 122, which the table skips, falls through to the empty text.
const char* StringTableText(int id) {
  // Order does not affect the result because no id repeats; a duplicate would make the later entry
  // unreachable.
  for (const StringEntry& entry : StringTable)
    if (entry.id == id) return entry.text;
  // An empty literal rather than null, so LoadMessage can copy and translate it, and a caller can
  // hand it to a formatter without a null check.
  return "";
}

// True for ten ids: 140 to 142, 166, 167, 170 to 172, 180 and 181; a new message shown only by the
// console modules needs its id added here as well as in the table.
bool IsConsoleOnlyMessage(int id) {
  // For example, 171 lies in 170 to 172 and is console-only, while 173, the log-file message,
  // matches no range or single id and returns false.
  return (id >= 140 && id <= 142) || id == 166 || id == 167 || (id >= 170 && id <= 172) || id == 180 ||
         id == 181;
}
