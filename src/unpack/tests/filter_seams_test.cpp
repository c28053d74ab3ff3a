// Filters inside the LZ decoder: records after symbol 257, filtered delivery,
// results written whole past the unpacked size, and filters that carry from
// one solid file to the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unpack/decompressor.h"
#include "unpack/filter_records.h"
#include "unpack/tests/filter_test_assembler.h"
#include "unpack/tests/lz_test_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace ft = filtertest;

// Adds 1 to every byte of the block, in place.
Bytes AddOneCode() {
  ft::Assembler a;
  a.Emit(OpMov, ft::R(0), ft::I(0));
  a.Emit(OpCmp, ft::R(0), ft::R(4));
  a.Emit(OpJae, ft::To(6));
  a.Byte(OpAdd, ft::M(0), ft::I(1));
  a.Emit(OpInc, ft::R(0));
  a.Emit(OpJmp, ft::To(1));
  a.Emit(OpRet);
  return a.Code();
}

// A record: new filter `number` with code, or a reuse when `code` is empty.
Bytes FilterRecord(uint32_t number, uint32_t start, uint32_t length, const Bytes& code) {
  ft::BitWriter w;
  w.PutNumber(number + 1);
  w.PutNumber(start);
  w.PutNumber(length);
  if (!code.empty()) {
    w.PutNumber(static_cast<uint32_t>(code.size()));
    w.PutBytes(code);
  }
  return ft::Record(RecordHasNumber | RecordHasLength, w.bytes);
}

void PutRecord(LzStreamWriter& s, const Bytes& record) {
  s.Sym(LitTable, 257);
  for (uint8_t b : record) s.Bits(8, b);
}

std::string Text(size_t n, char first) {
  std::string t;
  for (size_t i = 0; i < n; ++i) t.push_back(static_cast<char>(first + i % 26));
  return t;
}

Bytes Plus(const std::string& s, size_t from, size_t to, uint8_t add) {
  Bytes b(s.begin(), s.end());
  for (size_t i = from; i < to; ++i) b[i] = static_cast<uint8_t>(b[i] + add);
  return b;
}

TEST(FilterSeams, RecordsInAnLzStreamFilterTheirBlocks) {
  // One filter on [4, 20) of 40 literals, a second run of it on [30, 36)
  // whose record comes after the first 25 literals (start 5).
  const std::string text = Text(40, 'a');
  LzStreamWriter s;
  s.Tables(LzStreamWriter::FlatLengths());
  PutRecord(s, FilterRecord(0, 4, 16, AddOneCode()));
  s.Literals(text.substr(0, 25).c_str());
  PutRecord(s, FilterRecord(0, 5, 6, {}));
  s.Literals(text.substr(25).c_str());
  s.EndOfFile();
  Bytes expected = Plus(text, 4, 20, 1);
  for (size_t i = 30; i < 36; ++i) ++expected[i];
  for (bool fast : {false, true}) {
    DecodeRun run;
    run.dec.fastLoopEnabled = fast;
    EXPECT_EQ(run.File(s.Bytes(), 40), expected) << "fast " << fast;
  }
}

TEST(FilterSeams, EarlyDeliveryKeepsTheBytesAndTheFilterTiming) {
  // The fast loop hands out the first EarlyDeliveryBytes before two records
  // arrive: one whose block wraps back into that output (deferred past the
  // next flush, so its bytes go out as they are) and one ahead of the
  // decoder. The careful path never delivers early.
  const std::string a = Text(EarlyDeliveryBytes + 5000, 'a');
  const std::string b = Text(EarlyDeliveryBytes + 5000, 'A');
  LzStreamWriter s;
  s.Tables(LzStreamWriter::FlatLengths());
  s.Literals(a.c_str());
  PutRecord(s, FilterRecord(0, WindowSize - 1000, 16, AddOneCode()));
  PutRecord(s, FilterRecord(0, 5, 16, {}));
  s.Literals(b.c_str());
  s.EndOfFile();
  Bytes expected(a.begin(), a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  for (size_t i = a.size() + 5; i < a.size() + 21; ++i) ++expected[i];
  int writes[2] = {};
  for (bool fast : {false, true}) {
    DecodeRun run;
    run.dec.fastLoopEnabled = fast;
    EXPECT_EQ(run.File(s.Bytes(), static_cast<int64_t>(expected.size())), expected) << "fast " << fast;
    EXPECT_EQ(run.dec.deliveredPos, run.dec.flushedPos);
    writes[fast] = run.sink.writes;
  }
  EXPECT_GT(writes[1], writes[0]);  // the early piece
}

TEST(FilterSeams, FilterResultIsWrittenWholePastTheUnpackedSize) {
  const std::string text = Text(40, 'A');
  LzStreamWriter s;
  s.Tables(LzStreamWriter::FlatLengths());
  PutRecord(s, FilterRecord(0, 0, 16, AddOneCode()));
  s.Literals(text.c_str());
  s.EndOfFile();
  DecodeRun run;
  // The header says 10 bytes: the 16-byte result goes out whole, and the
  // unfiltered window data after it is cut.
  EXPECT_EQ(run.File(s.Bytes(), 10), Plus(text.substr(0, 16), 0, 16, 1));
  EXPECT_EQ(run.dec.producedSize, 16 + 24);
}

TEST(FilterSeams, FiltersCarryIntoTheNextSolidFile) {
  const std::string first = Text(12, 'a');
  const std::string second = Text(12, 'n');
  LzStreamWriter s;
  s.Tables(LzStreamWriter::FlatLengths());
  PutRecord(s, FilterRecord(0, 0, 12, AddOneCode()));
  s.Literals(first.c_str());
  s.EndOfFile();
  const Bytes file1 = s.Bytes();

  LzStreamWriter next;
  next.SetCodes(LzStreamWriter::FlatLengths());  // the tables carry over
  PutRecord(next, FilterRecord(0, 0, 12, {}));
  next.Literals(second.c_str());
  next.EndOfFile();

  DecodeRun run;
  EXPECT_EQ(run.File(file1, 12), Plus(first, 0, 12, 1));
  EXPECT_EQ(run.File(next.Bytes(), 12, true), Plus(second, 0, 12, 1));
  EXPECT_EQ(run.dec.filters.filterCatalog[0]->useIndex, 1u);

  // A non-solid file starts without filters: number 0 is defined afresh.
  EXPECT_EQ(run.File(file1, 12, false), Plus(first, 0, 12, 1));
  ASSERT_EQ(run.dec.filters.filterCatalog.Size(), 1u);
  EXPECT_EQ(run.dec.filters.filterCatalog[0]->useIndex, 0u);
}

TEST(FilterSeams, RecordCutShortByTheEndOfDataEndsTheFile) {
  const std::string text = Text(8, 'a');
  LzStreamWriter s;
  s.Tables(LzStreamWriter::FlatLengths());
  s.Literals(text.c_str());
  Bytes rec = FilterRecord(0, 0, 4, AddOneCode());
  s.Sym(LitTable, 257);
  for (size_t i = 0; i < 6; ++i) s.Bits(8, rec[i]);  // the stream ends inside the record
  DecodeRun run;
  EXPECT_EQ(run.File(s.Bytes(), 8), Bytes(text.begin(), text.end()));
  EXPECT_EQ(run.dec.filters.filterCatalog.Size(), 0u);
}

}  // namespace
