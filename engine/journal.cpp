#include "engine/journal.h"

#include <stddef.h>
#include <string.h>

#include "engine/patch_engine.h"
#include "platform/process.h"

namespace {

// The journal on disk: this header, then records, each a RecordHead and the
// bytes it keeps. The layouts have no padding, so the 32-bit patch program
// and the 64-bit tool read each other's journals.
const char JournalMagic[8] = {'Q', 'B', 'J', 'R', 'N', 'L', '1', '\n'};
struct DiskHeader {
  char magic[8];
  JournalHeader header;
  uint32_t crc;  // of the bytes before it
  uint32_t unused;
};
struct RecordHead {
  int64_t at;      // kept bytes: where they go back; a size change: the size it set
  int64_t length;  // the kept bytes that follow
  int64_t size;    // a size change: the size before it
  int32_t kind;
  uint32_t crc;  // of the head's fields before it and the kept bytes
};
const int32_t KeptBytesRecord = 1;
const int32_t SizeRecord = 2;
const int32_t HeadFieldBytes = int32_t(sizeof(RecordHead) - sizeof(uint32_t));

const int32_t CopyChunk = 65536;

uint32_t CrcOf(const void* bytes, int32_t count, uint32_t crcRegister = 0xFFFFFFFFu) {
  return Crc32Update(static_cast<const uint8_t*>(bytes), count, crcRegister);
}

// Reads exactly count bytes at `at`; false at a short read too.
bool ReadWhole(PatchFile& file, int64_t at, void* buffer, int32_t count) {
  uint8_t* to = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    int32_t got = 0;
    if (!file.Read(at, to, count, &got) || got == 0) return false;
    to += got;
    at += got;
    count -= got;
  }
  return true;
}

// Makes *block (of *capacity bytes, the first `used` of them kept) hold at
// least `needed` bytes, doubling.
void Grow(uint8_t** block, int32_t* capacity, int32_t used, int32_t needed) {
  if (needed <= *capacity) return;
  int32_t grown = *capacity ? *capacity : 4096;
  while (grown < needed) grown *= 2;
  uint8_t* larger = static_cast<uint8_t*>(AllocateOrDie(uint32_t(grown)));
  if (*block) {
    memcpy(larger, *block, size_t(used));
    ReleaseMemory(*block);
  }
  *block = larger;
  *capacity = grown;
}

// A growing array of record places, for reading the journal back newest first.
struct RecordList {
  uint8_t* bytes = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  ~RecordList() {
    if (bytes) ReleaseMemory(bytes);
  }
  int64_t Place(int32_t k) const { return reinterpret_cast<const int64_t*>(bytes)[k]; }
  void Add(int64_t place) {
    int32_t used = count * int32_t(sizeof place);
    Grow(&bytes, &capacity, used, used + int32_t(sizeof place));
    memcpy(bytes + used, &place, sizeof place);
    count++;
  }
};

// The complete records of journal between start and end, in the order they
// were written; the first damaged or cut record ends them. *low and *high
// widen to every size the records name.
void ListRecords(PatchFile& journal, int64_t start, int64_t end, uint8_t* buffer, RecordList& list, int64_t* low,
                 int64_t* high) {
  for (int64_t at = start; at + int64_t(sizeof(RecordHead)) <= end;) {
    RecordHead head;
    if (!ReadWhole(journal, at, &head, sizeof head)) return;
    int64_t body = at + int64_t(sizeof head);
    if ((head.kind != KeptBytesRecord && head.kind != SizeRecord) || head.length < 0 || head.length > end - body ||
        head.at < 0 || head.size < 0)
      return;
    uint32_t crc = CrcOf(&head, HeadFieldBytes);
    for (int64_t done = 0; done < head.length;) {
      int32_t step = int32_t(head.length - done < CopyChunk ? head.length - done : CopyChunk);
      if (!ReadWhole(journal, body + done, buffer, step)) return;
      crc = CrcOf(buffer, step, crc);
      done += step;
    }
    if (~crc != head.crc) return;
    if (head.kind == SizeRecord) {
      int64_t smaller = head.at < head.size ? head.at : head.size;
      int64_t larger = head.at < head.size ? head.size : head.at;
      if (smaller < *low) *low = smaller;
      if (larger > *high) *high = larger;
    }
    list.Add(at);
    at = body + head.length;
  }
}

// Undoes the listed records, newest first, and flushes target. Goes on
// past a failure, so that as much as can be is put back.
bool UndoRecords(PatchFile& target, PatchFile& journal, const RecordList& list, uint8_t* buffer, uint32_t* error) {
  bool whole = true;
  auto failed = [&](uint32_t code) {
    if (whole) *error = code ? code : DiskFullError;
    whole = false;
  };
  for (int32_t k = list.count - 1; k >= 0; k--) {
    RecordHead head;
    if (!ReadWhole(journal, list.Place(k), &head, sizeof head)) {
      failed(journal.Error());
      continue;
    }
    if (head.kind == SizeRecord) {
      if (!target.SetEnd(head.size)) failed(target.Error());
      continue;
    }
    int64_t body = list.Place(k) + int64_t(sizeof head);
    for (int64_t done = 0; done < head.length;) {
      int32_t step = int32_t(head.length - done < CopyChunk ? head.length - done : CopyChunk);
      if (!ReadWhole(journal, body + done, buffer, step)) {
        failed(journal.Error());
        break;
      }
      if (!target.Write(head.at + done, buffer, step)) failed(target.Error());
      done += step;
    }
  }
  if (!target.Flush()) failed(target.Error());
  return whole;
}

}  // namespace

JournaledFile::~JournaledFile() {
  if (pending_) ReleaseMemory(pending_);
  if (pendingBytes_) ReleaseMemory(pendingBytes_);
  if (copyBuffer_) ReleaseMemory(copyBuffer_);
}

bool JournaledFile::Fail(uint32_t error) {
  error_ = error ? error : DiskFullError;
  return false;
}

bool JournaledFile::Stopped() { return stop_ && *stop_ && !Fail(InterruptedError); }

bool JournaledFile::KnowSize() {
  if (size_ >= 0) return true;
  if (!target_.Size(&written_)) return Fail(target_.Error());
  size_ = written_;
  return true;
}

bool JournaledFile::Begin(const JournalHeader& header) {
  DiskHeader disk;
  memset(&disk, 0, sizeof disk);
  memcpy(disk.magic, JournalMagic, sizeof disk.magic);
  disk.header = header;
  disk.header.name[sizeof disk.header.name - 1] = 0;
  disk.crc = ~CrcOf(&disk, int32_t(offsetof(DiskHeader, crc)));
  if (!journal_.Write(0, &disk, sizeof disk)) return Fail(journal_.Error());
  length_ = sizeof disk;
  begun_ = true;
  return true;
}

// A journal write failed: what it appended is cut off again, so the journal
// ends with complete records, and the change it was for is not made.
bool JournaledFile::JournalFailed(int64_t mark) {
  Fail(journal_.Error());
  return CutJournal(mark);
}

bool JournaledFile::CutJournal(int64_t mark) {
  journal_.SetEnd(mark);
  length_ = mark;
  return false;
}

// Appends a record: for KeptBytesRecord the target's present bytes of
// [at, at + count), which lie inside what the written batches left; for
// SizeRecord the size `at` that a change sets and the size before it.
bool JournaledFile::Keep(int32_t kind, int64_t at, int64_t count, int64_t size) {
  int64_t mark = length_;
  RecordHead head = {at, count, size, kind, 0};
  uint32_t crc = CrcOf(&head, HeadFieldBytes);
  if (!copyBuffer_) copyBuffer_ = static_cast<uint8_t*>(AllocateOrDie(CopyChunk));
  int64_t body = mark + int64_t(sizeof head);
  for (int64_t done = 0; done < count;) {
    int32_t step = int32_t(count - done < CopyChunk ? count - done : CopyChunk);
    if (!ReadWhole(target_, at + done, copyBuffer_, step)) {
      Fail(target_.Error());
      return CutJournal(mark);
    }
    if (!journal_.Write(body + done, copyBuffer_, step)) return JournalFailed(mark);
    crc = CrcOf(copyBuffer_, step, crc);
    done += step;
  }
  head.crc = ~crc;
  if (!journal_.Write(mark, &head, sizeof head)) return JournalFailed(mark);
  length_ = body + count;
  return true;
}

void JournaledFile::ForgetPending() {
  pendingCount_ = 0;
  pendingLength_ = 0;
  size_ = written_;
}

// The gathered changes: their old bytes and the old size to the journal,
// the journal to the disk, then the changes to the target.
bool JournaledFile::WriteBatch() {
  if (pendingCount_ == 0) return true;
  if (!begun_) return Fail(journal_.Error());
  int64_t mark = length_;
  for (int32_t k = 0; k < pendingCount_; k++) {
    const Pending& change = pending_[k];
    int64_t end = change.at + change.count < written_ ? change.at + change.count : written_;
    if (change.at < end && !Keep(KeptBytesRecord, change.at, end - change.at, 0)) return CutJournal(mark);
  }
  if (size_ != written_ && !Keep(SizeRecord, size_, 0, written_)) return CutJournal(mark);
  if (!journal_.Flush()) return JournalFailed(mark);
  for (int32_t k = 0; k < pendingCount_; k++) {
    const Pending& change = pending_[k];
    if (!target_.Write(change.at, pendingBytes_ + change.from, change.count)) return Fail(target_.Error());
  }
  written_ = size_;
  ForgetPending();
  return true;
}

bool JournaledFile::Read(int64_t at, void* buffer, int32_t count, int32_t* got) {
  *got = 0;
  if (Stopped() || !KnowSize()) return false;
  if (at < 0) return Fail(PositionOutOfRangeError);
  if (at >= size_ || count <= 0) return true;
  int32_t n = int32_t(size_ - at < count ? size_ - at : count);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t fromTarget = at < written_ ? int32_t(written_ - at < n ? written_ - at : n) : 0;
  int32_t done = 0;
  while (done < fromTarget) {
    int32_t step = 0;
    if (!target_.Read(at + done, out + done, fromTarget - done, &step)) return Fail(target_.Error());
    if (step == 0) break;
    done += step;
  }
  memset(out + done, 0, size_t(n - done));
  for (int32_t k = 0; k < pendingCount_; k++) {
    const Pending& change = pending_[k];
    int64_t from = change.at > at ? change.at : at;
    int64_t to = change.at + change.count < at + n ? change.at + change.count : at + n;
    if (from < to) memcpy(out + (from - at), pendingBytes_ + change.from + (from - change.at), size_t(to - from));
  }
  *got = n;
  return true;
}

bool JournaledFile::Size(int64_t* size) {
  if (!KnowSize()) return false;
  *size = size_;
  return true;
}

bool JournaledFile::Write(int64_t at, const void* bytes, int32_t count) {
  if (Stopped() || !KnowSize()) return false;
  if (at < 0 || at > LargestFileSize - int64_t(count)) return Fail(PositionOutOfRangeError);
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    // A write larger than a batch is gathered a batch at a time.
    int32_t step = count < PendingBytesBound ? count : PendingBytesBound;
    if ((pendingCount_ == PendingWritesBound || pendingLength_ + step > PendingBytesBound) && !WriteBatch()) return false;
    if (!pending_) pending_ = static_cast<Pending*>(AllocateOrDie(PendingWritesBound * sizeof(Pending)));
    Grow(&pendingBytes_, &pendingCapacity_, pendingLength_, pendingLength_ + step);
    memcpy(pendingBytes_ + pendingLength_, from, size_t(step));
    // A write that goes on where the last one ended joins it: a run of
    // neighbouring writes costs one record and one write to the file.
    Pending* last = pendingCount_ ? &pending_[pendingCount_ - 1] : nullptr;
    if (last && last->at + last->count == at) last->count += step;
    else pending_[pendingCount_++] = {at, step, pendingLength_};
    pendingLength_ += step;
    if (at + step > size_) size_ = at + step;
    at += step;
    from += step;
    count -= step;
  }
  return true;
}

bool JournaledFile::SetEnd(int64_t size) {
  if (Stopped() || !KnowSize() || !WriteBatch()) return false;
  if (size < 0 || size > LargestFileSize) return Fail(PositionOutOfRangeError);
  if (size == written_) return true;
  int64_t mark = length_;
  if (size < written_ && !Keep(KeptBytesRecord, size, written_ - size, 0)) return false;
  if (!Keep(SizeRecord, size, 0, written_)) return CutJournal(mark);
  if (!journal_.Flush()) return JournalFailed(mark);
  if (!target_.SetEnd(size)) return Fail(target_.Error());
  written_ = size_ = size;
  return true;
}

bool JournaledFile::Commit() {
  if (!KnowSize() || !WriteBatch()) return false;
  return target_.Flush() || Fail(target_.Error());
}

bool JournaledFile::RollBack() {
  ForgetPending();
  size_ = -1;
  if (!begun_) return true;
  if (!copyBuffer_) copyBuffer_ = static_cast<uint8_t*>(AllocateOrDie(CopyChunk));
  RecordList list;
  int64_t low = 0, high = 0;
  ListRecords(journal_, int64_t(sizeof(DiskHeader)), length_, copyBuffer_, list, &low, &high);
  uint32_t error = 0;
  bool whole = UndoRecords(target_, journal_, list, copyBuffer_, &error);
  if (!whole) Fail(error);
  return whole;
}

JournalRecovery RecoverFromJournal(PatchFile& target, PatchFile& journal, uint32_t* error) {
  *error = 0;
  DiskHeader disk;
  int64_t journalSize = 0, targetSize = 0;
  if (!journal.Size(&journalSize) || !target.Size(&targetSize)) {
    *error = journal.Error() ? journal.Error() : target.Error();
    return JournalUnusable;
  }
  memset(&disk, 0, sizeof disk);
  int32_t headerBytes = int32_t(journalSize < int64_t(sizeof disk) ? journalSize : int64_t(sizeof disk));
  if (!ReadWhole(journal, 0, &disk, headerBytes)) {
    *error = journal.Error();
    return JournalUnusable;
  }
  if (headerBytes < int32_t(sizeof disk) || disk.crc != ~CrcOf(&disk, int32_t(offsetof(DiskHeader, crc)))) {
    // A header that never reached the disk whole: the first change waits
    // for the flushed header, so there is nothing to put back. Only a file
    // that starts as a journal does (or is empty) counts as one.
    int32_t magicBytes = headerBytes < 8 ? headerBytes : 8;
    static const char zeros[8] = {0};
    bool torn = memcmp(disk.magic, JournalMagic, size_t(magicBytes)) == 0 || memcmp(disk.magic, zeros, size_t(magicBytes)) == 0;
    return torn ? JournalPutBack : JournalNotMatching;
  }
  if (memcmp(disk.magic, JournalMagic, sizeof disk.magic) != 0 || disk.header.sizeBefore < 0) return JournalNotMatching;
  uint8_t* buffer = static_cast<uint8_t*>(AllocateOrDie(CopyChunk));
  RecordList list;
  int64_t low = disk.header.sizeBefore, high = disk.header.sizeBefore;
  ListRecords(journal, int64_t(sizeof disk), journalSize, buffer, list, &low, &high);
  JournalRecovery outcome = JournalNotMatching;
  // The run changed the size only to the sizes its records name, and a
  // write past the end stops somewhere between two of them: any other size
  // means the file was replaced since.
  if (targetSize >= low && targetSize <= high)
    outcome = UndoRecords(target, journal, list, buffer, error) ? JournalPutBack : JournalUnusable;
  ReleaseMemory(buffer);
  return outcome;
}
