// Message texts: the English string table, the ring of message buffers, and
// the replaceable message block that translates texts without a rebuild.
//
// A block of translated texts may stand in the module file ahead of the
// attached archive, after a 13-byte marker ("**" and the first 11 bytes of
// "*messages***"). LoadMessageBlock finds and decodes it once at start-up;
// TranslateText then looks every text up under the CRC-32 key of its kind
// character, its context and its English text, written as 8 lowercase hex
// digits. A translation is used only when its % conversions are exactly those
// of the English text, in the same order: callers format messages with the
// English text's arguments, and a translation asking for others would make the
// formatter read arguments that are not there.
//
// The marker is never stored as one piece in the program: the search reads
// the module's own file, and a marker among its bytes would be found there.
#pragma once

#include <cstddef>
#include <cstdint>

// The decoded message block. One per process (messageTable), zeroed at start.
struct MessageTable {
  char* blockText = nullptr;  // decoded block, NUL-terminated; null: no block
  uint32_t blockLength = 0;   // its length in bytes
  bool rightToLeft = false;   // dialogs are laid out right to left
};

extern MessageTable messageTable;

enum TextKind : char {
  TextKindMessage = 's',  // string-table messages; no context
  TextKindDialog = '$',   // dialog texts; context = the dialog's resource name
};

constexpr size_t MessageMarkerBytes = 13;
// The search reads chunks of this size, overlapping by MessageChunkOverlap so
// that a marker across two chunks is still seen, and reads at most
// MessageSearchChunks of them.
constexpr size_t MessageChunkBytes = 8192;
constexpr size_t MessageChunkOverlap = 16;
constexpr int MessageSearchChunks = 64;
// The block ends at its first NUL or after this many bytes.
constexpr size_t MessageBlockMaxBytes = 65536;
// Ring of message buffers returned by LoadMessage.
constexpr int MessageRingBuffers = 8;
constexpr size_t MessageBufferBytes = 256;

static_assert(MessageMarkerBytes <= MessageChunkOverlap,
              "a marker across two chunks must lie whole in the second one");

// The English text of string-table message `id`; "" for an id the table does
// not hold.
const char* StringTableText(int id);
// Messages only the console modules show (their own dialogue's instructions,
// --list and --check, and the POSIX module's refusal of a pipe or device
// under an entry's name); the GUI module's resources leave them out.
bool IsConsoleOnlyMessage(int id);

// Writes the marker (MessageMarkerBytes bytes, no terminator) into `out`. It is
// assembled at run time; see above.
void BuildMessageMarker(char out[MessageMarkerBytes]);

// Where LoadMessageBlock reads from: the module file, or memory in tests.
class MessageSource {
 public:
  // Reads up to `size` bytes at the current position; returns the count read
  // (0 at the end), -1 on error.
  virtual int64_t Read(void* data, size_t size) = 0;
  virtual bool Seek(int64_t position) = 0;
  virtual int64_t Tell() = 0;

 protected:
  ~MessageSource() = default;
};

// Finds and decodes the block of `source` into `table` (replacing a block it
// held), then determines the reading direction. Returns true when a block was
// loaded. `hasRtlResource` says the module carries a dialog resource "RTL".
bool LoadMessageBlockFrom(MessageTable& table, MessageSource& source,
                          bool hasRtlResource = false);

// The driver's call: reads the block from file `name`. A name without a path
// separator is taken from the folder of `moduleFileName`.
bool LoadMessageBlock(MessageTable& table, const char* name,
                      const char* moduleFileName, bool hasRtlResource = false);

// Frees the block; the table is as at start-up afterwards.
void FreeMessageBlock(MessageTable& table);

// Fills `output` (`outputSize` bytes, terminator included) with the
// replacement of `text` or with `text` itself. `output` may be `text`.
// `context` may be null.
void TranslateText(const MessageTable& table, const char* text, char* output,
                   size_t outputSize, const char* context, TextKind kind);

// The lookup key of a text: 8 lowercase hex digits and a terminator.
void MessageKey(const char* text, const char* context, TextKind kind, char key[9]);

// True when `translated` has the same % conversions as `english`, in the same
// order ("%%" is no conversion).
bool HasSameConversions(const char* english, const char* translated);

// String-table message `id` translated by messageTable, in the next buffer of
// the ring: valid until MessageRingBuffers further calls.
const char* LoadMessage(int id);
