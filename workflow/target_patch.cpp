#include "workflow/target_patch.h"

#include <string.h>

#include "engine/journal.h"
#include "package/package_model.h"
#include "platform/process.h"
#include "workflow/fixed_texts.h"

const char JournalSuffix[] = ".journal";
const char PartialBackupSuffix[] = ".bak.partial";

namespace {

// path + suffix, on the heap: the tool's paths have no length limit.
char* NameWithSuffix(const char* path, const char* suffix) {
  size_t pathLength = strlen(path), suffixLength = strlen(suffix);
  char* name = static_cast<char*>(AllocateOrDie(uint32_t(pathLength + suffixLength + 1)));
  memcpy(name, path, pathLength);
  memcpy(name + pathLength, suffix, suffixLength + 1);
  return name;
}

// The backup: a copy of the open target, whole under path + ".bak" or not
// there at all. It is written and flushed under a name of its own and
// renamed only then, never over a backup that is there already.
BackupStatus MakeBackup(PatchFile& target, FileHandle handle, const char* path, uint32_t* error) {
  char* name = NameWithSuffix(path, BackupSuffix);
  char* partial = NameWithSuffix(path, PartialBackupSuffix);
  BackupStatus status = BackupExists;
  FileHandle existing = OpenFileForReading(name);
  if (existing) {
    CloseFile(existing);
  } else {
    RemoveFile(partial);  // left by a run that died; the target's hold makes this run the only one
    status = CopyToNewFile(target, handle, partial, error);
    if (status == BackupMade && !MoveFileToNewName(partial, name)) {
      *error = LastFileError();
      status = *error == FileExistsError ? BackupExists : BackupFailed;
      RemoveFile(partial);
    }
  }
  ReleaseMemory(partial);
  ReleaseMemory(name);
  return status;
}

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

// The apply through the new journal beside the target. The journal goes
// once the target holds every change, or once every change is put back; a
// journal that could not put everything back stays, for the next run.
// Returns whether the journal may go.
bool ApplyJournaled(const char* path, PatchFile& file, PatchFile& journalFile, int64_t size, const TargetRecord& target,
                    const TargetRunOptions& options, TargetRunProgress& progress, EngineBuffers& buffers,
                    TargetRunResult& result) {
  JournaledFile journal(file, journalFile, options.stop);
  bool crcKnown = !options.checksOff && target.checkCrc != 0;
  if (!journal.Begin(HeaderFor(path, size, result.foundCrc, crcKnown))) {
    result.status = JournalFailed;
    result.error = journal.Error();
    return true;
  }
  progress.PatchStarted();
  result.outcome = ApplyTargetPatch(journal, target, progress, buffers);
  if (!result.outcome.failed && !journal.Commit()) {
    result.outcome.failed = true;
    result.outcome.error = journal.Error();
  }
  if (result.outcome.failed) result.restored = journal.RollBack();
  progress.PatchFinished();
  result.status = result.outcome.failed ? PatchFailed : Patched;
  result.error = result.outcome.error;
  return !result.outcome.failed || result.restored;
}

TargetRunResult RunWithBuffers(const char* path, const TargetRecord& target, const TargetRunOptions& options,
                               TargetRunProgress& progress, EngineBuffers& buffers);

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
  EngineBuffers* buffers = NewEngineBuffers();
  TargetRunResult result = RunWithBuffers(path, target, options, progress, *buffers);
  FreeEngineBuffers(buffers);
  return result;
}

namespace {

TargetRunResult RunWithBuffers(const char* path, const TargetRecord& target, const TargetRunOptions& options,
                               TargetRunProgress& progress, EngineBuffers& buffers) {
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
  int64_t size = 0;
  if (!file.Size(&size) || size > LargestFileSize) {
    result.error = size > LargestFileSize ? FileTooLargeError : file.Error();
    CloseFile(handle);
    return result;
  }
  result.foundSize = uint32_t(size);

  if (!options.checksOff && target.checkSize != 0 && result.foundSize != uint32_t(target.expectedSize)) {
    result.status = SizeMismatch;
    result.heldOpen = handle;
    return result;
  }

  if (!options.checksOff && target.checkCrc != 0) {
    progress.ChecksumStarted();
    bool read = FileCrc32(file, progress, buffers, &result.foundCrc);
    progress.ChecksumFinished();
    if (!read || result.foundCrc != target.expectedCrc) {
      result.status = read ? CrcMismatch : ChecksumFailed;
      result.error = read ? 0 : file.Error();
      CloseFile(handle);
      return result;
    }
  }

  if (options.preview && !options.simulation) {
    PatchOutcome preview = ApplyTargetPatch(options.preview->Over(file), target, progress, buffers);
    options.preview->Settle();
    if (!preview.failed && (options.preview->Refuses() || !options.preview->WouldChange())) {
      result.status = options.preview->Refuses() ? PreviewRefused : NothingToPatch;
      CloseFile(handle);
      return result;
    }
  }

  if (options.simulation) {
    progress.PatchStarted();
    result.outcome = ApplyTargetPatch(options.simulation->Over(file), target, progress, buffers);
    options.simulation->Settle();
    progress.PatchFinished();
    result.status = result.outcome.failed ? PatchFailed : Patched;
    result.error = result.outcome.error;
    CloseFile(handle);
    return result;
  }

  // The journal before the backup: a target that cannot have one is not
  // touched, and gets no backup either.
  char* journalPath = NameWithSuffix(journalBeside, JournalSuffix);
  FileHandle journalHandle = CreateNewFileForUpdate(journalPath);
  if (!journalHandle) {
    result.status = JournalFailed;
    result.error = LastFileError();
  } else {
    if (options.backupWanted) result.backup = MakeBackup(file, handle, path, &result.backupError);
    bool journalGoes = true;
    if (options.requireBackup && result.backup != BackupMade) {
      result.status = BackupMissing;
    } else {
      SystemFile journalFile(journalHandle);
      journalGoes = ApplyJournaled(journalBeside, file, journalFile, size, target, options, progress, buffers, result);
    }
    CloseFile(journalHandle);
    if (journalGoes) RemoveFile(journalPath);
  }
  ReleaseMemory(journalPath);
  CloseFile(handle);
  return result;
}

}  // namespace

void FinishTargetRun(TargetRunResult& result) {
  if (result.heldOpen) CloseFile(result.heldOpen);
  result.heldOpen = nullptr;
}
