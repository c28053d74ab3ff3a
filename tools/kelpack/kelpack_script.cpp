// The script checker (kelpack create, kelpack check-script). The script is
// read line by line with the module's reader (ReadScriptLine, LookupCommand,
// ReadScriptBlock's rules), so that what is checked is what the installer
// will read; only the warnings are kelpack's own. Lines inside a Text or
// License block are text and are not checked as commands.
#include "kelpack_script.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kelpack_stages.h"
#include "platform/error_reporter.h"
#include "session/sfx_script.h"

namespace {

// Gathers the warnings of one script: each goes to standard error as the file name, line number
// and text, and the count decides the exit code of CheckScript.
struct Checker {
  std::string name;
  int warnings = 0;

  void Warn(int line, const std::string& what) {
    std::fprintf(stderr, "kelpack: %s:%d: warning: %s\n", name.c_str(), line, what.c_str());
    ++warnings;
  }
};

// Decodes UTF-16LE byte pairs into UTF-8. A high surrogate followed by a low one becomes one code
// point, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes. A
// trailing odd byte is dropped, and a lone surrogate is written as three bytes as it stands.
std::string Utf16ToUtf8(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t cp = bytes[i] | (bytes[i + 1] << 8);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Lowercases ASCII letters only; the bytes of multibyte UTF-8 characters are left as they are.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// Strips spaces and tabs at both ends; a value made only of blanks gives an empty string.
std::string Trimmed(const char* text) {
  std::string s(text);
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The program a Setup or Presetup value starts: the quoted text, or the
// text up to the first space.
std::string SetupProgram(const char* value) {
  // E.g. "my setup.exe" /q gives my setup.exe, and setup.exe /q gives setup.exe; a quote that is
  // never closed takes the rest of the value.
  const std::string v = Trimmed(value);
  if (!v.empty() && v[0] == '"') {
    const size_t close = v.find('"', 1);
    return v.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return v.substr(0, v.find(' '));
}

// Matches without regard to ASCII case and with "\" separators, after dropping every leading ".\",
// so ./Setup.EXE matches a stored setup.exe; each stored name is turned into UTF-8 through
// std::filesystem::path before it is compared.
bool InArchive(std::string program, const std::vector<std::u16string>& stored) {
  std::replace(program.begin(), program.end(), '/', '\\');
  while (program.rfind(".\\", 0) == 0) program.erase(0, 2);
  program = Lower(program);
  for (const std::u16string& s : stored) {
    const std::u8string utf8 = std::filesystem::path(s).u8string();
    std::string narrow = Lower(std::string(utf8.begin(), utf8.end()));
    std::replace(narrow.begin(), narrow.end(), '/', '\\');
    if (narrow == program) return true;
  }
  return false;
}

// Skips a block that starts at `pos` as ReadScriptBlock does, counting its
// characters (each line with its CR LF) and the physical lines it takes.
const char* SkipBlock(const char* pos, size_t& chars, int& lines) {
  ScriptLine line;
  bool started = false;
  chars = 0;
  lines = 0;
  // Returns the position of the closing "}" line itself, so the main loop reads that line next and
  // counts it. Only a "{" before any text is skipped, yet it still counts as a line. A truncated
  // piece counts neither a line nor a CR LF, because its rest follows as a line of its own.
  for (const char* next; pos != nullptr && (next = ReadScriptLine(pos, &line, false)) != nullptr; pos = next) {
    if (line.keyword[0] == '}') return pos;
    if (!line.truncated) ++lines;
    if (!started && line.keyword[0] == '{') continue;
    started = true;
    std::string text(line.keyword);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    chars += text.size() + (line.truncated ? 0 : 2);
  }
  return pos;
}

}  // namespace

int CheckScript(const std::string& name, const std::vector<uint8_t>& comment, bool utf16,
                const std::vector<std::u16string>* stored, bool strict) {
  Checker checker{name};
  std::string text = utf16 ? Utf16ToUtf8(comment) : std::string(comment.begin(), comment.end());
  text.push_back('\0');
  auto line = std::make_unique<ScriptLine>();
  int number = 1;
  const char* pos = text.c_str();
  while (pos != nullptr) {
    const char* next = ReadScriptLine(pos, line.get(), true);
    if (next == nullptr) break;
    // A truncated line's rest is read next under the same number; the number moves on only after
    // the piece that ends the physical line.
    const int here = number;
    if (!line->truncated) ++number;
    const ScriptCommand command = LookupCommand(line->keyword);
    const std::string keyword = Trimmed(line->keyword);
    if (line->truncated) {
      checker.Warn(here, "line longer than " + std::to_string(ScriptLineChars) +
                             " characters: the rest is read as a line of its own");
    }
    // An unknown keyword is looked up again after trimming, and a match shows that surrounding
    // spaces were the only problem. Lines starting with ";", "{" or "}" pass without a warning.
    if (command == CommandNone) {
      const ScriptCommand trimmed = LookupCommand(keyword.c_str());
      if (trimmed != CommandNone) {
        std::string what = "\"";
        what += line->keyword;
        what += "\": spaces around the keyword make it no command (write \"";
        what += keyword;
        what += line->hasValue ? "=\")" : "\")";
        checker.Warn(here, what);
      } else if (!keyword.empty() && keyword[0] != ';' && keyword[0] != '{' && keyword[0] != '}') {
        checker.Warn(here, "unknown command \"" + keyword + "\"; the installer ignores this line");
      }
      pos = next;
      continue;
    }
    const std::string value = line->value;
    switch (command) {
      case CommandSilent:
        // An empty value is accepted; otherwise only one digit from 0 to 2, so "3" or "01" warns.
        if (!value.empty() && (value.size() != 1 || value[0] < '0' || value[0] > '2')) {
          checker.Warn(here, "Silent takes 0 (the user drives), 1 (nothing shown) or 2 (no questions; "
                             "also Silent alone); \"" + value + "\" is none of them");
        }
        break;
      case CommandOverwrite:
        if (!value.empty() && (value.size() != 1 || value[0] < '0' || value[0] > '2')) {
          checker.Warn(here, "Overwrite takes 0, 1 or 2 (or nothing, which means 1); \"" + value +
                                 "\" is ignored");
        }
        break;
      case CommandSetup:
      case CommandPresetup: {
        const std::string program = SetupProgram(line->value);
        const char* what = command == CommandSetup ? "Setup" : "Presetup";
        if (program.empty()) {
          checker.Warn(here, std::string(what) + " names no program");
        } else if (stored != nullptr && program.find('%') == std::string::npos && program[0] != '/' &&
                   program[0] != '\\' && !(program.size() > 1 && program[1] == ':') &&
                   !InArchive(program, *stored)) {
          checker.Warn(here, std::string(what) + " runs \"" + program +
                                 "\", which is no file in the archive");
        }
        break;
      }
      case CommandShortcut: {
        char p0[ScriptLineChars];
        char p1[ScriptLineChars];
        const char* rest = NextParameter(line->value, p0);
        NextParameter(rest, p1);
        // NextParameter splits the value, and the second parameter, the target, must not be empty.
        if (p1[0] == 0) checker.Warn(here, "Shortcut needs a target as its second parameter");
        break;
      }
      default:
        break;
    }
    // License always takes a block; Text takes one only when it is written without "=". The
    // block's physical lines are added to the count so that later warnings keep their true line
    // numbers.
    const bool takesBlock = command == CommandLicense || (command == CommandText && !line->hasValue);
    pos = next;
    if (takesBlock) {
      size_t chars = 0;
      int lines = 0;
      pos = SkipBlock(next, chars, lines);
      // The block's length counts CR LF for every full line, as SkipBlock measures it.
      if (chars > ScriptBlockLimitChars) {
        checker.Warn(here, std::string(command == CommandLicense ? "License" : "Text") + " text of " +
                               std::to_string(chars) + " characters is cut at " +
                               std::to_string(ScriptBlockLimitChars) + " in its dialog");
      }
      number += lines;
    }
  }
  if (checker.warnings == 0) return ExitSuccess;
  // With strict, any warning turns the result into ExitFatal.
  return strict ? ExitFatal : ExitWarning;
}

int CheckScriptFile(const std::string& name, bool strict) {
  std::vector<uint8_t> comment;
  bool utf16 = false;
  if (!LoadComment(name, comment, utf16)) return ExitFatal;
  // No stored names are passed, so Setup and Presetup programs are not looked up in an archive.
  const int result = CheckScript(name, comment, utf16, nullptr, strict);
  if (result == ExitSuccess) std::printf("%s: no warnings\n", name.c_str());
  return result;
}
