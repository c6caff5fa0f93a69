// One read of a target for all its entries. The file is read once from its
// start; each entry is a stage fed by the stage before it, so that it sees
// the file exactly as the entries before it left it, and every rule of the
// entry-by-entry applier (ApplyTargetPatch) holds byte for byte: its blocks
// and their boundaries, its search starts, its writes past the end. The
// same read folds the CRC-32 and hands the bytes to a copy (the backup).
//
// The pass changes nothing in the file it reads. What the entries would
// change goes to an output file as writes and cuts, in an order that, made
// one after the other, leaves the output's file as the entries leave it.
// A target whose entries cut the file and then go on (or write far past its
// end) needs the file as cut for what follows: the pass stops after such an
// entry, and the caller makes the changes and runs a pass for the rest.
#pragma once
#include <stdint.h>

#include "engine/patch_engine.h"

struct TargetRecord;

// Where the bytes of the file go as the pass reads them: the backup.
class PassCopy {
 public:
  // Each run of bytes as read, in order from the file's start.
  virtual void Original(const uint8_t* bytes, int32_t count) = 0;

 protected:
  ~PassCopy() {}
};

struct PassResult {
  PatchOutcome outcome;  // the bytes the entries wrote and whether they cut; failed: a read or the output failed
  bool outputFailed;     // the failure was the output's; outcome.error is its code
  bool readWhole;        // the file was read to its end: crc holds
  uint32_t crc;          // the CRC-32 of the file as read
  int32_t next;          // the first entry not run: target.entryCount once all ran
  bool onlyDifferences;  // every change sent is of bytes that differ from the file's (no cut or far write went out as it stands)
};

struct PassRequest {
  int32_t first = 0;             // the first entry to run
  int64_t sizeAtOpen = 0;        // the size the searches take as the file's (the size before any entry)
  bool readWhole = false;        // read the file to its end whatever the entries need (checksum, backup)
  PassCopy* copy = nullptr;      // given: every byte read goes there too
  const volatile int* stop = nullptr;  // non-zero: the pass stops at its next read (InterruptedError)
};

// Runs target's entries from request.first over file, with every change
// going to output. Reports the read as ChecksumBlock(done, total) and each
// entry's writes and cuts through the progress sink.
PassResult RunPatchPass(PatchFile& file, const TargetRecord& target, const PassRequest& request, PatchFile& output,
                        ProgressSink& progress);
