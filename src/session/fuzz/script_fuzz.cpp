// Fuzz target of the script reader: every line with and without a value, its
// six parameters, the block that would start after it, the unescaping, and
// the phases whose commands only set session state (settings, start window,
// license), all over one script.
//
// Properties: the limits hold (keyword, value, parameters, block), the line
// reader always moves forward and stays inside the text, and the block never
// outgrows ScriptBlockMaxChars.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/heap.h"
#include "session/sfx_script.h"
#include "session/sfx_session_state.h"

namespace {

ScriptLine line;
char parameter[ScriptLineChars];

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* script = static_cast<char*>(std::malloc(size + 1));
  std::memcpy(script, data, size);
  script[size] = 0;
  const char* const end = script + std::strlen(script);

  int blocks = 0;
  for (const bool wantValue : {true, false}) {
    const char* pos = script;
    while (pos != nullptr) {
      const char* next = ReadScriptLine(pos, &line, wantValue);
      if (next == nullptr) break;
      Check(next > pos && next <= end);
      Check(std::strlen(line.keyword) <= ScriptLineChars);
      Check(std::strlen(line.value) < ScriptLineChars);
      Check(wantValue || !line.hasValue);

      const char* rest = line.value;
      for (int i = 0; i < ScriptParameterCount; ++i) {
        const char* after = NextParameter(rest, parameter);
        Check(std::strlen(parameter) < ScriptLineChars);
        if (after != nullptr) Check(after > rest && after <= rest + std::strlen(rest));
        rest = after;
      }
      std::strcpy(parameter, line.value);
      const size_t before = std::strlen(parameter);
      UnescapeScriptText(parameter);
      Check(std::strlen(parameter) <= before);

      // Blocks are costly (64 KB each): only for the first lines.
      if (wantValue && blocks < 8) {
        ++blocks;
        char* block = ReadScriptBlock(next);
        Check(std::strlen(block) <= ScriptBlockMaxChars);
        MemFree(block);
      }
      LookupCommand(line.keyword);
      pos = next;
    }
  }

  ResetSfxSession();
  RunScriptPhase(nullptr, script, PhaseSettings);
  RunScriptPhase(nullptr, script, PhaseStartWindow);
  RunScriptPhase(nullptr, script, PhaseLicense);
  Check(sfxSession.silentMode >= 0 && sfxSession.silentMode <= 9);
  ResetSfxSession();

  std::free(script);
  return 0;
}
