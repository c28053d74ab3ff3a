// Message blocks for the GUI module. See kelpack_messages.h.
#include "kelpack_messages.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ui/message_table.h"

namespace {

// The English texts of the GUI module's dialog templates (its .rc file), by
// resource name: caption first, then the control texts. The GUI tests compare
// this table with the templates.
struct DialogTexts {
  const char* name;
  std::vector<const char*> texts;
};

// Built once on the first call and returned by reference; KnownTexts and PrintMessageKeys walk it
// in the same order, so the listing and the check derive the same keys.
const std::vector<DialogTexts>& Dialogs() {
  static const std::vector<DialogTexts> dialogs = {
      {"STARTDLG", {"kelsfx self-extracting archive", "Destination folder", "&Browse...", "Install",
                    "Cancel"}},
      {"GETPASSWORD1", {"Enter password", "&Enter password for the encrypted file:", "OK", "Cancel"}},
      {"ASKNEXTVOL",
       {"Next volume is required", "You need to have the following volume to continue extraction:",
        "&Browse...",
        "Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break "
        "extraction",
        "OK", "Cancel"}},
      {"REPLACEFILEDLG",
       {"Confirm file replace", "The following file already exists",
        "Would you like to replace the existing file", "with this one ?", "&Yes", "Yes to &All",
        "&Rename", "&No", "No to A&ll", "&Cancel"}},
      {"RENAMEDLG", {"Rename", "Rename file", "to", "OK", "Cancel"}},
      {"LICENSEDLG", {"License", "Accept", "Decline"}},
  };
  return dialogs;
}

// One key with the English text filed under it, which a translation's % conversions are checked
// against.
struct KnownText {
  std::string key;
  std::string text;
};

// Gathers keys in the same three passes PrintMessageKeys prints: string-table ids 0 to 2047 with a
// non-empty text, each dialog's scale entry and texts, then the reading-direction entry.
std::vector<KnownText> KnownTexts() {
  std::vector<KnownText> known;
  // Eight characters and a terminator, since the buffer is read as a C string when pushed.
  char key[9];
  for (int id = 0; id < 2048; ++id) {
    const char* text = StringTableText(id);
    if (*text == 0) continue;
    MessageKey(text, nullptr, TextKindMessage, key);
    known.push_back({key, text});
  }
  for (const DialogTexts& dialog : Dialogs()) {
    MessageKey("", dialog.name, TextKindDialog, key);  // the scale entry
    known.push_back({key, ""});
    for (const char* text : dialog.texts) {
      MessageKey(text, dialog.name, TextKindDialog, key);
      known.push_back({key, text});
    }
  }
  MessageKey("LTR", "LTR", TextKindDialog, key);  // the reading direction
  known.push_back({key, "LTR"});
  return known;
}

// Only \n, \r and \t are escaped; a quote or backslash is written as it is, so "a\tb" prints as
// a\tb but a quote stays bare.
std::string Escaped(const char* text) {
  std::string out;
  for (; *text != 0; ++text) {
    switch (*text) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += *text;
    }
  }
  return out;
}

bool IsKey(const std::string& line) {
  // At least ten characters keeps indexes 0 to 9 in range; the closing quote is left to the
  // caller.
  if (line.size() < 10) return false;
  for (size_t i = 0; i < 8; ++i) {
    const char c = line[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return line[8] == '=' && line[9] == '"';
}

// The replacement as the module decodes it: escapes resolved, cut at the
// last quote.
std::string Decoded(const std::string& raw) {
  std::string out;
  // A backslash before n, r, t, a quote or a backslash becomes that character; any other
  // backslash, including a trailing one, is kept, so a\"b\q decodes to a"b\q.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char next = raw[i + 1];
      const char* from = "nrt\"\\";
      const char* to = "\n\r\t\"\\";
      // The caller refuses lines holding a NUL, so next is never the terminator that strchr would
      // also match.
      if (const char* hit = std::strchr(from, next)) {
        out += to[hit - from];
        ++i;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

}  // namespace

// Scale entries print an empty text column; the result is 0 in every case.
int PrintMessageKeys() {
  char key[9];
  for (int id = 0; id < 2048; ++id) {
    const char* text = StringTableText(id);
    if (*text == 0) continue;
    MessageKey(text, nullptr, TextKindMessage, key);
    std::printf("%s\tmessage\t\t%s\n", key, Escaped(text).c_str());
  }
  for (const DialogTexts& dialog : Dialogs()) {
    MessageKey("", dialog.name, TextKindDialog, key);
    std::printf("%s\tdialog\t%s\t\n", key, dialog.name);
    for (const char* text : dialog.texts) {
      MessageKey(text, dialog.name, TextKindDialog, key);
      std::printf("%s\tdialog\t%s\t%s\n", key, dialog.name, Escaped(text).c_str());
    }
  }
  MessageKey("LTR", "LTR", TextKindDialog, key);
  std::printf("%s\tdialog\tLTR\tLTR\n", key);
  return 0;
}

bool LoadMessageBlockFile(const std::string& path, std::vector<uint8_t>& block) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kelpack: cannot read the message block %s\n", path.c_str());
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char marker[MessageMarkerBytes];
  BuildMessageMarker(marker);
  const std::string markerText(marker, MessageMarkerBytes);
  const std::vector<KnownText> known = KnownTexts();

  // The block always opens with a freshly built marker line, so a marker line in the file is
  // dropped rather than copied.
  std::string out = markerText + " kelpack\r\n";
  size_t lineNumber = 0;
  size_t pos = 0;
  bool ok = true;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end;
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    ++lineNumber;
    if (line.empty() || (lineNumber == 1 && line.compare(0, MessageMarkerBytes, markerText) == 0))
      continue;
    // A line of ten characters ends on its opening quote and is refused; 0a1b2c3d="" (eleven)
    // gives an empty translation.
    if (line.find('\0') != std::string::npos || !IsKey(line) || line.back() != '"' ||
        line.size() < 11) {
      std::fprintf(stderr, "kelpack: %s:%zu: not an entry KEY=\"TEXT\"\n", path.c_str(), lineNumber);
      ok = false;
      continue;
    }
    const std::string key = line.substr(0, 8);
    // Starting at 10 and taking size - 11 leaves out the key, the '=' and both quotes.
    const std::string translation = Decoded(line.substr(10, line.size() - 11));
    bool found = false;
    // Every entry with this key is checked, not only the first.
    for (const KnownText& k : known) {
      if (k.key != key) continue;
      found = true;
      if (!HasSameConversions(k.text.c_str(), translation.c_str())) {
        std::fprintf(stderr,
                     "kelpack: %s:%zu: the %% conversions differ from those of \"%s\"\n",
                     path.c_str(), lineNumber, Escaped(k.text.c_str()).c_str());
        ok = false;
      }
    }
    // An unknown key only warns; the line is still kept and ok is unchanged.
    if (!found)
      std::fprintf(stderr, "kelpack: %s:%zu: warning: key %s names no text of the module\n",
                   path.c_str(), lineNumber, key.c_str());
    // The entry goes in undecoded, with CRLF whatever break the file used.
    out += line + "\r\n";
  }
  // Failing only after the loop reports every bad line in one run.
  if (!ok) return false;
  // The limit counts the marker line and entries but not the NUL added below.
  if (out.size() > MessageBlockMaxBytes) {
    std::fprintf(stderr, "kelpack: the message block has %zu bytes; the module reads %zu\n",
                 out.size(), static_cast<size_t>(MessageBlockMaxBytes));
    return false;
  }
  block.assign(out.begin(), out.end());
  block.push_back(0);
  return true;
}
