#include <string.h>

#include "engine/engine_buffers.h"
#include "engine/patch_engine.h"
#include "platform/process.h"

EngineBuffers* NewEngineBuffers() {
  EngineBuffers* buffers = static_cast<EngineBuffers*>(AllocateOrDie(sizeof(EngineBuffers)));
  // The gathered writes are told apart by their dirty marks, which must
  // start clear; everything else is filled before it is read.
  memset(&buffers->pending, 0, sizeof buffers->pending);
  buffers->readWindow.valid = false;
  buffers->sharedTail.length = 0;
  return buffers;
}

void FreeEngineBuffers(EngineBuffers* buffers) { ReleaseMemory(buffers); }

// Each CrcBlockSize step of a read is reported and then folded, exactly as
// if it had been read by itself.
bool FileCrc32(PatchFile& file, ProgressSink& progress, EngineBuffers& buffers, uint32_t* crc) {
  uint8_t* block = buffers.checksumBlock;
  int64_t size = 0;
  if (!file.Size(&size)) return false;
  int32_t total = int32_t(uint32_t(uint64_t(size)));  // the low 32 bits, as the window shows them
  int32_t done = 0;
  int64_t at = 0;
  uint32_t crcRegister = 0xFFFFFFFFu;
  for (;;) {
    int32_t n = 0;
    if (!file.Read(at, block, ChecksumReadSize, &n)) return false;
    if (n == 0) break;
    at += n;
    for (int32_t step = 0; step < n; step += CrcBlockSize) {
      int32_t length = n - step < CrcBlockSize ? n - step : CrcBlockSize;
      done = int32_t(uint32_t(done) + uint32_t(length));  // wraps like the 32-bit total
      progress.ChecksumBlock(done, total);
      crcRegister = Crc32Update(block + step, length, crcRegister);
    }
  }
  *crc = ~crcRegister;
  return true;
}
