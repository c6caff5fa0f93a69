// A patch that can always be put back, even after the process dies or the
// power fails half way. Before any change reaches the target, the journal
// keeps on disk what the change destroys: the old bytes of the region a
// write covers, the old size before a write lengthens the file, and the cut
// tail and old size of a truncation. The order of the disk writes is what
// makes this hold:
//
//   1. the changes are gathered in memory (reads see them), up to a bound;
//   2. the old bytes they cover are appended to the journal, and the journal
//      is flushed to the disk;
//   3. only then do the changes go to the target; 1-3 repeat for the next
//      batch;
//   4. Commit flushes the target; after that the caller removes the journal.
//
// A run that stops anywhere (a crash, a kill, a full disk, a lost power)
// leaves either no journal and a whole patched target, or a journal whose
// complete records put back every byte the target may have been given: a
// record that did not reach the disk whole belongs to a batch whose changes
// were never written. Every record carries a CRC-32, so a torn tail is told
// from a complete record. RecoverFromJournal puts such a target back.
//
// The journal file is the caller's: made new beside the target (so that it
// draws on the same disk), removed by the caller after Commit or a whole
// RollBack, and kept after a RollBack that failed, for the next run.
#pragma once
#include <stdint.h>

#include "engine/patch_file.h"

// What the journal's header says of its target.
struct JournalHeader {
  int64_t sizeBefore;  // the target's size when the run began
  uint32_t crcBefore;  // its CRC-32 then, when crcKnown
  uint32_t crcKnown;
  char name[256];      // the target's name, NUL-terminated (cut to fit)
};

// Changes gathered before a batch goes to the journal and the target.
const int32_t PendingBytesBound = 4 << 20;
const int32_t PendingWritesBound = 4096;

// The error a run stopped from outside (Ctrl+C, a termination request) fails with.
const uint32_t InterruptedError = 1223;  // ERROR_CANCELLED

class JournaledFile : public PatchFile {
 public:
  // journal: a new, empty file. stop, when given, is polled before each
  // change and read: once it is non-zero, they fail with InterruptedError.
  JournaledFile(PatchFile& target, PatchFile& journal, const volatile int* stop = nullptr)
      : target_(target), journal_(journal), stop_(stop) {}
  ~JournaledFile();
  JournaledFile(const JournaledFile&) = delete;
  JournaledFile& operator=(const JournaledFile&) = delete;

  // Writes the header. False when the journal cannot be written: nothing
  // may then be changed (every change would fail).
  bool Begin(const JournalHeader& header);

  bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) override;
  bool Write(int64_t at, const void* bytes, int32_t count) override;
  bool SetEnd(int64_t size) override;
  bool Size(int64_t* size) override;
  bool Flush() override { return Commit(); }
  uint32_t Error() override { return error_; }

  // Sends the last changes through the journal to the target and flushes
  // the target. After it returns true the journal may be removed.
  bool Commit();
  // Forgets the changes not yet written and puts back every change the
  // target was given, newest first, then flushes the target. False when
  // some of it could not be put back (Error() tells why); the journal then
  // still holds all it held, for RecoverFromJournal.
  bool RollBack();
  // Journal bytes written so far, the header included.
  int64_t JournalLength() const { return length_; }

 private:
  struct Pending {
    int64_t at;
    int32_t count;
    int32_t from;  // where its bytes start in pendingBytes_
  };
  bool KnowSize();
  bool Stopped();
  bool Fail(uint32_t error);
  bool JournalFailed(int64_t mark);
  bool CutJournal(int64_t mark);
  bool Keep(int32_t kind, int64_t at, int64_t count, int64_t size);
  bool WriteBatch();
  void ForgetPending();

  PatchFile& target_;
  PatchFile& journal_;
  const volatile int* stop_;
  bool begun_ = false;
  int64_t length_ = 0;     // journal bytes written
  int64_t written_ = -1;   // the target's size as the written batches left it
  int64_t size_ = -1;      // its size with the pending changes
  Pending* pending_ = nullptr;
  int32_t pendingCount_ = 0;
  uint8_t* pendingBytes_ = nullptr;
  int32_t pendingLength_ = 0;
  int32_t pendingCapacity_ = 0;
  uint8_t* copyBuffer_ = nullptr;
  uint32_t error_ = 0;
};

enum JournalRecovery : uint8_t {
  JournalPutBack,      // the target is as it was before the interrupted run
  JournalNotMatching,  // the journal is not one of this file's: nothing was written
  JournalUnusable,     // the journal or the target could not be read or written: *error
  JournalAbsent,       // (for callers that look for one) there is no journal
};

// Puts target back as the journal's complete records say it was before the
// run that wrote them, and flushes it. A journal whose header is damaged, or
// that could not have left the target at its present size, is not this
// target's: nothing is written then. The journal is only read.
JournalRecovery RecoverFromJournal(PatchFile& target, PatchFile& journal, uint32_t* error);
