// Test doubles shared by the ui tests: a user interface that records what the
// core asked of it, and a message source over memory.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "ui/info_log.h"
#include "ui/message_table.h"
#include "ui/null_ui.h"

struct LoggedLine {
  std::string text;
  bool isError;
  bool operator==(const LoggedLine&) const = default;
};

class RecordingUi final : public NullUi {
 public:
  bool AskWriteRetry(const char* text, const char* caption) override {
    retryText = text;
    retryCaption = caption;
    SetLastSystemError(0);  // the box itself changes the last error
    return retryAnswer;
  }
  void PumpOneMessage() override {
    ++pumps;
    if (cancelOnPump) runStatus.cancelState = CancelRequested;
  }
  ReplaceChoice QueryReplace(const char*, uint32_t, uint32_t) override { return ReplaceCancel; }
  void BeginLog() override { ++logStarts; }
  void AppendLogLine(const char* text, bool isError) override {
    lines.push_back({text, isError});
    SetLastSystemError(0);  // writing may change the last error
  }
  void SetProgressPosition(int percent) override { progress = percent; }

  std::vector<LoggedLine> lines;
  int logStarts = 0;
  int pumps = 0;
  int progress = -1;
  bool cancelOnPump = false;
  bool retryAnswer = false;
  std::string retryText, retryCaption;
};

// A file image in memory, read in whatever chunks the reader asks for.
class MemorySource final : public MessageSource {
 public:
  explicit MemorySource(std::string bytes) : data(std::move(bytes)) {}
  int64_t Read(void* out, size_t size) override {
    const size_t left = position < data.size() ? data.size() - position : 0;
    const size_t n = size < left ? size : left;
    std::memcpy(out, data.data() + position, n);
    position += n;
    ++reads;
    return static_cast<int64_t>(n);
  }
  bool Seek(int64_t to) override {
    position = static_cast<size_t>(to);
    return true;
  }
  int64_t Tell() override { return static_cast<int64_t>(position); }

  std::string data;
  size_t position = 0;
  int reads = 0;
};

inline std::string Marker() {
  char marker[MessageMarkerBytes];
  BuildMessageMarker(marker);
  return std::string(marker, MessageMarkerBytes);
}

inline std::string Key(const char* text, const char* context, TextKind kind) {
  char key[9];
  MessageKey(text, context, kind, key);
  return key;
}

// One block line: key, =, quote, text, quote.
inline std::string Entry(const std::string& key, const std::string& text) {
  return key + "=\"" + text + "\"\r\n";
}
