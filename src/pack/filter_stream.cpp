// FilteringWriter and FilterNumbers. See filter_stream.h.
#include "pack/filter_stream.h"

#include <algorithm>
#include <cstring>

void FilterNumbers::Reset() {
  for (int32_t& n : numbers) n = -1;
  count = 0;
}

uint32_t FilterNumbers::NumberFor(StandardFilterKind kind, bool& isNew) {
  int32_t& n = numbers[static_cast<uint32_t>(kind) & 7];
  isNew = n < 0;
  if (isNew) n = static_cast<int32_t>(count++);
  return static_cast<uint32_t>(n);
}

FilteringWriter::FilteringWriter(LzEncoder& encoder, FilterNumbers& numbers, const FilterChoice& choice)
    : encoder(encoder), numbers(numbers), choice(choice) {
  if (!encoder.FileContinuesSolid()) numbers.Reset();
  pending.reserve(E8BlockBytes);
}

bool FilteringWriter::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t take = std::min<size_t>(size, E8BlockBytes - pending.size());
    pending.insert(pending.end(), data, data + take);
    data += take;
    size -= take;
    if (pending.size() == E8BlockBytes && !Process()) return false;
  }
  return true;
}

bool FilteringWriter::Finish() { return pending.empty() || Process(); }

bool FilteringWriter::Process() {
  // A file is x86 code or tables, never both: once the first stretch showed
  // code, later stretches (data and resources between the code, which have
  // no header to recognise) are not offered Delta, which only adds noise
  // there.
  FilterChoice stretchChoice = choice;
  if (x86File && !choice.forced) stretchChoice.delta = false;
  const std::vector<FilterBlock> plan = PlanFilters(pending.data(), pending.size(), stretchChoice);
  if (fileOffset == 0) {
    for (const FilterBlock& block : plan) x86File = x86File || block.kind != StandardFilterKind::Delta;
  }
  transformed.resize(E8BlockBytes);
  size_t done = 0;
  for (const FilterBlock& block : plan) {
    const size_t at = static_cast<size_t>(block.offset);
    uint8_t* const out = transformed.data();
    if (block.kind == StandardFilterKind::Delta) {
      EncodeDeltaBlock(pending.data() + at, out, block.length, block.channels);
    } else {
      std::memcpy(out, pending.data() + at, block.length);
      // The decoder sees the low 32 bits of the file offset.
      if (!EncodeE8Block(out, block.length, static_cast<uint32_t>(fileOffset + at),
                         block.kind == StandardFilterKind::E8E9)) {
        continue;  // left unfiltered: written with the plain bytes around it
      }
    }
    if (at > done && !encoder.WriteData(pending.data() + done, at - done)) return false;
    bool isNew = false;
    const uint32_t number = numbers.NumberFor(block.kind, isNew);
    const std::vector<uint8_t> record = BuildFilterRecord(block, number, isNew);
    if (!encoder.AddFilterRecord(record.data(), record.size())) return false;
    if (!encoder.WriteData(out, block.length)) return false;
    done = at + block.length;
    ++filteredBlocks;
  }
  if (pending.size() > done && !encoder.WriteData(pending.data() + done, pending.size() - done)) return false;
  fileOffset += pending.size();
  pending.clear();
  return true;
}
