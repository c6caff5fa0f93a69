// The patch engine: the checksum of a target, byte pattern searches, and
// applying one target's entries to its file in place.
//
// Byte strings here are counted (pointer and length); any byte value is data.
// Positions returned by the searches are 1-based within the block, 0 for
// none. File offsets and sizes are signed 32-bit: targets of 2 GiB or more are
// refused rather than patched at wrong places.
#pragma once
#include <stdint.h>

#include "engine/patch_file.h"

struct TargetRecord;

// Where the checksum and the applier say how far they are. Each call does
// nothing unless overridden: the dialog moves its bar, the tool draws a
// line on the terminal, tests record the values.
class ProgressSink {
 public:
  // After each non-empty block the checksum reads, before folding it in:
  // the bytes read so far and the file's size.
  virtual void ChecksumBlock(int32_t /*done*/, int32_t /*total*/) {}
  // The applier begins entry index (from 0) of count.
  virtual void EntryStarted(int32_t /*index*/, int32_t /*count*/) {}
  // The applier's whole percent: before each block a search reads, and 0
  // after each search entry.
  virtual void SearchPercent(int32_t /*percent*/) {}
  // Entry index wrote at `at`: counted bytes (wildcard data's "?" are not).
  virtual void EntryWrote(int32_t /*index*/, int64_t /*at*/, int32_t /*counted*/) {}
  // Entry index set the file's end.
  virtual void EntryCut(int32_t /*index*/) {}
};

// ---- Checksum (CRC-32 of IEEE 802.3 / zlib, reflected, 0xEDB88320) ----

const int32_t CrcBlockSize = 65536;

// Folds count bytes into the running register (no start value, no final
// complement: the caller does both).
uint32_t Crc32Update(const uint8_t* bytes, int32_t count, uint32_t crcRegister);

// The register after two runs of bytes, from first (the register after the
// first run, started as usual) and second (the register of the second run
// started from 0): so that two parts of a file can be folded side by side.
uint32_t Crc32Join(uint32_t first, uint32_t second, int64_t secondLength);

// The memory FileCrc32 and ApplyTargetPatch read into and gather writes in,
// about 1.2 MiB. The caller owns it: one for each run at a time, so that
// runs on other threads, with buffers of their own, never meet.
struct EngineBuffers;
// Allocated on the heap (out of memory is the fatal error), ready to use.
EngineBuffers* NewEngineBuffers();
void FreeEngineBuffers(EngineBuffers* buffers);

// The CRC-32 of the whole file, read from its start in CrcBlockSize blocks,
// through ChecksumBlock after each block. Only reads. False when a size or
// read fails (file.Error() tells why); *crc is then not set.
bool FileCrc32(PatchFile& file, ProgressSink& progress, EngineBuffers& buffers, uint32_t* crc);

// ---- Pattern search ----

// First occurrence of pattern in block; 0 when none, or either is empty.
int32_t FindPlain(const uint8_t* pattern, int32_t patternLength, const uint8_t* block, int32_t blockLength);

// True when pattern matches a leading part of text: "?" is any one byte and
// "*" any run of bytes, empty included; every other byte matches itself.
bool WildcardMatch(const uint8_t* pattern, int32_t patternLength, const uint8_t* text, int32_t textLength);

// Where the first match of pattern (with "?" and "*" as above) begins in
// block, staying inside it; 0 for none. Without "*", one filtered pass over
// the block, like FindPlain; with "*", one pass that follows every pattern
// position at once: O(block x pattern), never more.
int32_t FindWildcard(const uint8_t* pattern, int32_t patternLength, const uint8_t* block, int32_t blockLength);

// The first match in block[from - 1 .. n - 1], as a 1-based position in the
// block; 0 for none. A search from the applier's block loop: wildcard as
// FindWildcard, else FindPlain; with fixedSpan (no "*" in a wildcard
// pattern) the next few places are tried directly first, since matches of
// a pattern found at nearly every byte lie close together.
int32_t FindInBlockFrom(const uint8_t* pattern, int32_t patternLength, bool wildcard, bool fixedSpan,
                        const uint8_t* block, int32_t n, int32_t from);

// out[k] = ~text[k] for each of the count bytes; out may not alias text.
void ComplementText(const uint8_t* text, int32_t count, uint8_t* out);

// Number of bytes that are not "?".
int32_t CountLiteralBytes(const uint8_t* text, int32_t count);

// ---- Applier ----

const int32_t PlainBlockSize = 32768;
const int32_t WildcardBlockSize = 1024;
// A last bound on replacements within one block. Overlapping wildcard
// matches could in principle uncover each other in a cycle; four for each
// byte of the largest block is far more than any search that ends makes.
const int32_t MaxReplacementsPerBlock = 4 * PlainBlockSize;

struct PatchOutcome {
  int32_t bytesWritten;  // the bytes counted for every write made
  bool truncated;        // a TruncateAt entry set the file's end
  bool failed;           // a read, write or cut failed: the entries stopped there
  uint32_t error;        // the system's code for that failure
};

// Applies the target's entries to file, in their order, and reports its
// searches' progress. It stops at the first read, write or cut that fails
// and says so in the outcome; putting back what it changed is the caller's
// (see engine/journal.h). A file of 2 GiB or more is not touched: positions
// are signed 32-bit.
PatchOutcome ApplyTargetPatch(PatchFile& file, const TargetRecord& target, ProgressSink& progress,
                              EngineBuffers& buffers);

// The whole-percent value the bar gets for done of total: the quotient
// first, times 100, rounded half to even. 0 when total is 0.
int32_t ProgressPercent(int64_t done, int64_t total);
