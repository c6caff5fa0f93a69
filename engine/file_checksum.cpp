#include "engine/patch_engine.h"

// The file is read a MiB at a time (a read costs most where the system is
// far away, as under Wine) and taken in CrcBlockSize steps: each step is
// reported and then folded, exactly as if it had been read by itself.
const int32_t ChecksumReadSize = 16 * CrcBlockSize;

// One buffer for every read of every call: the checksum runs on one thread
// and never re-enters itself.
static uint8_t checksumBuffer[ChecksumReadSize];

bool FileCrc32(PatchFile& file, ProgressSink& progress, uint32_t* crc) {
  int64_t size = 0;
  if (!file.Size(&size)) return false;
  int32_t total = int32_t(uint32_t(uint64_t(size)));  // the low 32 bits, as the window shows them
  int32_t done = 0;
  int64_t at = 0;
  uint32_t crcRegister = 0xFFFFFFFFu;
  for (;;) {
    int32_t n = 0;
    if (!file.Read(at, checksumBuffer, ChecksumReadSize, &n)) return false;
    if (n == 0) break;
    at += n;
    for (int32_t step = 0; step < n; step += CrcBlockSize) {
      int32_t length = n - step < CrcBlockSize ? n - step : CrcBlockSize;
      done = int32_t(uint32_t(done) + uint32_t(length));  // wraps like the 32-bit total
      progress.ChecksumBlock(done, total);
      crcRegister = Crc32Update(checksumBuffer + step, length, crcRegister);
    }
  }
  *crc = ~crcRegister;
  return true;
}
