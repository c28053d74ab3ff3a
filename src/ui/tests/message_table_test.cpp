// Messages: the string table, the ring of buffers, the message block search
// and decoding, and the translation lookup with its conversion check.
#include "ui/message_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "crypt/crc32.h"
#include "platform/process.h"
#include "ui_test_support.h"

namespace {

// The signature where the archive begins. The marker search stops at it, so a block before it
// loads and a block after it is never found. Its seven bytes end in a NUL, which is why the length
// is given explicitly.
const std::string ArchiveStart("Kel!\x1a\x07\x00", 7);

// The tests share the process-wide messageTable. TearDown frees any loaded block so the next test
// starts from the built-in English texts again.
class MessageTableTest : public ::testing::Test {
 protected:
  void TearDown() override { FreeMessageBlock(messageTable); }

  // Loads `image` as the module file into the process's table.
  bool LoadImage(const std::string& image) {
    // MemorySource hands out the image in whatever chunk sizes the loader asks for, so the chunked
    // search runs without a file on disk.
    MemorySource source(image);
    return LoadMessageBlockFrom(messageTable, source);
  }
};

// With no block loaded, LoadMessage returns the built-in table's text for the id.
TEST_F(MessageTableTest, WithoutBlockMessagesAreEnglish) {
  EXPECT_STREQ(LoadMessage(101), "Extracting %s");
  EXPECT_STREQ(LoadMessage(104), "The file \"%s\" header is corrupt");
  EXPECT_STREQ(LoadMessage(127),
               "Errors encountered while performing the operation\n"
               "Look at the information window for more details");
  EXPECT_STREQ(LoadMessage(153), "manually.</lI><br><br>");
  // Ids the table does not hold load as empty texts.
  for (int id : {122, 523, 835, 996, 1030, 1110, 1135, 1136, 1137, 0, -1})
    EXPECT_STREQ(LoadMessage(id), "") << id;
}

// LoadMessage returns pointers into a ring of eight buffers. The first result stays intact through
// the eighth call and is overwritten by the ninth.
TEST_F(MessageTableTest, NinthLoadReusesTheFirstBuffer) {
  const char* first = LoadMessage(101);
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(first, "Extracting %s") << i;
  for (int i = 0; i < 7; ++i) LoadMessage(125);
  EXPECT_STREQ(first, "Extracting %s");  // eight calls so far
  // This is call nine: one at the start plus seven for id 125. It reuses the first buffer, so both
  // pointers are equal and now read "Skipping %s".
  const char* ninth = LoadMessage(102);
  EXPECT_EQ(first, ninth);
  EXPECT_STREQ(first, "Skipping %s");
}

TEST_F(MessageTableTest, KeyIsCrcOfKindContextAndText) {
  // The key of a message is the CRC of "s" followed by the text.
  char manual[9];
  // The message kind adds the byte 's' before the text. A null context adds nothing.
  const std::string bytes = "sExtracting %s";
  // Starting the CRC at 0xFFFFFFFF and complementing the result gives the standard CRC-32, printed
  // as eight lower-case hex digits like the key.
  std::snprintf(manual, sizeof(manual), "%08x",
                static_cast<unsigned>(~Crc32Update(0xFFFFFFFFu, bytes.data(), bytes.size())));
  EXPECT_EQ(Key("Extracting %s", nullptr, TextKindMessage), manual);
  // Known vector: the CRC-32 of "123456789" is cbf43926, in lower case; the
  // kind comes first, then the context, then the text.
  char check[9];
  // The kind '1', context "2" and text "3456789" hash as the bytes "123456789". Getting cbf43926
  // therefore proves the order kind, context, text.
  MessageKey("3456789", "2", static_cast<TextKind>('1'), check);
  EXPECT_STREQ(check, "cbf43926");
}

// One lookup case: the block entries, the English input, its context and kind, the output capacity
// in bytes (terminator included) and the expected output.
struct TranslateCase {
  const char* name;
  std::string block;     // entries after the marker line
  const char* english;
  const char* context;
  TextKind kind;
  size_t outputSize;
  const char* expected;
};

TEST_F(MessageTableTest, TranslateTextCases) {
  const std::string extracting = Key("Extracting %s", nullptr, TextKindMessage);
  const std::string skipping = Key("Skipping %s", nullptr, TextKindMessage);
  const std::string close = Key("Close", nullptr, TextKindMessage);
  // This is the Skipping key with its hex letters upper-cased. Keys compare exactly, so this entry
  // is never found.
  const std::string upper = [&] {
    std::string k = Key("Skipping %s", nullptr, TextKindMessage);
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
  }();
  const std::string dialogCaption = Key("Rename", "RENAMEDLG", TextKindDialog);
  const TranslateCase cases[] = {
      {"translated message keeps its %s", Entry(extracting, "Entpacke %s"), "Extracting %s",
       nullptr, TextKindMessage, 256, "Entpacke %s"},
      {"no entry for the key", Entry(skipping, "x %s"), "Extracting %s", nullptr,
       TextKindMessage, 256, "Extracting %s"},
      {"upper-case hex key never matches", Entry(upper, "UPPER %s"), "Skipping %s", nullptr,
       TextKindMessage, 256, "Skipping %s"},
      {"%d instead of %s is ignored", Entry(extracting, "Entpacke %d"), "Extracting %s",
       nullptr, TextKindMessage, 256, "Extracting %s"},
      {"an extra conversion is ignored", Entry(extracting, "%s nach %s"), "Extracting %s",
       nullptr, TextKindMessage, 256, "Extracting %s"},
      {"a missing conversion is ignored", Entry(extracting, "Entpacke"), "Extracting %s",
       nullptr, TextKindMessage, 256, "Extracting %s"},
      {"a width changes the conversion", Entry(extracting, "Entpacke %20s"), "Extracting %s",
       nullptr, TextKindMessage, 256, "Extracting %s"},
      {"%% is text, not a conversion", Entry(extracting, "100%% %s"), "Extracting %s",
       nullptr, TextKindMessage, 256, "100%% %s"},
      {"a conversion added to a plain text is ignored", Entry(close, "Zu %s"), "Close",
       nullptr, TextKindMessage, 256, "Close"},
      {"escapes decode", Entry(close, "a\\nb\\tc\\\"d\\\\e\\qf\\r"), "Close", nullptr,
       TextKindMessage, 256, "a\nb\tc\"d\\e\\qf\r"},
      {"text is cut at its last quote", Entry(close, "say \"hi\" now") , "Close", nullptr,
       TextKindMessage, 256, "say \"hi\" now"},
      {"entry without closing quote runs to its line end",
       close + "=\"open end\r\n" + Entry(skipping, "S %s"), "Close", nullptr,
       TextKindMessage, 256, "open end"},
      {"later entries are found past blank lines", "\r\n\r\n" + Entry(skipping, "x") +
       "\n\n\r" + Entry(close, "Zu"), "Close", nullptr, TextKindMessage, 256, "Zu"},
      {"key must be followed by =\"", close + "= \"no\"\r\n" + Entry(close, "yes"), "Close",
       nullptr, TextKindMessage, 256, "yes"},
      {"output buffer limits the text", Entry(close, "0123456789"), "Close", nullptr,
       TextKindMessage, 5, "0123"},
      {"dialog kind uses its context", Entry(dialogCaption, "Umbenennen"), "Rename",
       "RENAMEDLG", TextKindDialog, 1024, "Umbenennen"},
      {"same text as message has another key", Entry(dialogCaption, "Umbenennen"), "Rename",
       nullptr, TextKindMessage, 1024, "Rename"},
  };
  for (const TranslateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Text after the marker on its line does not stop the block from loading.
    ASSERT_TRUE(LoadImage(Marker() + " translation\r\n" + c.block));
    // The array holds 1024 bytes, so any cut comes from c.outputSize. A size of 5 leaves four
    // characters and the terminator: "0123".
    char output[1024];
    TranslateText(messageTable, c.english, output, c.outputSize, c.context, c.kind);
    EXPECT_STREQ(output, c.expected);
  }
}

TEST_F(MessageTableTest, LoadMessageUsesBlockAndKeepsFormatting) {
  // The "MZ..." prefix puts the marker inside a module image. The entry keyed by the empty text
  // makes every id missing from the table translate as well.
  ASSERT_TRUE(LoadImage("MZ..." + Marker() + "\n" +
                        Entry(Key("Extracting %s", nullptr, TextKindMessage), "Entpacke %s") +
                        Entry(Key("", nullptr, TextKindMessage), "(leer)") + ArchiveStart));
  char line[64];
  // The translated text serves as the printf format. This is why a translation must keep the
  // English conversions.
  std::snprintf(line, sizeof(line), LoadMessage(101), "a.txt");
  EXPECT_STREQ(line, "Entpacke a.txt");
  EXPECT_STREQ(LoadMessage(102), "Skipping %s");
  // Every missing id loads the empty text, which the block translates too.
  EXPECT_STREQ(LoadMessage(122), "(leer)");
}

TEST_F(MessageTableTest, TranslateInPlace) {
  ASSERT_TRUE(LoadImage(Marker() + "\n" + Entry(Key("Close", nullptr, TextKindMessage), "Schliessen")));
  char text[256] = "Close";
  // Input and output may be the same buffer.
  TranslateText(messageTable, text, text, sizeof(text), nullptr, TextKindMessage);
  EXPECT_STREQ(text, "Schliessen");
}

struct SearchCase {
  const char* name;
  std::string image;
  bool found;
};

// The search reads MessageChunkBytes at a time. Each chunk starts MessageChunkOverlap bytes before
// the previous one ends, so a marker that straddles a boundary is still seen. The search gives up
// after 64 chunks or at the archive signature.
TEST_F(MessageTableTest, MarkerSearch) {
  const std::string entry = Entry(Key("Close", nullptr, TextKindMessage), "Zu");
  const std::string block = Marker() + "\n" + entry;
  // The first chunk ends at 8192; its last tested offset is 8176, and the next
  // chunk starts 16 bytes before its end.
  const size_t step = MessageChunkBytes - MessageChunkOverlap;
  // With 8185 filler bytes, the marker starts near the end of the first chunk and runs into the
  // second. A filler of 63 * step + 100 puts it inside chunk 64, while 64 * step + 100 puts it
  // past the last chunk searched.
  const SearchCase cases[] = {
      {"marker at the start", block, true},
      {"marker inside the module", std::string(5000, 'x') + block + ArchiveStart, true},
      {"marker across the first two chunks", std::string(8185, 'x') + block, true},
      {"marker at the last offset of the first chunk",
       std::string(MessageChunkBytes - MessageChunkOverlap, 'x') + block, true},
      {"marker after the archive signature",
       std::string(100, 'x') + ArchiveStart + std::string(100, 'y') + block, false},
      {"signature across two chunks still stops the search",
       std::string(8188, 'x') + ArchiveStart + block, false},
      {"marker within the 64 chunks", std::string(63 * step + 100, 'x') + block, true},
      {"marker beyond the 64 chunks", std::string(64 * step + 100, 'x') + block, false},
      {"no marker", std::string(20000, 'x'), false},
      {"file shorter than 16 bytes", Marker(), false},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadImage(c.image), c.found);
    char output[256];
    TranslateText(messageTable, "Close", output, sizeof(output), nullptr, TextKindMessage);
    // Only an image that contains the entry can turn "Close" into "Zu". A found marker alone is
    // not enough.
    const bool hasEntry = c.image.find(entry) != std::string::npos;
    EXPECT_STREQ(output, c.found && hasEntry ? "Zu" : "Close");
  }
}

// The block ends at the first NUL, so the entry for "Next volume" is never read. Escapes in the
// entry are decoded while the block is stored.
TEST_F(MessageTableTest, BlockEndsAtNulAndEscapedLineBreaksStayInEntry) {
  const std::string close = Key("Close", nullptr, TextKindMessage);
  const std::string next = Key("Next volume", nullptr, TextKindMessage);
  const std::string image = Marker() + "\n" + Entry(close, "two\\r\\nlines") +
                            std::string(1, '\0') + Entry(next, "after NUL");
  ASSERT_TRUE(LoadImage(image));
  EXPECT_STREQ(LoadMessage(125), "two\r\nlines");
  EXPECT_STREQ(LoadMessage(123), "Next volume");
  // Unescaped line ends became form feeds in the stored block.
  EXPECT_EQ(std::string(messageTable.blockText, messageTable.blockLength),
            Marker() + "\f" + close + "=\"two\r\nlines\"\f\f");
}

// The stored block is capped at MessageBlockMaxBytes. The entry past the filler falls outside the
// cap, so id 125 keeps its English text.
TEST_F(MessageTableTest, BlockIsCutAt64KiB) {
  const std::string close = Key("Close", nullptr, TextKindMessage);
  const std::string filler = Marker() + "\n" + std::string(MessageBlockMaxBytes, 'z');
  ASSERT_TRUE(LoadImage(filler + "\n" + Entry(close, "too far")));
  EXPECT_EQ(messageTable.blockLength, MessageBlockMaxBytes);
  EXPECT_STREQ(LoadMessage(125), "Close");
}

// rightToLeft is set only when the dialog entry for "LTR" in context "LTR" translates to exactly
// "RTL". Lower case, or "RTL" anywhere else, leaves it false.
TEST_F(MessageTableTest, ReadingDirection) {
  const std::string rtlKey = Key("LTR", "LTR", TextKindDialog);
  const struct {
    const char* name;
    std::string block;
    bool rtl;
  } cases[] = {
      {"direction entry RTL", Entry(rtlKey, "RTL"), true},
      {"direction entry lower case", Entry(rtlKey, "rtl"), false},
      {"RTL anywhere else", "RTL\n" + Entry(Key("Close", nullptr, TextKindMessage), "RTL"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadImage(Marker() + "\n" + c.block);
    EXPECT_EQ(messageTable.rightToLeft, c.rtl);
  }
  // A 100-byte image holds no marker, so the direction checked below cannot come from a block.
  MemorySource none(std::string(100, 'x'));
  LoadMessageBlockFrom(messageTable, none, true);
  EXPECT_TRUE(messageTable.rightToLeft);  // the module's "RTL" dialog resource
}

// The first of TMPDIR and TEMP that GetEnvironmentValue delivers, else "/tmp".
std::string TempDir() {
  char dir[1024];
  if (GetEnvironmentValue("TMPDIR", dir, sizeof(dir))) return dir;
  if (GetEnvironmentValue("TEMP", dir, sizeof(dir))) return dir;
  return "/tmp";
}

// A name with a folder is opened as given, and the module path is not used. A bare name is looked
// up in the folder of the module path.
TEST_F(MessageTableTest, LoadsFromFileByPathOrInModuleFolder) {
  const std::string folder = TempDir();
  const std::string file = folder + "/kel_msgblock_test.bin";
  {
    // The inner scope closes the stream, so all bytes are written before the loader opens the
    // file.
    std::ofstream out(file, std::ios::binary);
    out << "prefix" << Marker() << "\n"
        << Entry(Key("Close", nullptr, TextKindMessage), "Zu") << ArchiveStart;
  }
  EXPECT_TRUE(LoadMessageBlock(messageTable, file.c_str(), "ignored"));
  EXPECT_STREQ(LoadMessage(125), "Zu");
  FreeMessageBlock(messageTable);

  const std::string module = folder + "/kelsfx-module";
  EXPECT_TRUE(LoadMessageBlock(messageTable, "kel_msgblock_test.bin", module.c_str()));
  EXPECT_STREQ(LoadMessage(125), "Zu");

  // A bare module name has no folder to look in; a missing file gives no block.
  EXPECT_FALSE(LoadMessageBlock(messageTable, "kel_msgblock_test.bin", "kelsfx"));
  // The failed load also dropped the block loaded just before, so the English text is back.
  EXPECT_STREQ(LoadMessage(125), "Close");
  EXPECT_FALSE(LoadMessageBlock(messageTable, (folder + "/no-such-file").c_str(), ""));
  std::remove(file.c_str());
}

TEST_F(MessageTableTest, ProgramBytesNeverHoldTheMarker) {
  // The search reads the module's own file; a marker among the program's bytes
  // would be taken for a block. This test program links the same code.
  char self[1024];
  // This is the path of the running test executable, which links the same loader.
  ASSERT_TRUE(GetModulePath(self, sizeof(self)));
  std::ifstream in(self, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 1000u);
  EXPECT_EQ(image.find(Marker()), std::string::npos);
  // Loading the executable's own file with an empty module path finds no block.
  EXPECT_FALSE(LoadMessageBlock(messageTable, self, ""));
}

}  // namespace
