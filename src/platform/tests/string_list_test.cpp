// StringList: order of reading, wide forms only where given, Rewind, Reset and
// the copies of GetString.
#include "platform/string_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Maps nullptr to "<null>", so a missing wide form is told apart from an empty one in EXPECT_EQ.
std::u16string Wide(const WideChar* w) { return w == nullptr ? u"<null>" : std::u16string(w); }

TEST(StringListTest, ReadsInOrderWithWideFormsOnlyWhereGiven) {
  StringList list;
  EXPECT_EQ(list.AddString("first"), 0);
  // Returns the offset of the new string. "first" plus its terminator takes 6 bytes, so "second"
  // starts at 6, "third" at 6 + 7 = 13, and "fourth" at 13 + 6 = 19.
  EXPECT_EQ(list.AddString("second", u"zweite"), 6);
  EXPECT_EQ(list.AddString("third", u""), 13);  // an empty wide form is none
  EXPECT_EQ(list.AddString("fourth", u"vierte"), 19);
  EXPECT_EQ(list.Count(), 4);

  struct Entry {
    const char* narrow;
    std::u16string wide;
  };
  const Entry expected[] = {
      {"first", u"<null>"}, {"second", u"zweite"}, {"third", u"<null>"}, {"fourth", u"vierte"}};
  // The second pass proves that Rewind restarts reading at the first string with the same wide
  // forms.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Entry& e : expected) {
      const char* n = nullptr;
      const WideChar* w = nullptr;
      ASSERT_TRUE(list.NextString(&n, &w)) << pass << e.narrow;
      EXPECT_STREQ(n, e.narrow) << pass;
      EXPECT_EQ(Wide(w), e.wide) << pass << e.narrow;
    }
    const char* n = "x";
    // At the end it returns false and sets the narrow pointer to nullptr. A null wide pointer
    // argument is accepted.
    EXPECT_FALSE(list.NextString(&n, nullptr));
    EXPECT_EQ(n, nullptr);
    list.Rewind();
  }
}

TEST(StringListTest, GetStringWritesEmptyWideWhenThereIsNone) {
  StringList list;
  list.AddString("a.txt");
  list.AddString("b.txt", u"b\u00e9.txt");
  char narrow[16];
  WideChar wide[16];
  // Pre-set so the check can prove an empty wide string is actually written.
  wide[0] = u'#';
  ASSERT_TRUE(list.GetString(narrow, wide, 16));
  EXPECT_STREQ(narrow, "a.txt");
  EXPECT_EQ(Wide(wide), u"");
  ASSERT_TRUE(list.GetString(narrow, wide, 16));
  EXPECT_STREQ(narrow, "b.txt");
  EXPECT_EQ(Wide(wide), u"b\u00e9.txt");
  EXPECT_FALSE(list.GetString(narrow, wide, 16));
  list.Rewind();
  // With no narrow destination it returns false and does not advance, as the next line shows.
  EXPECT_FALSE(list.GetString(nullptr, wide, 16));
  EXPECT_STREQ(list.GetStringPtr(), "a.txt");  // the null destination consumed nothing
}

TEST(StringListTest, GetStringPtrAndReset) {
  StringList list;
  list.AddString("one", u"eins");
  list.AddString("two");
  EXPECT_STREQ(list.GetStringPtr(), "one");
  EXPECT_STREQ(list.GetStringPtr(), "two");
  EXPECT_EQ(list.GetStringPtr(), nullptr);
  // Empties both the strings and the reading position.
  list.Reset();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetStringPtr(), nullptr);
  // Reused after Reset, the wide forms line up with the new strings.
  list.AddString("new");
  list.AddString("newer", u"neuer");
  const char* n;
  const WideChar* w;
  ASSERT_TRUE(list.NextString(&n, &w));
  EXPECT_EQ(w, nullptr);
  ASSERT_TRUE(list.NextString(&n, &w));
  EXPECT_STREQ(n, "newer");
  EXPECT_EQ(Wide(w), u"neuer");
}

TEST(StringListTest, NullToEmptyWide) {
  const WideChar text[] = u"x";
  EXPECT_EQ(NullToEmptyWide(text), text);
  ASSERT_NE(NullToEmptyWide(nullptr), nullptr);
  EXPECT_EQ(NullToEmptyWide(nullptr)[0], 0);
}

}  // namespace
