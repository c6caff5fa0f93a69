#include "engine/journal.h"

#include <string.h>

#include "platform/process.h"

namespace {

// Each record is its kept bytes followed by this header, so the journal can
// be read back from its end, newest record first.
struct RecordHeader {
  int64_t value;   // where the bytes go back, or the size to set
  int64_t length;  // bytes before the header
  int32_t kind;
  int32_t unused;
};
const int32_t KeptBytesRecord = 0;
const int32_t SizeRecord = 1;

const int32_t CopyChunk = 65536;
uint8_t copyBuffer[CopyChunk];


}  // namespace

JournaledFile::~JournaledFile() {
  if (memory_) ReleaseMemory(memory_);
}

bool JournaledFile::Fail(uint32_t error) {
  error_ = error;
  return false;
}

bool JournaledFile::KnowSize() {
  if (size_ >= 0) return true;
  if (!file_.Size(&size_)) {
    size_ = -1;
    return Fail(file_.Error());
  }
  return true;
}

bool JournaledFile::Append(const void* bytes, int64_t count) {
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  while (count > 0 && length_ < JournalMemoryBound) {
    if (length_ == capacity_) {
      int32_t grown = capacity_ == 0 ? CopyChunk : capacity_ * 2;
      if (grown > JournalMemoryBound) grown = JournalMemoryBound;
      uint8_t* larger = static_cast<uint8_t*>(AllocateOrDie(uint32_t(grown)));
      if (memory_) {
        memcpy(larger, memory_, size_t(length_));
        ReleaseMemory(memory_);
      }
      memory_ = larger;
      capacity_ = grown;
    }
    int64_t room = capacity_ - length_;
    int32_t step = int32_t(count < room ? count : room);
    memcpy(memory_ + length_, from, size_t(step));
    length_ += step;
    from += step;
    count -= step;
  }
  if (count == 0) return true;
  if (!spillFile_) {
    spillFile_ = spill_ ? spill_->OpenSpill() : nullptr;
    if (!spillFile_) return Fail(spill_ ? spill_->SpillError() : OutOfMemoryError);
  }
  while (count > 0) {
    int32_t step = int32_t(count < CopyChunk ? count : CopyChunk);
    if (!spillFile_->Write(length_ - JournalMemoryBound, from, step)) return Fail(spillFile_->Error());
    length_ += step;
    from += step;
    count -= step;
  }
  return true;
}

bool JournaledFile::ReadKept(int64_t at, void* out, int32_t count) {
  uint8_t* to = static_cast<uint8_t*>(out);
  if (at < JournalMemoryBound) {
    int64_t inMemory = JournalMemoryBound - at;
    int32_t step = int32_t(count < inMemory ? count : inMemory);
    memcpy(to, memory_ + at, size_t(step));
    to += step;
    at += step;
    count -= step;
  }
  while (count > 0) {
    int32_t got = 0;
    if (!spillFile_->Read(at - JournalMemoryBound, to, count, &got)) return Fail(spillFile_->Error());
    if (got == 0) return Fail(DiskFullError);
    to += got;
    at += got;
    count -= got;
  }
  return true;
}

bool JournaledFile::KeepRecord(int64_t value, int64_t length, int32_t kind) {
  RecordHeader header = {value, length, kind, 0};
  return Append(&header, sizeof header);
}

// Keeps the file's present bytes of [at, at + count), which lie inside it.
bool JournaledFile::KeepRegion(int64_t at, int64_t count) {
  int64_t start = length_;
  for (int64_t done = 0; done < count;) {
    int32_t want = int32_t(count - done < CopyChunk ? count - done : CopyChunk);
    int32_t got = 0;
    if (!file_.Read(at + done, copyBuffer, want, &got)) return Fail(file_.Error());
    if (got != want) return Fail(file_.Error() ? file_.Error() : DiskFullError);
    if (!Append(copyBuffer, got)) return false;
    done += got;
  }
  if (KeepRecord(at, count, KeptBytesRecord)) return true;
  length_ = start;  // half a record is no record
  return false;
}

bool JournaledFile::Read(int64_t at, void* buffer, int32_t count, int32_t* got) {
  if (file_.Read(at, buffer, count, got)) return true;
  return Fail(file_.Error());
}

bool JournaledFile::Size(int64_t* size) {
  if (!KnowSize()) return false;
  *size = size_;
  return true;
}

bool JournaledFile::Write(int64_t at, const void* bytes, int32_t count) {
  if (count <= 0) return true;
  if (!KnowSize()) return false;
  int64_t mark = length_;
  if (at < size_ && !KeepRegion(at, (at + count < size_ ? at + count : size_) - at)) return false;
  if (at + count > size_ && !KeepRecord(size_, 0, SizeRecord)) {
    length_ = mark;
    return false;
  }
  if (!file_.Write(at, bytes, count)) {
    size_ = -1;  // a part may have reached the file; the records above cover it
    return Fail(file_.Error());
  }
  if (at + count > size_) size_ = at + count;
  return true;
}

bool JournaledFile::SetEnd(int64_t size) {
  if (!KnowSize()) return false;
  int64_t mark = length_;
  if (size < size_ && !KeepRegion(size, size_ - size)) return false;
  if (size != size_ && !KeepRecord(size_, 0, SizeRecord)) {
    length_ = mark;
    return false;
  }
  if (!file_.SetEnd(size)) {
    size_ = -1;
    return Fail(file_.Error());
  }
  size_ = size;
  return true;
}

bool JournaledFile::RollBack() {
  bool whole = true;
  uint32_t firstError = 0;
  auto failed = [&](uint32_t error) {
    if (whole) firstError = error;
    whole = false;
  };
  int64_t at = length_;
  while (at >= int64_t(sizeof(RecordHeader))) {
    RecordHeader header;
    if (!ReadKept(at - int64_t(sizeof header), &header, sizeof header)) {
      failed(error_);
      break;
    }
    at -= int64_t(sizeof header) + header.length;
    if (header.kind == SizeRecord) {
      if (!file_.SetEnd(header.value)) failed(file_.Error());
      continue;
    }
    for (int64_t done = 0; done < header.length;) {
      int32_t step = int32_t(header.length - done < CopyChunk ? header.length - done : CopyChunk);
      if (!ReadKept(at + done, copyBuffer, step)) {
        failed(error_);
        break;
      }
      if (!file_.Write(header.value + done, copyBuffer, step)) failed(file_.Error());
      done += step;
    }
  }
  length_ = 0;
  size_ = -1;
  if (!whole) error_ = firstError;
  return whole;
}
