// Filter records, catalog, pending runs and filtered delivery. See
// filter_records.h.
#include "unpack/filter_records.h"

#include <cstring>
#include <new>

namespace {

// Gets raw storage from MemAlloc and constructs the entry in place, reporting a memory error when
// the allocator returns null.
FilterEntry* NewFilterEntry() {
  void* block = MemAlloc(sizeof(FilterEntry));
  if (block == nullptr) errorReporter.ReportMemoryError();
  return new (block) FilterEntry();
}

// Undoes NewFilterEntry (explicit destructor, then MemFree); a null entry is ignored, so empty
// pending slots can be passed straight in.
void DeleteFilterEntry(FilterEntry* entry) {
  if (entry == nullptr) return;
  entry->~FilterEntry();
  MemFree(entry);
}

// Writes little-endian byte by byte, matching the machine's byte order for parameter-area words.
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

FilterSet::FilterSet(FilterMachine& machine, uint32_t windowMask) : machine(machine), windowMask(windowMask) {}

FilterSet::~FilterSet() { DropAllFilters(); }

// Resetting lastFilterIndex makes a later record without a number refer to catalog slot 0.
void FilterSet::DropAllFilters() {
  catalogSpanLengths.Clear();
  lastFilterIndex = 0;
  for (uint32_t i = 0; i < filterCatalog.Size(); ++i) DeleteFilterEntry(filterCatalog[i]);
  filterCatalog.Clear();
  for (uint32_t i = 0; i < pendingFilters.Size(); ++i) DeleteFilterEntry(pendingFilters[i]);
  pendingFilters.Clear();
}

// Scans the slots because DestroyPending leaves null holes, so a non-empty list may hold no runs.
bool FilterSet::HasPendingRuns() const {
  for (uint32_t i = 0; i < pendingFilters.Size(); ++i) {
    if (pendingFilters[i] != nullptr) return true;
  }
  return false;
}

// Nulls the slot instead of erasing it, so the indices FlushWindow is walking stay valid.
void FilterSet::DestroyPending(uint32_t slot) {
  DeleteFilterEntry(pendingFilters[slot]);
  pendingFilters[slot] = nullptr;
}

// Body length: flag bits 0-2 plus one give 1..6 directly; 7 means one more byte plus 7 (e.g. byte
// 10 gives 17); 8 means a two-byte big-endian length.
bool FilterSet::ReadFilterRecord(const uint8_t* record, uint32_t size, uint32_t decodePos, uint32_t flushedPos) {
  if (size < 1) return false;
  const uint8_t flags = record[0];
  uint32_t pos = 1;
  uint32_t length = (flags & 7) + 1u;
  if (length == 7) {
    if (!(pos + 1 <= size)) return false;
    length = record[pos++] + 7u;
  } else if (length == 8) {
    if (!(pos + 2 <= size)) return false;
    length = (uint32_t{record[pos]} << 8) | record[pos + 1];
    pos += 2;
  }
  // Earlier checks keep pos <= size, so size - pos cannot wrap.
  if (!(length <= size - pos)) return false;
  return AddFilter(flags, record + pos, length, decodePos, flushedPos);
}

bool FilterSet::AddFilter(uint8_t flags, const uint8_t* body, uint32_t length, uint32_t decodePos,
                          uint32_t flushedPos) {
  machine.EnsureMemory();
  LoadFilterCode(recordReader, body, length < RecordReadLimitBytes ? length : RecordReadLimitBytes);

  // A record without a number reuses the last one; a coded 0 drops every filter and starts at 0,
  // any other n selects n-1. Only an existing slot or the next free one passes the check below.
  uint32_t number = lastFilterIndex;
  if (flags & RecordHasNumber) {
    const uint32_t n = ReadNumber(recordReader);
    if (n == 0) {
      DropAllFilters();
      number = 0;
    } else {
      number = n - 1;
    }
  }
  if (!(number <= filterCatalog.Size() && number <= catalogSpanLengths.Size())) return false;
  lastFilterIndex = number;
  const bool isNew = number == filterCatalog.Size();

  FilterEntry* entry;
  if (isNew) {
    if (!(number <= MaxFilterNumber)) return false;
    entry = NewFilterEntry();
    filterCatalog.Append(entry);
    catalogSpanLengths.Append(0);
  } else {
    entry = filterCatalog[number];
    // Reuse bumps useIndex, which each run copies into r5 and ParamUseIndex.
    ++entry->useIndex;
  }

  // Compact the pending list (keeping the order) and put the run after the
  // runs that are still waiting.
  uint32_t kept = 0;
  // Clearing slot i before writing slot kept keeps an entry that is already in place (i == kept)
  // from being lost.
  for (uint32_t i = 0; i < pendingFilters.Size(); ++i) {
    FilterEntry* waiting = pendingFilters[i];
    if (waiting == nullptr) continue;
    pendingFilters[i] = nullptr;
    pendingFilters[kept++] = waiting;
  }
  // A slot is appended only when no hole is left; the new run always lands after every waiting
  // run.
  if (kept == pendingFilters.Size()) pendingFilters.Append(nullptr);
  FilterEntry* run = NewFilterEntry();
  pendingFilters[kept] = run;
  run->parentIndex = number;
  run->useIndex = entry->useIndex;

  if (!ParseRecordBody(flags, isNew, decodePos, flushedPos, kept)) {
    // A run whose record is damaged never filters anything.
    DestroyPending(kept);
    return false;
  }
  return true;
}

bool FilterSet::ParseRecordBody(uint8_t flags, bool isNew, uint32_t decodePos, uint32_t flushedPos,
                                uint32_t pendingSlot) {
  FilterEntry& run = *pendingFilters[pendingSlot];
  const uint32_t number = run.parentIndex;
  FilterEntry& entry = *filterCatalog[number];
  BitReader& in = recordReader;

  // The start is relative to decodePos and wraps within the window.
  uint32_t start = ReadNumber(in);
  if (flags & RecordStartPlus258) start += 258;
  run.spanStart = (start + decodePos) & windowMask;

  // Without an explicit length the catalog number's last span length is reused, and the new one is
  // remembered for the next record.
  run.spanLength = (flags & RecordHasLength) ? ReadNumber(in)
                   : number < catalogSpanLengths.Size() ? catalogSpanLengths[number]
                                                        : 0;
  // Marks a block that starts a full window ahead. Example: mask 0xFFFF, decodePos 0x100,
  // flushedPos 0x80, start 0xFFA0 gives spanStart 0xA0 inside the unflushed stretch, but 0xFF80 <=
  // 0xFFA0, so the next flush skips it.
  run.deferOneFlush = flushedPos != decodePos && ((flushedPos - decodePos) & windowMask) <= start;
  catalogSpanLengths[number] = run.spanLength;

  // Default registers are zero except r3 (parameter area), r4 (block length) and r5 (use index); a
  // 7-bit mask then replaces any of r0..r6 with coded numbers.
  uint32_t* const regs = run.program.startRegisters;
  std::memset(regs, 0, sizeof run.program.startRegisters);
  regs[3] = ParamAreaAddress;
  regs[4] = run.spanLength;
  regs[5] = run.useIndex;
  if (flags & RecordHasRegisters) {
    const uint32_t mask = in.ReadBits(7);
    for (uint32_t i = 0; i < 7; ++i) {
      if (mask & (1u << i)) regs[i] = ReadNumber(in);
    }
  }

  // Code is read only for a new catalog entry; its size must be 1..MaxCodeBytes-1, and reading
  // stops with failure near the end of the record.
  if (isNew) {
    const uint32_t codeSize = ReadNumber(in);
    if (!(codeSize != 0 && codeSize < MaxCodeBytes)) return false;
    codeBuffer.Resize(codeSize);
    for (uint32_t i = 0; i < codeSize; ++i) {
      if (in.NearEnd(3)) return false;
      codeBuffer[i] = static_cast<uint8_t>(in.ReadBits(8));
    }
    machine.PrepareProgram(codeBuffer.Data(), codeSize, entry.program);
  }

  // The run points at the catalog entry's instructions rather than holding its own; constant data
  // is copied only when within 1..MaxConstDataBytes.
  run.program.sharedInstructions = entry.program.instructions.Data();
  run.program.instructionCount = entry.program.instructionCount;
  const uint32_t constSize = entry.program.constData.Size();
  if (constSize >= 1 && constSize <= MaxConstDataBytes) run.program.constData.Assign(entry.program.constData.Data(), constSize);

  FilterArray<uint8_t>& params = run.program.paramArea;
  // Fixed parameters: r0..r6 at offsets 0..0x18, result length and address, use index, and zeros
  // from ParamKeepSize to 0x40; the produced-size words are filled at run time.
  if (params.Size() < FixedParamSize) params.Resize(FixedParamSize);
  uint8_t* const p = params.Data();
  for (uint32_t i = 0; i < 7; ++i) Put32(p + 4 * i, regs[i]);
  Put32(p + ParamResultLength, run.spanLength);
  Put32(p + ParamResultAddress, 0);
  Put32(p + ParamUseIndex, run.useIndex);
  std::memset(p + ParamKeepSize, 0, FixedParamSize - ParamKeepSize);

  if (flags & RecordHasGlobalData) {
    if (in.NearEnd(3)) return false;
    const uint32_t dataSize = ReadNumber(in);
    // The limit keeps the whole area within ParamAreaSize.
    if (!(dataSize <= MaxKeptDataBytes)) return false;
    params.Resize(dataSize + FixedParamSize);
    for (uint32_t i = 0; i < dataSize; ++i) {
      if (in.NearEnd(3)) return false;
      params[FixedParamSize + i] = static_cast<uint8_t>(in.ReadBits(8));
    }
  }
  return true;
}

// The run starts with the global data its catalog entry kept from the previous run of that
// program.
void FilterSet::RunFilter(FilterEntry& run, uint64_t producedSize, const uint8_t* block, uint32_t blockSize) {
  FilterEntry& entry = *filterCatalog[run.parentIndex];
  FilterArray<uint8_t>& kept = entry.program.paramArea;
  FilterArray<uint8_t>& params = run.program.paramArea;

  // Global data kept by the previous run replaces what the record brought.
  if (kept.Size() > FixedParamSize) {
    params.Resize(kept.Size());
    std::memcpy(params.Data() + FixedParamSize, kept.Data() + FixedParamSize, kept.Size() - FixedParamSize);
  }

  // Only r6's copy of the produced size is truncated; the parameter area gets both halves.
  if (!params.Empty()) {
    const uint32_t low = static_cast<uint32_t>(producedSize);
    run.program.startRegisters[6] = low;
    Put32(params.Data() + ParamProducedLow, low);
    Put32(params.Data() + ParamProducedHigh, static_cast<uint32_t>(producedSize >> 32));
    machine.RunProgram(run.program, block, blockSize);
  } else if (block != nullptr) {
    machine.CopyToMemory(0, block, blockSize);
  }

  // Kept data only grows here, so a shorter result leaves the entry's older tail bytes after it; a
  // run with no global data clears what the entry kept.
  if (params.Size() > FixedParamSize) {
    if (kept.Size() < params.Size()) kept.Resize(params.Size());
    std::memcpy(kept.Data() + FixedParamSize, params.Data() + FixedParamSize, params.Size() - FixedParamSize);
  } else {
    kept.Clear();
  }
}

// Walks pending runs in order: plain window bytes up to each block go out unfiltered, complete
// blocks are filtered and delivered, and the first incomplete block stops the flush with
// flushedPos left at its start.
void FilterSet::FlushWindow(const uint8_t* window, uint32_t& flushedPos, uint32_t decodePos, FilterOutput& output) {
  uint32_t border = flushedPos;
  uint32_t avail = (decodePos - border) & windowMask;

  for (uint32_t i = 0; i < pendingFilters.Size(); ++i) {
    FilterEntry* run = pendingFilters[i];
    if (run == nullptr) continue;
    if (run->deferOneFlush) {
      run->deferOneFlush = false;
      continue;
    }
    const uint32_t blockStart = run->spanStart;
    const uint32_t blockLength = run->spanLength;
    // The ring distance from border to the start is inside [0, avail) only when the block begins
    // in the unflushed stretch.
    if (((blockStart - border) & windowMask) >= avail) continue;  // not begun in this stretch

    if (border != blockStart) {
      output.DeliverWindow(border, blockStart);
      border = blockStart;
      avail = (decodePos - border) & windowMask;
    }
    if (blockLength > avail) {
      // The block is not complete: stop before it; every later run waits
      // for the next flush without skipping it.
      for (uint32_t j = i; j < pendingFilters.Size(); ++j) {
        if (pendingFilters[j] != nullptr) pendingFilters[j]->deferOneFlush = false;
      }
      flushedPos = border;
      return;
    }

    const uint32_t blockEnd = (blockStart + blockLength) & windowMask;
    // A block in one piece that an E8/E8E9 routine filters in place goes
    // from the window to the machine memory in the routine's own pass.
    const uint8_t* direct = nullptr;
    // One piece also when the block ends exactly at the window's end, e.g. mask 0xFFFF, start
    // 0xFF00, length 0x100 gives end 0.
    if (blockStart < blockEnd || blockEnd == 0) {
      if (machine.FiltersFromSource(run->program, blockLength)) {
        direct = window + blockStart;
      } else {
        machine.CopyToMemory(0, window + blockStart, blockLength);
      }
    } else {
      // A wrapped block is reassembled at address 0: the tail of the window first, then the
      // window's start after it.
      const uint32_t firstPart = windowMask + 1 - blockStart;
      machine.CopyToMemory(0, window + blockStart, firstPart);
      if (firstPart < MachineMemorySize) machine.CopyToMemory(firstPart, window, blockEnd);
    }

    RunFilter(*run, output.ProducedSize(), direct, blockLength);
    uint8_t* resultData = run->program.resultData;
    uint32_t resultSize = run->program.resultSize;
    DestroyPending(i);

    // Further runs on the same block filter the previous result.
    while (i + 1 < pendingFilters.Size()) {
      FilterEntry* next = pendingFilters[i + 1];
      if (next == nullptr || next->spanStart != blockStart || next->spanLength != resultSize || next->deferOneFlush) break;
      machine.CopyToMemory(0, resultData, resultSize);
      RunFilter(*next, output.ProducedSize());
      resultData = next->program.resultData;
      resultSize = next->program.resultSize;
      DestroyPending(++i);
    }

    output.DeliverFilterResult(resultData, resultSize);
    border = blockEnd;
    avail = (decodePos - border) & windowMask;
  }

  // Everything after the last block is delivered as is, and the whole stretch counts as flushed.
  output.DeliverWindow(border, decodePos);
  flushedPos = decodePos;
}
