// The script reader and the phase loop. See sfx_script.h.
#include "session/sfx_script.h"

#include "platform/error_reporter.h"
#include "platform/heap.h"
#include "session/script_commands.h"
#include "session/session_os.h"

namespace {

constexpr const char* CommandKeywords[ScriptCommandCount] = {
    "Delete", "Text",     "Title",   "Path",     "Silent",   "Overwrite",
    "Setup",  "TempMode", "License", "Presetup", "Shortcut", "SavePath",
    "SharedWrite",
};

}  // namespace

const char* ReadScriptLine(const char* pos, ScriptLine* line, bool wantValue) {
  line->hasValue = false;
  line->truncated = false;
  line->keyword[0] = 0;
  line->value[0] = 0;
  if (pos == nullptr || *pos == 0) return nullptr;

  // `stored` holds the characters taken from the line, "=" excluded;
  // `valueStart` is where the value begins in it once an "=" was seen.
  char stored[ScriptLineChars + 1];
  size_t storedLength = 0;
  size_t taken = 0;  // characters taken from the line, an "=" included
  size_t valueStart = 0;
  const char* next = pos;
  for (;;) {
    if (taken == ScriptLineChars) {
      line->truncated = true;
      break;  // the rest of the line is read as the next line
    }
    const char ch = *next;
    if (ch == 0) break;
    if (ch == '\n') {
      ++next;
      break;
    }
    if (ch == '\r') {
      // The character after a CR is taken for the LF of a pair and skipped,
      // whatever it is; a CR at the very end ends the text.
      next = next[1] == 0 ? next + 1 : next + 2;
      break;
    }
    ++taken;
    ++next;
    if (ch == '=' && wantValue && !line->hasValue) {
      line->hasValue = true;
      valueStart = storedLength;
      continue;
    }
    stored[storedLength++] = ch;
  }
  stored[storedLength] = 0;

  if (line->hasValue) {
    ExpandEnvironment(stored + valueStart, line->value, sizeof(line->value));
    stored[valueStart] = 0;
  }
  MemCpy(line->keyword, stored, StrLen(stored) + 1);
  return next;
}

const char* NextParameter(const char* rest, char* out) {
  out[0] = 0;
  if (rest == nullptr || *rest == 0) return nullptr;

  constexpr size_t OutMaxChars = ScriptLineChars - 1;
  size_t length = 0;
  const auto emit = [&](char ch) {
    if (length < OutMaxChars) out[length++] = ch;
  };
  bool inQuotes = false;
  const char* p = rest;
  while (*p != 0) {
    const char ch = *p;
    if (ch == '"') {
      if (p[1] == '"') {
        // "" at the very start, outside quotes, before a comma or the end is
        // an empty quoted string; anywhere else it is one literal quote.
        if (p == rest && !inQuotes && (p[2] == ',' || p[2] == 0)) {
          p += 2;
          continue;
        }
        emit('"');
        p += 2;
        continue;
      }
      if (inQuotes) {
        inQuotes = false;
        ++p;
        continue;
      }
      if (StrChr(p + 1, '"') != nullptr) {
        inQuotes = true;
        ++p;
        continue;
      }
      emit('"');  // no partner later on: an ordinary character
      ++p;
      continue;
    }
    if (ch == ',' && !inQuotes) {
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
      out[length] = 0;
      return p;
    }
    emit(ch);
    ++p;
  }
  out[length] = 0;
  return p;
}

char* ReadScriptBlock(const char* pos) {
  char* const text = static_cast<char*>(MemAlloc(ScriptBlockBufferBytes));
  if (text == nullptr) errorReporter.ReportMemoryError();
  text[0] = 0;

  // `length` is the text's length. A complete line is kept without its
  // trailing spaces and followed by CR LF; a piece of a line cut at
  // ScriptLineChars keeps its spaces and joins the next piece directly.
  // Every appended line keeps length + its length <= ScriptBlockLimitChars, so
  // with the CR LF the text never passes ScriptBlockMaxChars.
  size_t length = 0;
  ScriptLine* const line = static_cast<ScriptLine*>(MemAlloc(sizeof(ScriptLine)));
  if (line == nullptr) errorReporter.ReportMemoryError();
  while ((pos = ReadScriptLine(pos, line, false)) != nullptr) {
    if (line->keyword[0] == '}') break;
    const size_t lineLength = StrLen(line->keyword);
    if (lineLength + length > ScriptBlockLimitChars) break;
    if (length == 0 && line->keyword[0] == '{') continue;
    MemCpy(text + length, line->keyword, lineLength + 1);
    length += lineLength;
    if (!line->truncated) {
      while (length > 0 && text[length - 1] == ' ') --length;
      text[length++] = '\r';
      text[length++] = '\n';
      text[length] = 0;
    }
  }
  MemFree(line);
  return text;
}

void UnescapeScriptText(char* text) {
  char* out = text;
  for (const char* in = text; *in != 0;) {
    if (in[0] == '\\' && in[1] == '\\') {
      *out++ = '\\';
      in += 2;
    } else if (in[0] == '\\' && in[1] == 'n') {
      *out++ = '\n';
      in += 2;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
}

ScriptCommand LookupCommand(const char* keyword) {
  for (int i = 0; i < ScriptCommandCount; ++i) {
    if (StrICmp(keyword, CommandKeywords[i]) == 0) return static_cast<ScriptCommand>(i);
  }
  return CommandNone;
}

void RunScriptPhase(UserInterface* window, SfxScript script, ScriptPhase phase) {
  if (script == nullptr) return;
  // About 33 KB: on the heap rather than on the stack of a window procedure.
  ScriptCommandLine* const command =
      static_cast<ScriptCommandLine*>(MemAlloc(sizeof(ScriptCommandLine)));
  if (command == nullptr) errorReporter.ReportMemoryError();

  const char* cursor = script;
  while ((cursor = ReadScriptLine(cursor, &command->line, true)) != nullptr) {
    const char* rest = command->line.value;
    for (int i = 0; i < ScriptParameterCount; ++i) rest = NextParameter(rest, command->params[i]);
    const ScriptCommand which = LookupCommand(command->line.keyword);
    if (which == CommandNone) continue;
    // The block of a command is not skipped: its lines are read again as
    // command lines on the next turns.
    command->cursor = cursor;
    RunScriptCommand(window, which, phase, *command);
  }
  MemFree(command);
}
