// The engine's working memory, laid out: the blocks its reads fill and the
// writes an apply gathers. Only the engine's own files look inside; everyone
// else holds an EngineBuffers from NewEngineBuffers.
#pragma once
#include <stdint.h>

#include "engine/patch_engine.h"

// The file is read a MiB at a time for the checksum (a read costs most
// where the system is far away, as under Wine) and taken in CrcBlockSize
// steps.
const int32_t ChecksumReadSize = 16 * CrcBlockSize;

// The 1 KiB blocks of a wildcard search are served from a window of the file
// read 64 KiB at a time: one system call for 64 blocks instead of one each.
// Every write of the entry goes into the window too, so a block always holds
// the file as it now stands, exactly as a read would.
struct ReadWindow {
  uint8_t bytes[65536];
  int64_t start;
  int32_t length;
  bool valid;
  bool reachedEnd;  // the read that filled it stopped at the file's end
};

// The bytes two full plain blocks share (the pattern's length + 1 at the end
// of one, the start of the next) are kept from the first, as the file now
// holds them, rather than read again: the next block then reads on from
// where the last read stopped, without a seek.
struct SharedTail {
  uint8_t bytes[256];
  int64_t start;
  int32_t length;  // 0: nothing kept
};

// The writes made while one block is searched, gathered here and written
// together before the next read: a pattern that matches at every byte costs
// one write per block, not one per match. Later writes cover earlier ones
// byte by byte, so the file ends exactly as if each had been written at once.
// A block's matches begin inside it, and data is at most 255 bytes long.
struct PendingWrites {
  uint8_t bytes[PlainBlockSize + 256];
  uint8_t dirty[PlainBlockSize + 256];
  int64_t start;   // file position of bytes[0]
  int32_t low;     // dirty bytes lie in [low, high)
  int32_t high;
};

struct EngineBuffers {
  uint8_t checksumBlock[ChecksumReadSize];
  // One block per search kind, reused by every block and entry.
  uint8_t plainBlock[PlainBlockSize];
  uint8_t wildcardBlock[WildcardBlockSize];
  ReadWindow readWindow;
  SharedTail sharedTail;
  PendingWrites pending;
};
