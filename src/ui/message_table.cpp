// Message texts: string table, message block, translation. See message_table.h.
#include "ui/message_table.h"

#include <cstring>

#include "crypt/crc32.h"
#include "platform/file_handle.h"
#include "platform/heap.h"
#include "platform/str_format.h"

MessageTable messageTable;

namespace {

// Signature prefix of an attached archive: the marker search stops there.
// It is stored masked and unmasked at run time through a volatile key: the
// plain bytes in the module would be found by the archive search (and by
// this one) in the module itself.
constexpr unsigned char SignatureMaskValue = 0x5A;
volatile unsigned char signatureMask = SignatureMaskValue;
constexpr unsigned char MaskedSignaturePrefix[6] = {
    'K' ^ SignatureMaskValue, 'e' ^ SignatureMaskValue,  'l' ^ SignatureMaskValue,
    '!' ^ SignatureMaskValue, 0x1A ^ SignatureMaskValue, 0x07 ^ SignatureMaskValue,
};
constexpr size_t SignaturePrefixBytes = sizeof(MaskedSignaturePrefix);
static_assert(SignaturePrefixBytes <= MessageChunkOverlap);

constexpr char FormFeed = 0x0C;
// Longest replacement taken from an entry before the output limit applies.
constexpr size_t ReplacementMaxChars = 255;
// Room after the block for the decoder, which may look one byte ahead.
constexpr size_t BlockSlackBytes = 1024;

// Ring of message buffers and the index of the one returned last.
char messageRing[MessageRingBuffers][MessageBufferBytes];
int messageRingIndex = 0;

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the % conversion starting at `s` (which points at '%'), or 0
// for an incomplete one. Covers flags, width, precision and length modifiers.
size_t ConversionLength(const char* s) {
  size_t i = 1;
  while (s[i] != 0 && std::strchr("-+ #0'", s[i]) != nullptr) ++i;
  while (s[i] == '*' || (s[i] >= '0' && s[i] <= '9')) ++i;
  if (s[i] == '.') {
    ++i;
    while (s[i] == '*' || (s[i] >= '0' && s[i] <= '9')) ++i;
  }
  while (s[i] != 0 && std::strchr("hlLqjzt", s[i]) != nullptr) ++i;
  if (s[i] == 0) return 0;
  return i + 1;
}

// Steps to the next conversion of `s` at or after `*pos`; false at the end.
// An incomplete conversion counts as one that matches nothing.
bool NextConversion(const char* s, size_t* pos, const char** conversion, size_t* length) {
  for (size_t i = *pos; s[i] != 0; ++i) {
    if (s[i] != '%') continue;
    if (s[i + 1] == '%') {
      ++i;
      continue;
    }
    *conversion = s + i;
    *length = ConversionLength(s + i);
    *pos = i + (*length == 0 ? 1 : *length);
    return true;
  }
  return false;
}

// Copies `text` into `output` (cut to its size) unless they are the same.
void CopyText(const char* text, char* output, size_t outputSize) {
  if (outputSize == 0 || text == output) return;
  size_t n = std::strlen(text);
  if (n >= outputSize) n = outputSize - 1;
  std::memmove(output, text, n);
  output[n] = 0;
}

// The module file as a MessageSource. Errors are not reported: a module file
// that cannot be read simply carries no block.
class FileSource final : public MessageSource {
 public:
  explicit FileSource(FileHandle& f) : file(f) {}
  int64_t Read(void* data, size_t size) override {
    return file.RawRead(data, static_cast<int32_t>(size));
  }
  bool Seek(int64_t position) override { return file.RawSeek(SeekBegin, position); }
  int64_t Tell() override { return file.Tell(); }

 private:
  FileHandle& file;
};

// Position of the marker in `source`, or -1 when the search ends without one.
int64_t FindMarker(MessageSource& source) {
  char marker[MessageMarkerBytes];
  BuildMessageMarker(marker);
  unsigned char signaturePrefix[SignaturePrefixBytes];
  const unsigned char mask = signatureMask;
  for (size_t i = 0; i < SignaturePrefixBytes; ++i)
    signaturePrefix[i] = MaskedSignaturePrefix[i] ^ mask;
  static unsigned char chunk[MessageChunkBytes];
  for (int chunkIndex = 0; chunkIndex < MessageSearchChunks; ++chunkIndex) {
    const int64_t chunkStart = source.Tell();
    if (chunkStart < 0) return -1;
    const int64_t got = source.Read(chunk, sizeof(chunk));
    if (got < static_cast<int64_t>(MessageChunkOverlap)) return -1;
    const size_t count = static_cast<size_t>(got);
    // Offsets up to count - 16 leave room for the whole marker and signature.
    for (size_t i = 0; i + MessageChunkOverlap <= count; ++i) {
      if (std::memcmp(chunk + i, marker, MessageMarkerBytes) == 0)
        return chunkStart + static_cast<int64_t>(i);
      if (std::memcmp(chunk + i, signaturePrefix, SignaturePrefixBytes) == 0)
        return -1;
    }
    if (!source.Seek(chunkStart + static_cast<int64_t>(count - MessageChunkOverlap)))
      return -1;
  }
  return -1;
}

// Decodes the block in place: escapes become their characters, unescaped CR
// and LF become form feeds; stops at the first NUL. Returns the new length.
size_t DecodeBlock(char* block, size_t length) {
  size_t out = 0;
  for (size_t in = 0; in < length && block[in] != 0; ++in) {
    char c = block[in];
    if (c == '\\' && in + 1 < length) {
      const char next = block[in + 1];
      char decoded = 0;
      switch (next) {
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        default: break;
      }
      if (decoded != 0) {
        block[out++] = decoded;
        ++in;
        continue;
      }
    } else if (c == '\r' || c == '\n') {
      c = FormFeed;
    }
    block[out++] = c;
  }
  block[out] = 0;
  return out;
}

void DetermineReadingDirection(MessageTable& table, bool hasRtlResource) {
  if (hasRtlResource) {
    table.rightToLeft = true;
    return;
  }
  char direction[1024];
  TranslateText(table, "LTR", direction, sizeof(direction), "LTR", TextKindDialog);
  table.rightToLeft = std::strcmp(direction, "RTL") == 0;
}

}  // namespace


void BuildMessageMarker(char out[MessageMarkerBytes]) {
  // "**" and the first 11 bytes of the word. Reading the word through a
  // volatile pointer keeps the compiler from folding the marker into one
  // constant in the program's bytes.
  static const char word[] = "*messages***";
  const volatile char* source = word;
  out[0] = '*';
  out[1] = '*';
  for (size_t i = 0; i + 2 < MessageMarkerBytes; ++i) out[i + 2] = source[i];
}

void FreeMessageBlock(MessageTable& table) {
  if (table.blockText != nullptr) MemFree(table.blockText);
  table.blockText = nullptr;
  table.blockLength = 0;
  table.rightToLeft = false;
}

bool LoadMessageBlockFrom(MessageTable& table, MessageSource& source, bool hasRtlResource) {
  FreeMessageBlock(table);
  const int64_t markerPos = FindMarker(source);
  if (markerPos >= 0 && source.Seek(markerPos)) {
    char* block = static_cast<char*>(MemAlloc(MessageBlockMaxBytes + BlockSlackBytes));
    if (block != nullptr) {
      const int64_t got = source.Read(block, MessageBlockMaxBytes);
      const size_t length = got > 0 ? static_cast<size_t>(got) : 0;
      std::memset(block + length, 0, MessageBlockMaxBytes + BlockSlackBytes - length);
      table.blockLength = static_cast<uint32_t>(DecodeBlock(block, length));
      table.blockText = block;
    }
  }
  DetermineReadingDirection(table, hasRtlResource);
  return table.blockText != nullptr;
}

bool LoadMessageBlock(MessageTable& table, const char* name, const char* moduleFileName,
                      bool hasRtlResource) {
  char path[1024];
  bool hasSeparator = false;
  for (const char* p = name; *p != 0; ++p) hasSeparator |= IsPathSeparator(*p);
  if (hasSeparator) {
    CopyText(name, path, sizeof(path));
  } else {
    // The name in the module's own folder.
    const char* lastSeparator = nullptr;
    for (const char* p = moduleFileName; *p != 0; ++p)
      if (IsPathSeparator(*p)) lastSeparator = p;
    if (lastSeparator == nullptr) {
      FreeMessageBlock(table);
      DetermineReadingDirection(table, hasRtlResource);
      return false;
    }
    const size_t folderLength = static_cast<size_t>(lastSeparator - moduleFileName) + 1;
    if (folderLength + std::strlen(name) >= sizeof(path)) {
      FreeMessageBlock(table);
      DetermineReadingDirection(table, hasRtlResource);
      return false;
    }
    std::memcpy(path, moduleFileName, folderLength);
    std::strcpy(path + folderLength, name);
  }
  FileHandle file;
  file.reportErrors = false;
  if (!file.Open(path, nullptr)) {
    FreeMessageBlock(table);
    DetermineReadingDirection(table, hasRtlResource);
    return false;
  }
  FileSource source(file);
  const bool loaded = LoadMessageBlockFrom(table, source, hasRtlResource);
  file.Close();
  return loaded;
}

void MessageKey(const char* text, const char* context, TextKind kind, char key[9]) {
  const char kindChar = static_cast<char>(kind);
  uint32_t crc = Crc32Update(0xFFFFFFFFu, &kindChar, 1);
  if (context != nullptr) crc = Crc32Update(crc, context, std::strlen(context));
  crc = Crc32Update(crc, text, std::strlen(text));
  StrFormat(key, 9, "%08x", static_cast<unsigned>(~crc));
}

bool HasSameConversions(const char* english, const char* translated) {
  size_t englishPos = 0, translatedPos = 0;
  for (;;) {
    const char *englishSpec = nullptr, *translatedSpec = nullptr;
    size_t englishLength = 0, translatedLength = 0;
    const bool englishMore = NextConversion(english, &englishPos, &englishSpec, &englishLength);
    const bool translatedMore =
        NextConversion(translated, &translatedPos, &translatedSpec, &translatedLength);
    if (englishMore != translatedMore) return false;
    if (!englishMore) return true;
    if (englishLength == 0 || englishLength != translatedLength ||
        std::memcmp(englishSpec, translatedSpec, englishLength) != 0)
      return false;
  }
}

void TranslateText(const MessageTable& table, const char* text, char* output,
                   size_t outputSize, const char* context, TextKind kind) {
  if (outputSize == 0) return;
  if (table.blockText == nullptr) {
    CopyText(text, output, outputSize);
    return;
  }
  char key[9];
  MessageKey(text, context, kind, key);

  // Entries start at the block's beginning and after each run of form feeds.
  const char* entry = table.blockText;
  const char* replacement = nullptr;
  while (*entry != 0) {
    if (std::strncmp(entry, key, 8) == 0 && entry[8] == '=' && entry[9] == '"') {
      replacement = entry + 10;
      break;
    }
    while (*entry != 0 && *entry != FormFeed) ++entry;
    while (*entry == FormFeed) ++entry;
  }
  if (replacement == nullptr) {
    CopyText(text, output, outputSize);
    return;
  }

  // The text runs to the next form feed (or 255 characters) and is cut at its
  // last quote; the form feed itself separates entries and is not taken.
  size_t length = 0;
  while (length < ReplacementMaxChars && replacement[length] != 0 &&
         replacement[length] != FormFeed)
    ++length;
  for (size_t i = length; i > 0; --i) {
    if (replacement[i - 1] == '"') {
      length = i - 1;
      break;
    }
  }
  if (length >= outputSize) length = outputSize - 1;

  char translated[ReplacementMaxChars + 1];
  std::memcpy(translated, replacement, length);
  translated[length] = 0;
  if (!HasSameConversions(text, translated)) {
    CopyText(text, output, outputSize);
    return;
  }
  std::memcpy(output, translated, length + 1);
}

const char* LoadMessage(int id) {
  messageRingIndex = (messageRingIndex + 1) % MessageRingBuffers;
  char* buffer = messageRing[messageRingIndex];
  std::memset(buffer, 0, MessageBufferBytes);
  CopyText(StringTableText(id), buffer, MessageBufferBytes);
  TranslateText(messageTable, buffer, buffer, MessageBufferBytes, nullptr, TextKindMessage);
  return buffer;
}
