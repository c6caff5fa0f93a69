// The changes a pass finds, held until the checks have passed: in memory up
// to a bound, beyond it in a scratch file beside the target (on the same
// disk, like the journal), which goes when they do. Only the writes and
// cuts a pass sends are taken; nothing reads them back but Replay.
#pragma once
#include <stdint.h>

#include "engine/patch_file.h"
#include "engine/patch_engine.h"

class HeldChanges : public PatchFile {
 public:
  // The changes go to a new file at scratchPath once memory holds no more
  // (a name of its own beside the target, which the run clears first). The
  // name is taken over: from AllocateOrDie, released here.
  explicit HeldChanges(char* scratchPath) : scratchPath_(scratchPath) {}
  ~HeldChanges();
  HeldChanges(const HeldChanges&) = delete;
  HeldChanges& operator=(const HeldChanges&) = delete;

  bool Write(int64_t at, const void* bytes, int32_t count) override;
  bool SetEnd(int64_t size) override;
  bool Read(int64_t, void*, int32_t, int32_t* got) override {
    *got = 0;
    return false;
  }
  bool Size(int64_t*) override { return false; }
  bool Flush() override { return true; }
  uint32_t Error() override { return error_; }

  bool Empty() const { return count_ == 0; }
  // Makes every held change on to, in the order they came, reporting the
  // bytes made as SearchPercent. False when a read of the scratch or a
  // change failed (Error() or to.Error() tells why).
  bool Replay(PatchFile& to, ProgressSink& progress);

 private:
  bool Hold(int64_t at, int32_t count, const void* bytes);
  bool Spill();
  bool ReplayRecords(PatchFile& to, const uint8_t* records, int32_t length, int32_t* used, ProgressSink& progress);

  char* scratchPath_;
  uint8_t* memory_ = nullptr;
  int32_t length_ = 0;
  FileHandle scratch_ = nullptr;
  int64_t spilled_ = 0;    // bytes of records in the scratch file
  int64_t count_ = 0;      // records held
  int64_t bytes_ = 0;      // bytes of writes held, for the progress
  int64_t replayed_ = 0;
  uint32_t error_ = 0;
};
