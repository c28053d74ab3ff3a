// Fuzz target for the message block: the marker search over a module image,
// the block decoder and the translation lookup.
//
// Input: byte 0 picks the output size of the lookup, byte 1 the text looked
// up (a string-table id), the rest is the module image. A marker is planted
// after the first quarter of the image when the second byte is odd, so that
// most runs reach the decoder and the lookup.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/message_table.h"

namespace {

class BytesSource final : public MessageSource {
 public:
  BytesSource(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}
  int64_t Read(void* out, size_t want) override {
    const size_t left = position < size ? size - position : 0;
    const size_t n = want < left ? want : left;
    std::memcpy(out, data + position, n);
    position += n;
    return static_cast<int64_t>(n);
  }
  bool Seek(int64_t to) override {
    if (to < 0) return false;
    position = static_cast<size_t>(to);
    return true;
  }
  int64_t Tell() override { return static_cast<int64_t>(position); }

 private:
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

// Checks the properties every translation must have.
void CheckTranslation(const char* english, const char* output, size_t outputSize) {
  const size_t length = std::strlen(output);
  if (length >= outputSize) std::abort();                 // stays in its buffer
  // Either the English text (cut to the buffer) or a translation asking for
  // the same arguments: never a foreign format.
  const bool englishPrefix = std::strncmp(english, output, length) == 0;
  if (!englishPrefix && !HasSameConversions(english, output)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t outputSize = 1 + data[0] % 255;
  const int ids[] = {101, 102, 104, 116, 121, 125, 127, 150, 122};
  const int id = ids[data[1] % (sizeof(ids) / sizeof(ids[0]))];
  std::string image(reinterpret_cast<const char*>(data + 2), size - 2);
  if (data[1] & 1) {
    char marker[MessageMarkerBytes];
    BuildMessageMarker(marker);
    image.insert(image.size() / 4, marker, MessageMarkerBytes);
  }

  BytesSource source(reinterpret_cast<const uint8_t*>(image.data()), image.size());
  LoadMessageBlockFrom(messageTable, source);
  if (messageTable.blockText != nullptr &&
      std::strlen(messageTable.blockText) != messageTable.blockLength)
    std::abort();

  const char* english = StringTableText(id);
  char* output = static_cast<char*>(std::malloc(outputSize));
  TranslateText(messageTable, english, output, outputSize, nullptr, TextKindMessage);
  CheckTranslation(english, output, outputSize);
  TranslateText(messageTable, english, output, outputSize, "STARTDLG", TextKindDialog);
  CheckTranslation(english, output, outputSize);
  std::free(output);

  const char* loaded = LoadMessage(id);
  CheckTranslation(english, loaded, MessageBufferBytes);
  FreeMessageBlock(messageTable);
  return 0;
}
