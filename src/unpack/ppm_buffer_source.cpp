// PPM bytes from memory (see ppm_buffer_source.h).
#include "unpack/ppm_buffer_source.h"

#include <cstring>

// Fills the buffer at once, so the first read finds data from bytePos 0.
PpmBufferSource::PpmBufferSource(const uint8_t* bytes, size_t byteCount) : data(bytes), size(byteCount) {
  RefillBuffer();
}

void PpmBufferSource::Attach(RangeDecoder& coder) {
  coder.source.input = &input;
  coder.source.refill = &PpmBufferSource::Refill;
  coder.source.owner = this;
}

void PpmBufferSource::Refill(void* self) { static_cast<PpmBufferSource*>(self)->RefillBuffer(); }

void PpmBufferSource::RefillBuffer() {
  // Unread bytes move to the buffer's front and consumedBefore absorbs bytePos, so Consumed()
  // counts on across refills.
  const int32_t keep = inputEnd - input.bytePos;
  if (keep < 0) return;  // read past the data: the padding answers with zeros
  if (keep > 0) std::memmove(input.buffer, input.buffer + input.bytePos, static_cast<size_t>(keep));
  consumedBefore += static_cast<size_t>(input.bytePos);
  input.bytePos = 0;
  inputEnd = keep;
  size_t room = static_cast<size_t>(ReaderBufferBytes - keep);
  // The copy never passes the end of `data`; once that is used up, room is 0 and only the zero
  // padding follows inputEnd.
  if (room > size - next) room = size - next;
  if (room > 0) std::memcpy(input.buffer + keep, data + next, room);
  next += room;
  inputEnd += static_cast<int32_t>(room);
  std::memset(input.buffer + inputEnd, 0, static_cast<size_t>(ReaderAllocBytes - inputEnd));
}
