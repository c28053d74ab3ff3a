// FilteringWriter and FilterNumbers. See filter_stream.h.
#include "pack/filter_stream.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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

FilteringWriter::FilteringWriter(LzDataTarget& encoder, FilterNumbers& numbers, const FilterChoice& choice)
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
    if (pending.size() == E8BlockBytes && !Process(false)) return false;
  }
  return true;
}

bool FilteringWriter::Finish() {
  while (!pending.empty()) {
    if (!Process(true)) return false;
  }
  return true;
}

bool FilteringWriter::Process(bool final) {
  if (choice.forced) {
    if (!layoutKnown) {
      layoutKnown = true;
      forcedLayout = DetectForcedLayout(pending.data(), pending.size(), choice);
    }
    size_t upTo = 0;
    const std::vector<FilterBlock> plan =
        PlanForcedFilters(fileOffset, pending.size(), final, forcedLayout, choice, upTo);
    return Emit(plan, upTo);
  }
  if (!layoutKnown) {
    layoutKnown = true;
    media = DetectMediaLayout(pending.data(), pending.size(), choice);
  }
  if (media.kind != StandardFilterKind::None) {
    // Blocks on the grid of whole rows or frames from the data's start; the
    // stretch keeps a block it does not hold whole until more data comes.
    std::vector<FilterBlock> plan;
    const uint64_t have = fileOffset + pending.size();
    uint64_t at = media.start;
    if (fileOffset > at) at += (fileOffset - at + media.blockBytes - 1) / media.blockBytes * media.blockBytes;
    uint64_t upTo = have;
    while (at < media.end && at < have) {
      uint64_t end = std::min<uint64_t>(at + media.blockBytes, media.end);
      if (end > have) {
        if (!final) {
          upTo = at;
          break;
        }
        end = have;
      }
      plan.push_back({media.kind, at, static_cast<uint32_t>(end - at), media.channels, media.posR});
      at = end;
    }
    return Emit(plan, static_cast<size_t>(upTo - fileOffset));
  }
  // A file is x86 code or tables, never both: once the first stretch showed
  // code, later stretches (data and resources between the code) are not
  // offered Delta, which only adds noise there.
  FilterChoice stretchChoice = choice;
  if (x86File) stretchChoice.delta = false;
  const std::vector<FilterBlock> plan = PlanFilters(pending.data(), pending.size(), stretchChoice, fileOffset, &x86);
  if (fileOffset == 0) {
    x86File = HasExecutableHeader(pending.data(), pending.size());
    for (const FilterBlock& block : plan) x86File = x86File || block.kind != StandardFilterKind::Delta;
  }
  return Emit(plan, pending.size());
}

bool FilteringWriter::Emit(const std::vector<FilterBlock>& plan, size_t upTo) {
  transformed.resize(E8BlockBytes);
  size_t done = 0;
  for (size_t i = 0; i < plan.size();) {
    // A chain: the blocks of one span, in the order of their records.
    size_t j = i + 1;
    while (j < plan.size() && plan[j].offset == plan[i].offset && plan[j].length == plan[i].length) ++j;
    FilterBlock chain[FilterChoice::MaxForced];
    const size_t count = std::min(j - i, std::size(chain));
    std::copy(plan.begin() + static_cast<std::ptrdiff_t>(i), plan.begin() + static_cast<std::ptrdiff_t>(i + count),
              chain);
    const FilterBlock& block = plan[i];
    i = j;
    const size_t at = static_cast<size_t>(block.offset - fileOffset);
    uint8_t* const out = transformed.data();
    // Refused steps are left out; a block without any is written with the
    // plain bytes around it.
    const size_t kept = EncodeFilterChain(chain, count, pending.data() + at, out);
    if (kept == 0) continue;
    if (at > done && !encoder.WriteData(pending.data() + done, at - done)) return false;
    for (size_t k = 0; k < kept; ++k) {
      bool isNew = false;
      const uint32_t number = numbers.NumberFor(chain[k].kind, isNew);
      const std::vector<uint8_t> record = BuildFilterRecord(chain[k], number, isNew);
      if (!encoder.AddFilterRecord(record.data(), record.size())) return false;
      ++filteredBlocks;
    }
    if (!encoder.WriteData(out, block.length)) return false;
    done = at + block.length;
  }
  if (upTo > done && !encoder.WriteData(pending.data() + done, upTo - done)) return false;
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(upTo));
  fileOffset += upTo;
  return true;
}
