// DecodePackedName: the compact Unicode form of names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/packed_name.h"

namespace {

struct PackedNameCase {
  const char* name;
  std::string field;           // the name field (narrow name first)
  std::vector<uint8_t> data;   // encoded data
  size_t capacity;
  std::u16string expected;
};

TEST(PackedNameTest, DecodesEveryOperation) {
  const PackedNameCase cases[] = {
      // H = 0x04; flags 0x40: first code 1, operand 0x10 -> 0x0410.
      {"code 1 uses the high byte", "", {0x04, 0x40, 0x10}, 64, u"\u0410"},
      // flags 0x00: code 0, operand 'A'.
      {"code 0 is a byte", "", {0x00, 0x00, 'A'}, 64, u"A"},
      // flags 0x80: code 2, operands lo 0xAC hi 0x20 -> U+20AC.
      {"code 2 is a whole unit", "", {0x00, 0x80, 0xAC, 0x20}, 64, u"\u20AC"},
      // The narrow name equals the wide one: code 3, n = 1 -> 3 units copied.
      {"copy run of the narrow bytes", std::string("abc", 3), {0x00, 0xC0, 0x01}, 64, u"abc"},
      // Code 3 with 0x80: n & 0x7F = 0 -> 2 units; k = 0x10; H = 0x04:
      // ('0' + 0x10) + 0x400 = 0x0440, ('1' + 0x10) + 0x400 = 0x0441.
      {"run with correction", "01", {0x04, 0xC0, 0x80, 0x10}, 64, u"\u0440\u0441"},
      // Run, then code 0 in the same flag byte: "ab" then 'Z'.
      {"codes share a flag byte", "ab", {0x00, 0xC0, 0x00, 'Z'}, 64, u"abZ"},
      // Five operations need a second flag byte.
      {"second flag byte", "", {0x00, 0x00, 'a', 'b', 'c', 'd', 0x00, 'e'}, 64, u"abcde"},
      // Data ends inside a group: code 2 lacks its high byte, which reads 0.
      {"ends in the middle of a group", "", {0x00, 0x80, 0x41}, 64, u"A"},
      // A run of 6 units into 4 units of room stops at 3 plus the terminator.
      {"run longer than the room", "abcdef", {0x00, 0xC0, 0x04}, 4, u"abc"},
      // Field bytes beyond the field read as 0, so a run past it yields zeros.
      {"run beyond the field", "a", {0x00, 0xC0, 0x01}, 64, u"a"},
      {"only the high byte", "", {0x33}, 64, u""},
  };
  for (const PackedNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    WideChar out[64];
    for (WideChar& unit : out) unit = 0xFFFF;
    const size_t units =
        DecodePackedName(reinterpret_cast<const uint8_t*>(c.field.data()), c.field.size(),
                         c.data.data(), c.data.size(), out, c.capacity);
    ASSERT_LT(units, c.capacity);
    EXPECT_EQ(out[units], 0);
    EXPECT_EQ(std::u16string(out), c.expected);
  }
}

TEST(PackedNameTest, RunBeyondFieldCountsItsZeroUnits) {
  // The run writes field bytes 0..2 of a one-byte field: 'a', 0, 0.
  const uint8_t field[] = {'a'};
  const uint8_t data[] = {0x00, 0xC0, 0x01};
  WideChar out[8];
  EXPECT_EQ(DecodePackedName(field, 1, data, sizeof(data), out, 8), 3u);
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(out[1], 0);
}

}  // namespace
