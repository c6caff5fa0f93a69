// restore: a backup put back over the file it was made of.
#include <algorithm>

#include "engine/patch_engine.h"
#include "engine/patch_file.h"
#include "platform/file_io.h"
#include "tool/apply_report.h"
#include "tool/commands.h"
#include "tool/console.h"
#include "tool/hex_text.h"
#include "tool/messages.h"
#include "tool/target_plan.h"
#include "tool/tool_system.h"
#include "workflow/fixed_texts.h"
#include "workflow/target_patch.h"
#include "workflow/target_restore.h"

namespace {

// The backup checked against the package's size and CRC-32; an empty text
// when it matches, else why not.
std::string BackupMismatch(PatchFile& backupFile, const std::string& backup, const TargetRecord& target) {
  int64_t size = 0;
  uint32_t crc = 0;
  ProgressSink quiet;
  EngineBuffers* buffers = NewEngineBuffers();
  bool read = backupFile.Size(&size) && (!target.checkCrc || FileCrc32(backupFile, quiet, *buffers, &crc));
  FreeEngineBuffers(buffers);
  if (!read) return Say(Message::CannotReadBecause, {backup, SystemReason(backupFile.Error())});
  if (target.checkSize && uint64_t(size) != uint32_t(target.expectedSize))
    return Say(Message::SizeMismatch,
               {backup, std::to_string(uint32_t(target.expectedSize)), std::to_string(size)});
  if (target.checkCrc && crc != target.expectedCrc)
    return Say(Message::CrcMismatch, {backup, FormatCrc(target.expectedCrc), FormatCrc(crc)});
  return "";
}

// TARGET.bak back over TARGET, in place and through a journal, so that the
// file keeps its links, permissions and hold, and ends whole as the backup
// or as it was. The backup is checked against target, which must check
// something; without a target (--force) it is restored unchecked, and the
// file it replaces is kept as TARGET.replaced.
int RestoreFile(const std::string& targetPath, const TargetRecord* target) {
  std::string backup = targetPath + BackupSuffix, replaced = targetPath + ".replaced", error;
  if (target && !target->checkSize && !target->checkCrc)
    return Complain(ExitCheckFailed, Say(Message::BackupUncheckable, {backup}));
  bool keepReplaced = !target;  // --force restores unchecked, and keeps what it replaces
  FileHandle source = OpenFileForReading(backup.c_str());
  if (!source) return Complain(ExitCheckFailed, Say(Message::CannotReadBecause, {backup, SystemReason(LastFileError())}));
  SystemFile backupFile(source);
  std::string why = target ? BackupMismatch(backupFile, backup, *target) : "";
  if (!why.empty()) {
    CloseFile(source);
    return Complain(ExitCheckFailed, Say(Message::BackupMismatch, {targetPath, why}));
  }
  if (!FactsOf(targetPath).exists) {
    // Nothing to overwrite: the backup is copied back whole.
    bool copied = CopyWhole(backup, targetPath, error);
    CloseFile(source);
    if (!copied) return Complain(ExitCheckFailed, error);
  } else {
    // The file is held from here to the end: a patch run cannot slip in.
    FileHandle held = OpenTargetFile(targetPath.c_str());
    if (!held) {
      CloseFile(source);
      return Complain(ExitCheckFailed, Say(Message::CannotRestore, {targetPath, SystemReason(LastFileError())}));
    }
    SystemFile file(held);
    uint32_t failure = 0;
    std::string linked = FileLinkedTo(targetPath);  // its journals lie beside the file a link names
    JournalRecovery recovery = RecoverTarget(linked.c_str(), file, &failure);
    TargetRunResult result = {};
    if (recovery == JournalNotMatching || recovery == JournalUnusable) {
      result.status = recovery == JournalNotMatching ? JournalForeign : JournalFailed;
      result.error = failure;
    } else if (keepReplaced && CopyToNewFile(file, held, replaced.c_str(), &failure) != BackupMade) {
      result.status = OpenFailed;
      error = Say(Message::CannotWrite, {replaced, SystemReason(failure)});
    } else {
      volatile int stop = 0;
      StopWhenInterrupted(&stop);
      result = OverwriteTarget(linked.c_str(), file, backupFile, &stop);
      StopWhenInterrupted(nullptr);
    }
    CloseFile(held);
    CloseFile(source);
    if (result.status == OpenFailed) return Complain(ExitCheckFailed, error);
    if (result.status != Patched) {
      if (keepReplaced) RemoveFile(replaced.c_str());
      bool interrupted = result.status == PatchFailed && result.error == InterruptedError;
      return Complain(interrupted ? ExitInterrupted : ExitCheckFailed, DescribeResult(targetPath, result, 0, 0));
    }
  }
  if (!RemoveFile(backup.c_str()))
    Warn(Say(Message::CannotRemove, {backup, SystemReason(LastFileError())}));
  Tell(Say(Message::RestoredFrom, {targetPath, backup}));
  if (keepReplaced) Tell(Say(Message::ReplacedKeptAs, {targetPath, replaced}));
  return ExitDone;
}

// Every target's file in folder (or the one --target gives) restored from
// its backup: the package names the files.
int RestoreFolder(const std::string& folder, const std::string& program, int given) {
  std::string error;
  if (program.empty()) return Fail(Say(Message::FolderRestoreNeedsPackage, {folder}));
  ProgramPackage package;
  if (!LoadWholePackage(program, package, error)) return Fail(error);
  if (!GivenTargetExists(package.value, given, error)) return Fail(error);
  // Every backup is checked before any is put back: the folder is
  // restored whole, or not at all.
  std::vector<TargetFile> restorable;
  bool allMatch = true;
  for (const TargetFile& file : PlanTargets(package.value, folder, true, given)) {
    if (!file.refusal.empty()) continue;  // no file of the folder: nothing of it was patched
    std::string backup = file.path + BackupSuffix;
    if (!FactsOf(backup).regular) {
      if (FactsOf(file.path).exists) Warn(Say(Message::RestoreNoBackupOf, {file.path}));
      continue;
    }
    restorable.push_back(file);
    if (!file.target->checkSize && !file.target->checkCrc) continue;  // RestoreFile says so
    FileHandle source = OpenFileForReading(backup.c_str());
    SystemFile backupFile(source);
    std::string why = source ? BackupMismatch(backupFile, backup, *file.target)
                             : Say(Message::CannotReadBecause, {backup, SystemReason(LastFileError())});
    if (source) CloseFile(source);
    if (why.empty()) continue;
    Error(Say(Message::BackupMismatch, {file.path, why}));
    allMatch = false;
  }
  if (!allMatch) return Complain(ExitCheckFailed, Say(Message::RestoreBackupsFirst, {folder}));
  int code = ExitDone;
  for (const TargetFile& file : restorable) code = std::max(code, RestoreFile(file.path, file.target));
  return code;
}

}  // namespace

// A file restored from its backup, checked against the package when one is
// given; a folder, every target's file at once.
int Restore(const std::string& targetPath, const std::string& program, int given, bool force) {
  if (FactsOf(targetPath).folder) return RestoreFolder(targetPath, program, given);
  std::string backup = targetPath + BackupSuffix, error;
  if (!FactsOf(backup).regular) {
    // No backup, but an interrupted run's journal: putting that back is
    // the restore there is.
    if (FactsOf(FileLinkedTo(targetPath) + JournalSuffix).exists) return RecoverFile(targetPath, false);
    return Complain(ExitCheckFailed, Say(Message::NoBackupToRestore, {targetPath}));
  }
  if (program.empty() && !force)
    return Complain(ExitCheckFailed, Say(Message::RestoreNeedsPackageOrForce, {backup, targetPath + ".replaced"}));
  if (program.empty()) return RestoreFile(targetPath, nullptr);
  ProgramPackage package;
  if (!LoadWholePackage(program, package, error)) return Fail(error);
  if (!GivenTargetExists(package.value, given, error)) return Fail(error);
  return RestoreFile(targetPath, PlanTargets(package.value, targetPath, false, given)[0].target);
}

