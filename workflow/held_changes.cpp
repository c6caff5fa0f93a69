/*
 * Buffers a pass's writes and end-of-file cuts as records, in memory up to MemoryBound and beyond
 * that in a scratch file, then replays them onto a real file in the order they came. Write splits
 * data into pieces of at most RecordBytes, so a record always fits the buffer. Hold appends one
 * record and calls Spill, which moves the whole buffer to the end of the scratch file, when the
 * next record would not fit. Replay reads the scratch file back in ReadChunk pieces, carrying a
 * split record over to the next read, then replays the memory buffer.
 */
#include "workflow/held_changes.h"

#include <string.h>

#include "platform/process.h"

namespace {

// A record: the position (8 bytes), the count (4 bytes; -1 for a cut to
// the position), then the bytes. Writes are held in pieces of at most
// RecordBytes, so that a record always fits a read of the scratch.
const int32_t HeaderBytes = 12;
const int32_t RecordBytes = 65536;
// After a spill, length_ is 0, so even the largest record (12 + 65536 bytes) fits this 4 MiB
// buffer.
const int32_t MemoryBound = 4 << 20;
const int32_t ReadChunk = MemoryBound;

}  // namespace

HeldChanges::~HeldChanges() {
  ReleaseMemory(memory_);
  if (scratch_) {
    CloseFile(scratch_);
    RemoveFile(scratchPath_);
  }
  ReleaseMemory(scratchPath_);
}

bool HeldChanges::Spill() {
  if (!scratch_) {
    scratch_ = CreateNewFileForUpdate(scratchPath_);
    if (!scratch_) {
      error_ = LastFileError();
      return false;
    }
  }
  SystemFile file(scratch_);
  if (!file.Write(spilled_, memory_, length_)) {
    // A failed write that reports no system error is taken as a full disk.
    error_ = file.Error() ? file.Error() : DiskFullError;
    return false;
  }
  spilled_ += length_;
  length_ = 0;
  return true;
}

bool HeldChanges::Hold(int64_t at, int32_t count, const void* bytes) {
  // A cut (count -1) stores only its 12-byte header.
  int32_t size = HeaderBytes + (count > 0 ? count : 0);
  if (!memory_) memory_ = static_cast<uint8_t*>(AllocateOrDie(MemoryBound));
  if (length_ + size > MemoryBound && !Spill()) return false;
  memcpy(memory_ + length_, &at, 8);
  memcpy(memory_ + length_ + 8, &count, 4);
  if (count > 0) memcpy(memory_ + length_ + HeaderBytes, bytes, size_t(count));
  length_ += size;
  count_++;
  return true;
}

bool HeldChanges::Write(int64_t at, const void* bytes, int32_t count) {
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  for (int32_t done = 0; done < count; done += RecordBytes) {
    int32_t piece = count - done < RecordBytes ? count - done : RecordBytes;
    if (!Hold(at + done, piece, from + done)) return false;
    bytes_ += piece;
  }
  return true;
}

bool HeldChanges::SetEnd(int64_t size) { return Hold(size, -1, nullptr); }

bool HeldChanges::ReplayRecords(PatchFile& to, const uint8_t* records, int32_t length, int32_t* used,
                                ProgressSink& progress) {
  int32_t k = 0;
  while (length - k >= HeaderBytes) {
    int64_t at;
    int32_t count;
    memcpy(&at, records + k, 8);
    memcpy(&count, records + k + 8, 4);
    int32_t size = HeaderBytes + (count > 0 ? count : 0);
    // A record cut off by the end of the chunk ends the loop; *used tells Replay how much to carry
    // into the next read.
    if (length - k < size) break;
    bool made = count < 0 ? to.SetEnd(at) : to.Write(at, records + k + HeaderBytes, count);
    if (!made) {
      error_ = to.Error();
      return false;
    }
    if (count > 0) {
      replayed_ += count;
      progress.SearchPercent(ProgressPercent(replayed_, bytes_));
    }
    k += size;
  }
  *used = k;
  return true;
}

bool HeldChanges::Replay(PatchFile& to, ProgressSink& progress) {
  replayed_ = 0;
  bool ok = true;
  if (spilled_ > 0) {
    uint8_t* chunk = static_cast<uint8_t*>(AllocateOrDie(ReadChunk));
    SystemFile file(scratch_);
    int64_t at = 0;
    int32_t carried = 0;
    while (ok && at < spilled_) {
      int32_t got = 0;
      // A read that returns nothing before at reaches spilled_ means the scratch file holds less
      // than was spilled.
      if (!file.Read(at, chunk + carried, ReadChunk - carried, &got) || got == 0) {
        error_ = file.Error() ? file.Error() : DiskFullError;
        ok = false;
        break;
      }
      at += got;
      int32_t used = 0;
      ok = ReplayRecords(to, chunk, carried + got, &used, progress);
      carried = carried + got - used;
      memmove(chunk, chunk + used, size_t(carried));
    }
    ReleaseMemory(chunk);
  }
  int32_t used = 0;
  // The records in memory came after every spilled one, so they go last.
  if (ok) ok = ReplayRecords(to, memory_, length_, &used, progress);
  progress.SearchPercent(0);
  return ok;
}
