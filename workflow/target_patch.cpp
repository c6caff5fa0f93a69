#include "workflow/target_patch.h"

#include <string.h>

#include "engine/journal.h"
#include "engine/patch_pass.h"
#include "package/package_model.h"
#include "platform/process.h"
#include "workflow/fixed_texts.h"
#include "workflow/held_changes.h"

const char JournalSuffix[] = ".journal";
const char PartialBackupSuffix[] = ".bak.partial";
const char HeldChangesSuffix[] = ".journal.scratch";

namespace {

// path + suffix, on the heap: the tool's paths have no length limit.
char* NameWithSuffix(const char* path, const char* suffix) {
  size_t pathLength = strlen(path), suffixLength = strlen(suffix);
  char* name = static_cast<char*>(AllocateOrDie(uint32_t(pathLength + suffixLength + 1)));
  memcpy(name, path, pathLength);
  memcpy(name + pathLength, suffix, suffixLength + 1);
  return name;
}

// The backup, made from the pass's read of the target: written under a
// name of its own, and renamed only once the checks have passed, never over
// a backup that is there already. Until then, and if they fail, it is
// removed with this.
class BackupCopy : public PassCopy {
 public:
  explicit BackupCopy(const char* path)
      : name_(NameWithSuffix(path, BackupSuffix)), partial_(NameWithSuffix(path, PartialBackupSuffix)) {}
  ~BackupCopy() {
    Discard();
    ReleaseMemory(partial_);
    ReleaseMemory(name_);
  }
  BackupCopy(const BackupCopy&) = delete;
  BackupCopy& operator=(const BackupCopy&) = delete;

  // Begins the copy, unless a backup is there already.
  void Start(FileHandle original) {
    FileHandle existing = OpenFileForReading(name_);
    if (existing) {
      CloseFile(existing);
      status_ = BackupExists;
      return;
    }
    RemoveFile(partial_);  // left by a run that died; the target's hold makes this run the only one
    copy_ = CreateNewFile(partial_);
    if (!copy_) NoCopy(LastFileError());
    // The original's permissions before any of its bytes: a private file's
    // copy is no less private while it is made. (Finish sets the times.)
    else CopyFileTimes(original, copy_);
  }
  bool Copying() const { return copy_ != nullptr; }
  void Original(const uint8_t* bytes, int32_t count) override {
    if (!copy_ || status_ == BackupFailed) return;
    SystemFile out(copy_);
    if (!out.Write(written_, bytes, count)) NoCopy(out.Error() ? out.Error() : DiskFullError);
    written_ += count;
  }
  // The checks passed: the copy is flushed, takes the original's times and
  // becomes the backup.
  BackupStatus Finish(FileHandle original, uint32_t* error) {
    if (copy_ && status_ != BackupFailed) {
      CopyFileTimes(original, copy_);
      SystemFile out(copy_);
      if (!out.Flush()) NoCopy(out.Error());
    }
    if (copy_ && status_ != BackupFailed) {
      FileHandle copy = copy_;
      copy_ = nullptr;
      if (!CloseFile(copy)) NoCopy(LastFileError());
      else if (!MoveFileToNewName(partial_, name_)) NoCopy(LastFileError());
      else status_ = BackupMade;
      if (status_ != BackupMade) RemoveFile(partial_);
    }
    Discard();
    *error = error_;
    return status_;
  }

 private:
  void NoCopy(uint32_t error) {
    error_ = error;
    status_ = error == FileExistsError ? BackupExists : BackupFailed;
  }
  // A copy not finished goes: half a file is no copy.
  void Discard() {
    if (!copy_) return;
    CloseFile(copy_);
    copy_ = nullptr;
    RemoveFile(partial_);
  }
  char* name_;
  char* partial_;
  FileHandle copy_ = nullptr;
  int64_t written_ = 0;
  BackupStatus status_ = BackupNotWanted;
  uint32_t error_ = 0;
};

// What the journal's header says of the target: its name, size and CRC-32.
JournalHeader HeaderFor(const char* path, int64_t size, uint32_t crc, bool crcKnown) {
  JournalHeader header;
  memset(&header, 0, sizeof header);
  header.sizeBefore = size;
  header.crcBefore = crc;
  header.crcKnown = crcKnown;
  const char* name = path;
  for (const char* at = path; *at; at++)
    if (*at == '/' || *at == '\\') name = at + 1;
  size_t length = strlen(name);
  memcpy(header.name, name, length < sizeof header.name ? length : sizeof header.name - 1);
  return header;
}

// The passes after the first, each over the file as the one before left
// it (a target that cuts the file and then goes on). False when one failed:
// outcome says why.
bool RunLaterPasses(PatchFile& file, const TargetRecord& target, int32_t next, int64_t size,
                    const volatile int* stop, ProgressSink& progress, PatchOutcome& outcome) {
  while (next < target.entryCount) {
    PassRequest request;
    request.first = next;
    request.sizeAtOpen = size;
    request.stop = stop;
    PassResult pass = RunPatchPass(file, target, request, file, progress);
    outcome.bytesWritten += pass.outcome.bytesWritten;
    outcome.truncated = outcome.truncated || pass.outcome.truncated;
    if (pass.outcome.failed) {
      outcome.failed = true;
      outcome.error = pass.outcome.error;
      return false;
    }
    if (pass.next <= next) break;
    next = pass.next;
  }
  return true;
}

// The apply through the new journal beside the target: the held changes,
// then the passes that need the file as they left it. The journal goes
// once the target holds every change, or once every change is put back; a
// journal that could not put everything back stays, for the next run.
// Returns whether the journal may go.
bool ApplyJournaled(const char* path, PatchFile& file, PatchFile& journalFile, int64_t size, const TargetRecord& target,
                    HeldChanges& held, int32_t next, const TargetRunOptions& options, TargetRunProgress& progress,
                    bool& patchPhase, TargetRunResult& result) {
  JournaledFile journal(file, journalFile, options.stop);
  bool crcKnown = !options.checksOff && target.checkCrc != 0;
  if (!journal.Begin(HeaderFor(path, size, result.foundCrc, crcKnown))) {
    result.status = JournalFailed;
    result.error = journal.Error();
    return true;
  }
  if (!patchPhase) progress.PatchStarted();
  patchPhase = true;
  PatchOutcome& outcome = result.outcome;
  if (!held.Replay(journal, progress)) {
    outcome.failed = true;
    outcome.error = held.Error();
  } else if (RunLaterPasses(journal, target, next, size, options.stop, progress, outcome) && !journal.Commit()) {
    outcome.failed = true;
    outcome.error = journal.Error();
  }
  if (outcome.failed) result.restored = journal.RollBack();
  result.status = outcome.failed ? PatchFailed : Patched;
  result.error = outcome.error;
  return !outcome.failed || result.restored;
}

TargetRunResult RunOnFile(const char* path, FileHandle handle, const TargetRecord& target,
                          const TargetRunOptions& options, TargetRunProgress& progress);

}  // namespace

JournalRecovery RecoverTarget(const char* path, PatchFile& file, uint32_t* error) {
  *error = 0;
  char* journalPath = NameWithSuffix(path, JournalSuffix);
  JournalRecovery outcome = JournalAbsent;
  FileHandle journalHandle = OpenTargetFile(journalPath);
  if (!journalHandle) {
    *error = LastFileError();
    if (*error != 2) outcome = JournalUnusable;  // there, but not a file that can be read and written
  } else {
    SystemFile journal(journalHandle);
    outcome = RecoverFromJournal(file, journal, error);
    CloseFile(journalHandle);
    if (outcome == JournalPutBack && !RemoveFile(journalPath)) {
      // Put back, but the journal stays: a later run would put back again
      // what this run patched. Say so instead of patching.
      *error = LastFileError();
      outcome = JournalUnusable;
    }
  }
  ReleaseMemory(journalPath);
  return outcome;
}

BackupStatus CopyToNewFile(PatchFile& source, FileHandle original, const char* path, uint32_t* error) {
  FileHandle copy = CreateNewFile(path);
  if (!copy) {
    *error = LastFileError();
    return *error == FileExistsError ? BackupExists : BackupFailed;
  }
  SystemFile out(copy);
  bool ok = CopyFileContents(source, out, error);
  if (ok && original) CopyFileTimes(original, copy);
  if (ok && !out.Flush()) {
    *error = out.Error();
    ok = false;
  }
  if (!CloseFile(copy) && ok) {
    *error = LastFileError();
    ok = false;
  }
  if (ok) return BackupMade;
  RemoveFile(path);  // half a file is no copy
  return BackupFailed;
}

TargetRunResult RunTargetPatch(const char* path, const TargetRecord& target, const TargetRunOptions& options,
                               TargetRunProgress& progress) {
  TargetRunResult result;
  memset(&result, 0, sizeof result);
  result.status = OpenFailed;
  FileHandle handle = OpenTargetFile(path);
  if (!handle) {
    result.error = LastFileError();
    return result;
  }
  SystemFile file(handle);
  const char* journalBeside = options.journalBeside ? options.journalBeside : path;
  switch (RecoverTarget(journalBeside, file, &result.error)) {
    case JournalPutBack: result.recovered = true; break;
    case JournalAbsent: result.error = 0; break;
    case JournalNotMatching: result.status = JournalForeign; break;
    default: result.status = JournalFailed; break;
  }
  if (result.status != OpenFailed) {
    CloseFile(handle);
    return result;
  }
  // A scratch file is only ever this program's, and only while a run lives.
  char* scratchPath = NameWithSuffix(journalBeside, HeldChangesSuffix);
  RemoveFile(scratchPath);
  ReleaseMemory(scratchPath);
  bool recovered = result.recovered;
  result = RunOnFile(path, handle, target, options, progress);
  result.recovered = recovered;
  if (result.heldOpen != handle) CloseFile(handle);
  return result;
}

namespace {

// The run on the open target: one pass reads it, checks it, copies it and
// finds what the entries change; only then is anything written.
TargetRunResult RunOnFile(const char* path, FileHandle handle, const TargetRecord& target,
                          const TargetRunOptions& options, TargetRunProgress& progress) {
  TargetRunResult result;
  memset(&result, 0, sizeof result);
  result.status = OpenFailed;
  SystemFile file(handle);
  int64_t size = 0;
  if (!file.Size(&size) || size > LargestFileSize) {
    result.error = size > LargestFileSize ? FileTooLargeError : file.Error();
    return result;
  }
  result.foundSize = uint32_t(size);
  bool sizeFails = !options.checksOff && target.checkSize != 0 && result.foundSize != uint32_t(target.expectedSize);
  SimulationLayer* layer = options.simulation ? options.simulation : options.preview;
  // A size that differs stops the run before any read, unless a layer
  // would learn from the entries what the file holds (patched already?).
  if (sizeFails && !layer) {
    result.status = SizeMismatch;
    result.heldOpen = handle;
    return result;
  }
  bool crcChecked = !options.checksOff && target.checkCrc != 0;
  bool writes = !options.simulation && !sizeFails;
  const char* journalBeside = options.journalBeside ? options.journalBeside : path;
  HeldChanges held(NameWithSuffix(journalBeside, HeldChangesSuffix));
  BackupCopy backup(path);
  if (writes && options.backupWanted) backup.Start(handle);

  PassRequest request;
  request.sizeAtOpen = size;
  request.readWhole = crcChecked || backup.Copying();
  request.copy = backup.Copying() ? &backup : nullptr;
  request.stop = options.stop;
  // The layer is laid first: what it learns of each entry comes with the pass.
  PatchFile* over = layer ? &layer->Over(file) : nullptr;
  PatchFile& output = options.simulation ? *over : static_cast<PatchFile&>(held);
  // Without a checksum to tell, the read is the patch's first phase.
  bool patchPhase = !crcChecked;
  if (crcChecked) progress.ChecksumStarted();
  else progress.PatchStarted();
  PassResult pass = RunPatchPass(options.simulation ? output : file, target, request, output, progress);
  if (crcChecked) progress.ChecksumFinished();
  result.foundCrc = pass.crc;
  result.outcome = pass.outcome;
  bool crcFails = crcChecked && pass.readWhole && result.foundCrc != target.expectedCrc;

  if (!pass.outcome.failed && layer) {
    if (!options.simulation && pass.onlyDifferences && pass.next == target.entryCount) {
      // Every change held differs from the file: whether there are any is
      // all a preview needs, and laying them on it costs memory for each.
      layer->Found(!held.Empty());
    } else {
      // The layer takes the changes (a dry run's went there already) and
      // what the entries after a cut do to the file as cut.
      ProgressSink quiet;
      bool made = options.simulation || held.Replay(*over, quiet);
      if (!made) {
        result.outcome.failed = true;
        result.outcome.error = held.Error();
      } else {
        RunLaterPasses(*over, target, pass.next, size, options.stop, progress, result.outcome);
      }
      layer->Settle();
    }
  }
  if (pass.outcome.failed) {
    result.error = pass.outcome.error;
    if (pass.outputFailed) result.status = JournalFailed;
    else if (crcChecked && !pass.readWhole && pass.outcome.error != InterruptedError) result.status = ChecksumFailed;
    else {
      result.status = PatchFailed;
      result.restored = true;  // nothing was written
    }
  } else if (sizeFails) {
    result.status = SizeMismatch;
    result.heldOpen = handle;
  } else if (crcFails) {
    result.status = CrcMismatch;
  } else if (options.simulation) {
    result.status = result.outcome.failed ? PatchFailed : Patched;
    result.error = result.outcome.error;
  } else if (result.outcome.failed) {
    // The preview could not be laid: nothing was written.
    result.status = PatchFailed;
    result.error = result.outcome.error;
    result.restored = true;
  } else if (options.preview && (options.preview->Refuses() || !options.preview->WouldChange())) {
    result.status = options.preview->Refuses() ? PreviewRefused : NothingToPatch;
  } else {
    // The journal before the backup: a target that cannot have one is not
    // touched, and gets no backup either.
    char* journalPath = NameWithSuffix(journalBeside, JournalSuffix);
    FileHandle journalHandle = CreateNewFileForUpdate(journalPath);
    if (!journalHandle) {
      result.status = JournalFailed;
      result.error = LastFileError();
    } else {
      if (options.backupWanted) {
        result.backup = backup.Finish(handle, &result.backupError);
      }
      bool journalGoes = true;
      result.outcome = pass.outcome;
      if (options.requireBackup && result.backup != BackupMade) {
        result.status = BackupMissing;
      } else {
        SystemFile journalFile(journalHandle);
        journalGoes = ApplyJournaled(journalBeside, file, journalFile, size, target, held, pass.next, options, progress,
                                     patchPhase, result);
      }
      CloseFile(journalHandle);
      if (journalGoes) RemoveFile(journalPath);
    }
    ReleaseMemory(journalPath);
  }
  if (patchPhase) progress.PatchFinished();
  return result;
}

}  // namespace

void FinishTargetRun(TargetRunResult& result) {
  if (result.heldOpen) CloseFile(result.heldOpen);
  result.heldOpen = nullptr;
}
