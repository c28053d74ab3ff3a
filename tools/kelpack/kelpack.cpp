// kelpack: the packer for KEL archives and self-extracting modules.
//
//   kelpack create [options] OUTPUT PATH...   (or -o OUTPUT PATH...)
//   kelpack list|test [-p[PASSWORD]] ARCHIVE
//   kelpack extract [-p[PASSWORD]] [-C DIR] ARCHIVE
//   kelpack check-script [--strict] FILE
//   kelpack msgkeys
//   kelpack help [COMMAND]
//
// Options follow the module's style: short ones with attached values (-m3,
// -Cdir or -C dir), long ones as --name=value. Exit codes: 0 ok, 1 warnings,
// 2 fatal error, 3 damaged data.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_extras.h"
#include "kelpack_create.h"
#include "kelpack_messages.h"
#include "kelpack_read.h"
#include "kelpack_script.h"
#include "packer_ui.h"
#include "platform/error_reporter.h"
#include "platform/strings.h"

namespace {

#ifndef KELPACK_VERSION
#define KELPACK_VERSION "unknown"
#endif

constexpr char Commands[] =
    "usage: kelpack create [options] OUTPUT PATH...   (or: -o OUTPUT PATH...)\n"
    "       kelpack list [-p[PASSWORD]] ARCHIVE\n"
    "       kelpack test [-p[PASSWORD]] ARCHIVE\n"
    "       kelpack extract [-p[PASSWORD]] [-C DIR] ARCHIVE\n"
    "       kelpack check-script [--strict] FILE\n"
    "       kelpack msgkeys     (every text of the modules with its translation key)\n"
    "       kelpack help [create]\n"
    "       kelpack --version\n"
    "list, test and extract read every archive kelpack writes: installers,\n"
    "encrypted ones (-p asks for the password when none follows; it is asked\n"
    "on a terminal when the archive needs one) and volume sets (give the first\n"
    "volume). extract writes the tree into DIR (default: the current folder)\n"
    "with times and modes; names that would leave DIR or lead through a link\n"
    "are refused, existing files are left as they are.\n"
    "exit codes: 0 ok, 1 warnings, 2 fatal error (nothing written by create;\n"
    "no password; a missing volume), 3 damaged data or a wrong password\n";

constexpr char Usage[] =
    "usage: kelpack create [options] OUTPUT PATH...\n"
    "       kelpack create [options] -o OUTPUT PATH...\n"
    "options of create:\n"
    "  -o OUTPUT         the archive to write (else the first name after the options)\n"
    "  -C DIR            change into DIR before reading the paths\n"
    "  --files-from=FILE read more PATHs from FILE, one a line (- for standard\n"
    "                    input); with --null separated by NUL bytes instead\n"
    "  --ignore-missing  leave out inputs that cannot be read, with a warning\n"
    "                    (default: stop, write nothing and keep an old OUTPUT)\n"
    "  --strict          warnings of the script checker are errors\n"
    "  -m0 .. -m5        store (0) or pack (1 fastest .. 5 best); default -m3;\n"
    "                    -m1..-m4 use LZ, -m5 takes PPM where it packs text smaller\n"
    "  --no-solid        pack each file on its own (default: solid, in groups)\n"
    "  -s                solid (the default; accepted for older scripts)\n"
    "  --solid-block=SIZE  bytes per solid group, each packed on its own thread\n"
    "                    (default 64m; k, m, g suffixes)\n"
    "  --order=kind|name   solid order: files of one kind (extension) together,\n"
    "                    copies of a file next to each other (default), or by name\n"
    "  --threads=N, --threads N, -T N   threads to pack with (0 or default:\n"
    "                    every core); the archive is the same for any N\n"
    "  -x PATTERN, --exclude=PATTERN, --exclude PATTERN   leave out entries whose stored name (or\n"
    "                    last component, for a PATTERN without /) matches; * and ?\n"
    "  -q                no progress display and no summary\n"
    "  -f                replace an existing OUTPUT\n"
    "  -z FILE, --comment=FILE   store FILE as the archive comment (script);\n"
    "                    it is checked first (unknown commands, values out of\n"
    "                    range, a Setup that names no stored file, texts too long)\n"
    "  --times=mca       store modification (always), creation, access times\n"
    "  --sfx=PATH|linux|linux-x86_64|linux-arm64|console|gui   write a\n"
    "                    self-extracting file (linux: this machine's Linux module;\n"
    "                    an OUTPUT ending in .exe or .run without --sfx is warned about)\n"
    "  -p[PASSWORD]      encrypt file data (asks twice when no PASSWORD follows)\n"
    "  -hp[PASSWORD]     encrypt file data and headers\n"
    "  --salt-per-file   with -p or -hp: a salt of its own for every file instead\n"
    "                    of one for the archive's file data (each file then costs\n"
    "                    a key derivation when packing and when extracting)\n"
    "  -v<size>[k|m|g]   split into volumes of at most size bytes (1024-based)\n"
    "  --messages=FILE   place the translated texts of FILE (KEY=\"TEXT\" lines,\n"
    "                    keys from kelpack msgkeys) in the self-extracting file\n"
    "  --old-volume-names   name volumes x.kel, x.k00, x.k01, ... instead of\n"
    "                    x.part1.kel, x.part2.kel, ...\n"
    "  --acl             store each file's security data (Windows packer only)\n"
    "  --streams         store each file's alternate streams (Windows packer only)\n"
    "  --method=lz|ppm|auto   LZ only, PPM for every packed file, or PPM where\n"
    "                    text packs smaller with it (default: lz up to -m4, auto at -m5)\n"
    "  --ppm-order=N     PPM model order 2..64 (default by level: 4,5,6,8,12)\n"
    "  --ppm-mem=MB      PPM model memory 1..256 MB (default by level: 16..128)\n"
    "  --filters=off|auto|LIST   filters for LZ-packed files: auto (default) uses\n"
    "                    them by content from -m3 up; a LIST forces them at any\n"
    "                    -m1..-m5: e8e9 or e8, delta or delta:N (N channels\n"
    "                    1..32), rgb or rgb:W (W row bytes), audio or audio:N\n"
    "                    (N bytes per frame 1..32), each at most once. Every\n"
    "                    block gets every listed filter that applies to it, one\n"
    "                    after the other in the order listed: e8e9, e8 and delta\n"
    "                    apply to the whole file; rgb to the pixels of a BMP,\n"
    "                    audio to the samples of a WAV; rgb:W and audio:N there,\n"
    "                    or else to the whole file\n"
    "Files that grow while they are read are stored at the size they had when\n"
    "listed, with a warning. SOURCE_DATE_EPOCH (seconds since 1970, UTC), when\n"
    "set, is the time of the headers whose time kelpack chooses: the comment's\n"
    "(else the comment file's time) and any it would take from the clock. The\n"
    "same inputs, options and file times give the same bytes on any machine\n"
    "and for any --threads (not with -p or -hp, which draw fresh salts).\n";

// Parses "<digits>[k|m|g]" (1024-based); 0 when malformed or too large.
uint64_t ParseVolumeSize(const std::string& text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (UINT64_MAX - 9) / 10) return 0;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return 0;
  int shift = 0;
  if (i + 1 == text.size()) {
    const char unit = static_cast<char>(text[i] | 0x20);
    shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : -1;
    if (shift < 0) return 0;
  } else if (i != text.size()) {
    return 0;
  }
  if (value > (UINT64_MAX >> shift)) return 0;
  return value << shift;
}

int UsageError(const char* what) {
  std::fprintf(stderr, "kelpack: %s (kelpack help create)\n", what);
  return ExitFatal;
}

// A number of threads: 0 (every core) to 256; -1 when malformed.
int ParseThreads(const std::string& text) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int value = std::stoi(text);
  return value <= 256 ? value : -1;
}

// Reads PATHs from `name` ("-": standard input), one a line or, with `null`,
// separated by NUL bytes; empty entries are skipped.
bool ReadPathList(const std::string& name, bool null, std::vector<std::string>& paths) {
  std::FILE* in = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "kelpack: cannot read the list %s: %s\n", name.c_str(), std::strerror(errno));
    return false;
  }
  std::string item;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c == (null ? 0 : '\n')) {
      if (!null && !item.empty() && item.back() == '\r') item.pop_back();
      if (!item.empty()) paths.push_back(item);
      item.clear();
    } else {
      item += static_cast<char>(c);
    }
  }
  if (!null && !item.empty() && item.back() == '\r') item.pop_back();
  if (!item.empty()) paths.push_back(item);
  const bool failed = std::ferror(in) != 0;
  if (in != stdin) std::fclose(in);
  if (failed) std::fprintf(stderr, "kelpack: cannot read the list %s\n", name.c_str());
  return !failed;
}

int ParseCreate(int argc, char** argv, CreateOptions& options) {
  std::vector<std::string> positional;
  std::vector<std::string> lists;
  bool nullSeparated = false;
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    // The options that take their value as the next argument.
    const auto next = [&](std::string& value) {
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(Usage, stdout);
      return -1;
    } else if (arg == "-o") {
      if (!next(options.output)) return UsageError("-o needs OUTPUT");
    } else if (arg.rfind("--files-from=", 0) == 0) {
      lists.push_back(arg.substr(13));
    } else if (arg == "--files-from") {
      std::string value;
      if (!next(value)) return UsageError("--files-from needs FILE");
      lists.push_back(value);
    } else if (arg == "--null") {
      nullSeparated = true;
    } else if (arg == "--ignore-missing") {
      options.ignoreMissing = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--threads" || arg == "-T") {
      std::string value;
      if (!next(value) || (options.threads = ParseThreads(value)) < 0) return UsageError("--threads takes 0 to 256");
    } else if (arg == "--exclude") {
      std::string value;
      if (!next(value) || value.empty()) return UsageError("--exclude needs a PATTERN");
      options.excludes.push_back(value);
    } else if (arg.rfind("--comment=", 0) == 0) {
      options.commentFile = arg.substr(10);
    } else if (arg.rfind("--messages=", 0) == 0) {
      options.messagesFile = arg.substr(11);
    } else if (arg.rfind("--sfx=", 0) == 0) {
      options.sfx = arg.substr(6);
    } else if (arg.rfind("--times=", 0) == 0) {
      const std::string letters = arg.substr(8);
      for (char c : letters) {
        if (c == 'c') {
          options.creationTime = true;
        } else if (c == 'a') {
          options.accessTime = true;
        } else if (c != 'm') {
          return UsageError("--times takes the letters m, c and a");
        }
      }
    } else if (arg.rfind("-C", 0) == 0 || arg.rfind("-z", 0) == 0) {
      std::string value = arg.substr(2);
      if (value.empty()) {
        if (i + 1 >= argc) return UsageError("option needs a value");
        value = argv[++i];
      }
      (arg[1] == 'C' ? options.changeDir : options.commentFile) = value;
    } else if (arg.size() == 3 && arg[1] == 'm' && arg[2] >= '0' && arg[2] <= '5') {
      options.level = arg[2] - '0';
    } else if (arg.rfind("-hp", 0) == 0) {
      options.encrypt = options.encryptHeaders = true;
      options.password = arg.substr(3);
    } else if (arg.rfind("-p", 0) == 0) {
      options.encrypt = true;
      options.password = arg.substr(2);
    } else if (arg.rfind("-v", 0) == 0) {
      options.volumeBytes = ParseVolumeSize(arg.substr(2));
      if (options.volumeBytes == 0) return UsageError("-v takes a size such as -v100k");
    } else if (arg.rfind("--method=", 0) == 0) {
      options.method = arg.substr(9);
      if (options.method != "lz" && options.method != "ppm" && options.method != "auto")
        return UsageError("--method takes lz, ppm or auto");
    } else if (arg.rfind("--ppm-order=", 0) == 0 || arg.rfind("--ppm-mem=", 0) == 0) {
      const bool order = arg[6] == 'o';
      const std::string text = arg.substr(order ? 12 : 10);
      const uint64_t value = text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos
                                 ? ParseVolumeSize(text)
                                 : 0;
      if (order ? !(value >= 2 && value <= 64) : !(value >= 1 && value <= 256))
        return UsageError(order ? "--ppm-order takes 2 to 64" : "--ppm-mem takes 1 to 256");
      (order ? options.ppmOrder : options.ppmMemoryMb) = static_cast<uint32_t>(value);
    } else if (arg.rfind("--filters=", 0) == 0) {
      if (!ParseFilterOption(arg.c_str() + 10, options.filters))
        return UsageError(
            "--filters takes off, auto or a list of e8e9 or e8, delta, delta:N, rgb, rgb:W, audio, audio:N, each once");
    } else if (arg == "--acl" || arg == "--streams") {
      if (!HasFileExtras()) return UsageError((arg + " is available in the Windows packer only").c_str());
      (arg == "--acl" ? options.storeSecurity : options.storeStreams) = true;
    } else if (arg == "--salt-per-file") {
      options.saltPerFile = true;
    } else if (arg == "--old-volume-names") {
      options.oldVolumeNames = true;
    } else if (arg == "-s") {
      options.solid = true;
    } else if (arg == "--order=name" || arg == "--order=kind") {
      options.orderByName = arg == "--order=name";
    } else if (arg == "--no-solid") {
      options.solid = false;
    } else if (arg == "-q") {
      options.quiet = true;
    } else if (arg.rfind("--threads=", 0) == 0) {
      options.threads = ParseThreads(arg.substr(10));
      if (options.threads < 0) return UsageError("--threads takes 0 to 256");
    } else if (arg.rfind("--solid-block=", 0) == 0) {
      options.solidBlockBytes = ParseVolumeSize(arg.substr(14));
      if (options.solidBlockBytes < (1u << 20)) return UsageError("--solid-block takes a size of at least 1m");
    } else if (arg.rfind("--exclude=", 0) == 0 || arg == "-x" || (arg.rfind("-x", 0) == 0 && arg.size() > 2)) {
      std::string value = arg[1] == '-' ? arg.substr(10) : arg.substr(2);
      if (arg == "-x") {
        if (i + 1 >= argc) return UsageError("-x needs a PATTERN");
        value = argv[++i];
      }
      if (value.empty()) return UsageError("-x needs a PATTERN");
      options.excludes.push_back(value);
    } else if (arg == "-f") {
      options.force = true;
    } else {
      return UsageError(("unknown option " + arg).c_str());
    }
  }
  if (options.output.empty()) {
    if (positional.empty()) return UsageError("create needs OUTPUT and at least one PATH");
    options.output = positional.front();
    positional.erase(positional.begin());
  }
  for (const std::string& list : lists) {
    if (!ReadPathList(list, nullSeparated, positional)) return ExitFatal;
  }
  if (positional.empty()) return UsageError("create needs at least one PATH");
  if (options.saltPerFile && !options.encrypt) return UsageError("--salt-per-file needs -p or -hp");
  // Encryption covers file data only; streams would stay readable.
  if (options.storeStreams && options.encrypt) {
    return UsageError("--streams cannot be combined with -p or -hp: streams are not encrypted");
  }
  if (options.encrypt && options.password.empty() && !AskNewPassword(options.password)) {
    std::fprintf(stderr, "kelpack: no password, or the two entries differ\n");
    return ExitFatal;
  }
  options.paths = positional;
  return ExitSuccess;
}

// The options of list, test and extract; false after a usage error.
bool ParseRead(int argc, char** argv, const std::string& command, ReadOptions& options) {
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-p", 0) == 0) {
      options.password = arg.substr(2);
      options.askPassword = options.password.empty();
    } else if (command == "extract" && arg.rfind("-C", 0) == 0) {
      options.dir = arg.substr(2);
      if (options.dir.empty() && i + 1 < argc) options.dir = argv[++i];
      if (options.dir.empty()) {
        UsageError("-C needs DIR");
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "kelpack: unknown option %s\n%s", arg.c_str(), Commands);
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 1) {
    std::fprintf(stderr, "kelpack: %s takes one ARCHIVE\n%s", command.c_str(), Commands);
    return false;
  }
  options.archive = positional[0];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  InitLeadBytes();
  InstallPackerUi();
  if (argc < 2) {
    std::fprintf(stderr, "kelpack: no command\n%s", Commands);
    return ExitFatal;
  }
  const std::string command = argv[1];
  if (command == "create") {
    CreateOptions options;
    options.selfPath = argv[0];
    const int parsed = ParseCreate(argc, argv, options);
    if (parsed < 0) return ExitSuccess;  // --help
    if (parsed != ExitSuccess) return parsed;
    return CreateArchive(options);
  }
  if (command == "list" || command == "test" || command == "extract") {
    ReadOptions options;
    if (!ParseRead(argc, argv, command, options)) return ExitFatal;
    return command == "list" ? ListArchive(options)
           : command == "test" ? TestArchive(options)
                               : ExtractArchive(options);
  }
  if (command == "check-script") {
    const bool strict = argc == 4 && std::strcmp(argv[2], "--strict") == 0;
    if (argc != 3 + (strict ? 1 : 0)) {
      std::fprintf(stderr, "kelpack: check-script takes [--strict] FILE\n");
      return ExitFatal;
    }
    return CheckScriptFile(argv[argc - 1], strict);
  }
  if (command == "help") {
    std::fputs(argc > 2 && std::strcmp(argv[2], "create") == 0 ? Usage : Commands, stdout);
    return ExitSuccess;
  }
  if (command == "msgkeys") return PrintMessageKeys();
  if (command == "--version" || command == "-V") {
    std::printf("kelpack %s\nLicense: zlib (the file LICENSE); the modules may be shipped in any installer.\n",
                KELPACK_VERSION);
    return ExitSuccess;
  }
  if (command == "-h" || command == "--help" || command == "/?" || command == "-?") {
    std::fputs(Commands, stdout);
    return ExitSuccess;
  }
  std::fprintf(stderr, "kelpack: unknown command %s\n%s", command.c_str(), Commands);
  return ExitFatal;
}
