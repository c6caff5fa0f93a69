// Patching one target file, as every front end does it: the open test, the
// size and checksum checks, the backup and the apply, on one open of the
// file that lets other programs read it but not write it, and one read of
// it (engine/patch_pass.h). One result comes back; the dialog turns it into
// a message box, the tool into a line and an exit code.
#pragma once
#include <stdint.h>

#include "engine/journal.h"
#include "engine/patch_engine.h"
#include "platform/file_io.h"

struct TargetRecord;

enum TargetRunStatus : uint8_t {
  NoFileChosen,    // the dialog's path test failed; the run itself never gives this
  OpenFailed,      // error: missing (2), no access (5), in use (32), not a regular file, too large (223), ...
  SizeMismatch,    // foundSize differs from the expected size
  CrcMismatch,     // foundCrc differs from the expected CRC-32
  ChecksumFailed,  // a read failed during the checksum: error
  Patched,         // outcome: every entry applied
  PatchFailed,     // a write, cut or read failed: outcome and error; see restored
  NothingToPatch,  // a preview found that the entries would change no byte: nothing written
  BackupMissing,   // a backup was required and could not be made: nothing written
  JournalFailed,   // the journal beside the target could not be made, written or read: error; nothing written
  JournalForeign,  // a journal beside the target is not this file's: it was left alone, nothing written
  PreviewRefused,  // the preview saw what the front end will not apply (an entry that found nothing): nothing written
  TargetRunStatusCount
};

// How each front end shows a status: one row per status, in the order of
// TargetRunStatus. The columns: the status; the dialog's error box (the
// text after the path; nullptr where the dialog shows no such box: the
// report, the fatal error box, or a status the dialog never meets) and
// whether it starts with the path; the tool's message (a Message of
// tool/messages.h) and its exit code. A front end expands the rows with a
// macro that takes its own columns, so the runtime never sees the tool's.
// A patch that failed (and was put back) shows the open test's box: the
// file could not be written as a whole.
#define TARGET_RUN_STATUS_ROWS(ROW)                                                       \
  ROW(NoFileChosen, NoFileChosenMessage, false, NoFileNamed, ExitBadInput)                \
  ROW(OpenFailed, OpenFailedComplaint, true, CannotOpenForPatching, ExitCheckFailed)      \
  ROW(SizeMismatch, SizeMismatchComplaint, true, SizeMismatch, ExitCheckFailed)           \
  ROW(CrcMismatch, CrcMismatchComplaint, true, CrcMismatch, ExitCheckFailed)              \
  ROW(ChecksumFailed, nullptr, false, CannotReadBecause, ExitCheckFailed)                 \
  ROW(Patched, nullptr, true, Patched, ExitDone)                                          \
  ROW(PatchFailed, OpenFailedComplaint, true, PatchFailedPutBack, ExitCheckFailed)        \
  ROW(NothingToPatch, nullptr, true, NothingToPatch, ExitCheckFailed)                     \
  ROW(BackupMissing, nullptr, true, BackupRequiredNotMade, ExitCheckFailed)               \
  ROW(JournalFailed, OpenFailedComplaint, true, JournalFailed, ExitCheckFailed)           \
  ROW(JournalForeign, OpenFailedComplaint, true, JournalForeign, ExitCheckFailed)           \
  ROW(PreviewRefused, nullptr, true, PatternsMissing, ExitCheckFailed)

namespace status_rows {
#define QB_STATUS_OF_ROW(status, box, startsWithPath, message, exitCode) status,
constexpr TargetRunStatus order[] = {TARGET_RUN_STATUS_ROWS(QB_STATUS_OF_ROW)};
#undef QB_STATUS_OF_ROW
constexpr bool InOrder() {
  for (int k = 0; k < TargetRunStatusCount; k++)
    if (order[k] != k) return false;
  return sizeof order / sizeof order[0] == TargetRunStatusCount;
}
static_assert(InOrder(), "a row for every status, in the order of TargetRunStatus");
}  // namespace status_rows

enum BackupStatus : uint8_t {
  BackupNotWanted,
  BackupMade,
  BackupExists,   // a file of the backup's name is there already; it was left alone
  BackupFailed,   // backupError tells why (no room, no access, ...); nothing of it was left
};

struct TargetRunResult {
  TargetRunStatus status;
  uint32_t error;     // the system's code for OpenFailed, ChecksumFailed and PatchFailed
  uint32_t foundSize; // the file's size (low 32 bits), once it was opened
  uint32_t foundCrc;  // once the checksum ran
  BackupStatus backup;
  uint32_t backupError;
  PatchOutcome outcome;  // Patched and PatchFailed; with a layer, also what the entries did when a check failed
  bool restored;         // PatchFailed: every byte and the size were put back
  bool recovered;        // an interrupted run's journal put the file back before this run
  FileHandle heldOpen;   // SizeMismatch: the file stays open until FinishTargetRun
};

// Phases of a run besides the engine's own progress.
class TargetRunProgress : public ProgressSink {
 public:
  virtual void ChecksumStarted() {}
  virtual void ChecksumFinished() {}
  virtual void PatchStarted() {}
  virtual void PatchFinished() {}
};

// A dry run's layer: the entries are applied to the file it lays over the
// target (an overlay that keeps every change in memory), never to the target.
class SimulationLayer {
 public:
  virtual PatchFile& Over(PatchFile& target) = 0;
  // Called after the entries ran on the layer, while the target is still
  // open: the layer takes stock of what it would change.
  virtual void Settle() = 0;
  // For a preview, in place of the changes laid on the layer and Settle:
  // the pass found them all, each of bytes that differ, and there are some
  // or none. (What it learnt of each entry came with the pass.)
  virtual void Found(bool changes) = 0;
  // After Settle or Found: whether any byte or the size would differ.
  virtual bool WouldChange() const = 0;
  // After Settle, for a preview: whether what the entries did must stop the
  // run before anything is written (PreviewRefused).
  virtual bool Refuses() { return false; }

 protected:
  ~SimulationLayer() {}
};

struct TargetRunOptions {
  bool backupWanted = false;
  bool checksOff = false;               // skip the size and checksum checks
  SimulationLayer* simulation = nullptr;  // set: nothing written anywhere, no backup
  // Set: the changes the pass finds are laid on this layer first, and a
  // package that would change no byte is not applied (NothingToPatch), nor
  // one the layer refuses (PreviewRefused). The layer is settled even when
  // a check fails, so that the front end can tell a file patched already.
  SimulationLayer* preview = nullptr;
  bool requireBackup = false;  // no backup made: nothing written (BackupMissing)
  // Set and non-zero: the run stops at its next read or change, removes
  // what it made and puts the file back (PatchFailed with InterruptedError).
  const volatile int* stop = nullptr;
  // Set: the journal goes beside this path instead of path: the file a link
  // at path names, so that a run that names the file itself finds it.
  const char* journalBeside = nullptr;
};

// Runs the checks, the backup and the apply for target on the file at path.
// First, a journal that an interrupted run left beside the target (path +
// JournalSuffix) puts the file back as it was before that run. Then one
// read of the file checks it, copies it for the backup and finds every
// change, held until the checks pass; nothing is written before. The
// changes go through a new journal beside the target: a failed write, cut
// or read stops them and every change is put back; a run that dies is put
// back by the next one.
TargetRunResult RunTargetPatch(const char* path, const TargetRecord& target, const TargetRunOptions& options,
                               TargetRunProgress& progress);

// Copies source whole to a new file at path, never over an existing one
// (BackupExists), with the times (and permissions) of the open file
// original when it is given, and flushes it to the disk; a copy that fails
// part way is removed (BackupFailed, with the system's code in *error).
BackupStatus CopyToNewFile(PatchFile& source, FileHandle original, const char* path, uint32_t* error);

// Puts the file at path, held open by the caller as file, back from the
// journal an interrupted run left beside it, and removes the journal.
// JournalAbsent when there is none; JournalUnusable with *error when the
// journal cannot be opened (a folder of its name, say) or used.
JournalRecovery RecoverTarget(const char* path, PatchFile& file, uint32_t* error);

// Closes what the run still holds open (the file after a size mismatch, kept
// open so that the front end can complain first).
void FinishTargetRun(TargetRunResult& result);

extern const char JournalSuffix[];        // ".journal"
extern const char PartialBackupSuffix[];  // ".bak.partial": a backup until it is whole
extern const char HeldChangesSuffix[];    // ".journal.scratch": changes found, until the checks pass
