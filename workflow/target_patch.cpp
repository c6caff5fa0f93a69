#include "workflow/target_patch.h"

#include <string.h>

#include "engine/journal.h"
#include "package/package_model.h"
#include "platform/process.h"
#include "workflow/fixed_texts.h"

const char JournalSuffix[] = ".journal";

namespace {


// path + suffix, on the heap: the tool's paths have no length limit.
char* NameWithSuffix(const char* path, const char* suffix) {
  size_t pathLength = strlen(path), suffixLength = strlen(suffix);
  char* name = static_cast<char*>(AllocateOrDie(uint32_t(pathLength + suffixLength + 1)));
  memcpy(name, path, pathLength);
  memcpy(name + pathLength, suffix, suffixLength + 1);
  return name;
}

// The journal's scratch file beside the target, made on first need.
class ScratchBesideTarget : public JournalSpill {
 public:
  explicit ScratchBesideTarget(const char* path) : path_(path) {}
  ~ScratchBesideTarget() {
    if (handle_) CloseFile(handle_);
  }
  PatchFile* OpenSpill() override {
    char* name = NameWithSuffix(path_, JournalSuffix);
    handle_ = CreateScratchFile(name);
    ReleaseMemory(name);
    if (!handle_) {
      error_ = LastFileError();
      return nullptr;
    }
    file_ = SystemFile(handle_);
    return &file_;
  }
  uint32_t SpillError() override { return error_; }

 private:
  const char* path_;
  FileHandle handle_ = nullptr;
  SystemFile file_{nullptr};
  uint32_t error_ = 0;
};

// The backup: a copy of the open target under path + ".bak".
BackupStatus MakeBackup(PatchFile& target, const char* path, uint32_t* error) {
  char* name = NameWithSuffix(path, BackupSuffix);
  BackupStatus status = CopyToNewFile(target, name, error);
  ReleaseMemory(name);
  return status;
}

}  // namespace

BackupStatus CopyToNewFile(PatchFile& source, const char* path, uint32_t* error) {
  FileHandle copy = CreateNewFile(path);
  if (!copy) {
    *error = LastFileError();
    return *error == FileExistsError ? BackupExists : BackupFailed;
  }
  SystemFile out(copy);
  bool ok = CopyFileContents(source, out, error);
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
  int64_t size = 0;
  if (!file.Size(&size) || size >= 0x80000000ll) {
    // Positions are signed 32-bit: a file of 2 GiB or more cannot be addressed.
    result.error = size >= 0x80000000ll ? FileTooLargeError : file.Error();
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
    bool read = FileCrc32(file, progress, &result.foundCrc);
    progress.ChecksumFinished();
    if (!read || result.foundCrc != target.expectedCrc) {
      result.status = read ? CrcMismatch : ChecksumFailed;
      result.error = read ? 0 : file.Error();
      CloseFile(handle);
      return result;
    }
  }

  if (options.preview && !options.simulation) {
    ProgressSink quiet;
    PatchOutcome preview = ApplyTargetPatch(options.preview->Over(file), target, quiet);
    options.preview->Settle();
    if (!preview.failed && !options.preview->WouldChange()) {
      result.status = NothingToPatch;
      CloseFile(handle);
      return result;
    }
  }

  if (options.backupWanted && !options.simulation) result.backup = MakeBackup(file, path, &result.backupError);
  if (options.requireBackup && !options.simulation && result.backup != BackupMade) {
    result.status = BackupMissing;
    CloseFile(handle);
    return result;
  }

  progress.PatchStarted();
  if (options.simulation) {
    result.outcome = ApplyTargetPatch(options.simulation->Over(file), target, progress);
    options.simulation->Settle();
  } else {
    ScratchBesideTarget scratch(path);
    JournaledFile journal(file, &scratch);
    result.outcome = ApplyTargetPatch(journal, target, progress);
    if (result.outcome.failed) result.restored = journal.RollBack();
  }
  progress.PatchFinished();
  result.status = result.outcome.failed ? PatchFailed : Patched;
  result.error = result.outcome.error;
  CloseFile(handle);
  return result;
}

void FinishTargetRun(TargetRunResult& result) {
  if (result.heldOpen) CloseFile(result.heldOpen);
  result.heldOpen = nullptr;
}
