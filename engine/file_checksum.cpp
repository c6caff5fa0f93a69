#include "engine/patch_engine.h"

// One buffer for every block of every call: the checksum runs on one thread
// and never re-enters itself.
static uint8_t checksumBlock[CrcBlockSize];

bool FileCrc32(PatchFile& file, ProgressSink& progress, uint32_t* crc) {
  int64_t size = 0;
  if (!file.Size(&size)) return false;
  int32_t total = int32_t(uint32_t(uint64_t(size)));  // the low 32 bits, as the window shows them
  int32_t done = 0;
  int64_t at = 0;
  uint32_t crcRegister = 0xFFFFFFFFu;
  for (;;) {
    int32_t n = 0;
    if (!file.Read(at, checksumBlock, CrcBlockSize, &n)) return false;
    if (n == 0) break;
    at += n;
    done = int32_t(uint32_t(done) + uint32_t(n));  // wraps like the 32-bit total
    progress.ChecksumBlock(done, total);
    crcRegister = Crc32Update(checksumBlock, n, crcRegister);
  }
  *crc = ~crcRegister;
  return true;
}
