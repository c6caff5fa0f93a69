// A file that can be put back as it was. Before a change reaches the file,
// the journal keeps what the change destroys: the old bytes of the region a
// write covers, the old size when a write lengthens the file, and the cut
// tail and old size of a truncation. RollBack undoes every change, newest
// first, so that the file ends byte for byte as it was when the journal
// began.
//
// The kept bytes live in memory up to JournalMemoryBound; beyond that they go
// to a scratch file that the caller provides on first need (in practice one
// beside the target, so that it draws on the same disk). A change whose old
// bytes cannot be kept is not made: the write or cut fails.
#pragma once
#include <stdint.h>

#include "engine/patch_file.h"

const int32_t JournalMemoryBound = 8 << 20;

// Makes the scratch file on first need; null when it cannot be made
// (Error() then tells why). The file stays the provider's to close.
class JournalSpill {
 public:
  virtual PatchFile* OpenSpill() = 0;
  virtual uint32_t SpillError() = 0;

 protected:
  ~JournalSpill() {}
};

class JournaledFile : public PatchFile {
 public:
  // spill may be null: the journal then holds at most JournalMemoryBound bytes.
  JournaledFile(PatchFile& file, JournalSpill* spill) : file_(file), spill_(spill) {}
  ~JournaledFile();
  JournaledFile(const JournaledFile&) = delete;
  JournaledFile& operator=(const JournaledFile&) = delete;

  bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) override;
  bool Write(int64_t at, const void* bytes, int32_t count) override;
  bool SetEnd(int64_t size) override;
  bool Size(int64_t* size) override;
  uint32_t Error() override { return error_; }

  // Puts back every change made through the journal, newest first, and
  // forgets them. False when some of it could not be put back (Error()
  // tells why); the rest is put back all the same.
  bool RollBack();
  // Bytes kept so far, in memory and spilled.
  int64_t KeptBytes() const { return length_; }

 private:
  bool KnowSize();
  bool Append(const void* bytes, int64_t count);
  bool ReadKept(int64_t at, void* out, int32_t count);
  bool KeepRegion(int64_t at, int64_t count);
  bool KeepRecord(int64_t value, int64_t length, int32_t kind);
  bool Fail(uint32_t error);

  PatchFile& file_;
  JournalSpill* spill_;
  PatchFile* spillFile_ = nullptr;
  uint8_t* memory_ = nullptr;
  int32_t capacity_ = 0;
  int64_t length_ = 0;  // bytes kept, memory first, then the spill
  int64_t size_ = -1;   // the file's size as the journal's changes left it
  uint32_t error_ = 0;
};
