// apply: checks and patches a file, or every target's file of a folder, as
// the patch program would; --dry-run says what it would change.
#include <algorithm>
#include <cstring>

#include "engine/patch_file.h"
#include "platform/file_io.h"
#include "tool/apply_report.h"
#include "tool/codepage.h"
#include "tool/commands.h"
#include "tool/console.h"
#include "tool/messages.h"
#include "tool/output_file.h"
#include "tool/package_description.h"
#include "tool/portable_diff.h"
#include "tool/target_plan.h"
#include "tool/tool_system.h"
#include "workflow/fixed_texts.h"
#include "workflow/target_patch.h"

namespace {

// The ranges a dry run would change: all of them with -v, else the first
// few dozen and how many more.
std::string RangeListing(const OverlayLayer& layer) {
  const size_t shown = 32;
  std::string list;
  for (size_t k = 0; k < layer.ranges().size(); k++) {
    if (k == shown && Verbosity() <= 0) {
      list += Say(Message::MoreRanges, {std::to_string(layer.ranges().size() - shown)}) + "\n";
      break;
    }
    const OverlayFile::Range& range = layer.ranges()[k];
    list += Say(Message::RangeBytes, {std::to_string(range.start), std::to_string(range.end - 1)}) + "\n";
  }
  if (layer.sizeBefore() != layer.sizeAfter())
    list += Say(Message::RangeLength, {std::to_string(layer.sizeBefore()), std::to_string(layer.sizeAfter())}) + "\n";
  return list;
}

// What each entry did in the run on layer: an entry that searches and
// found nothing is said (the others went ahead), and -v tells every entry.
void ReportEntries(const std::string& path, const TargetRecord& target, const OverlayLayer& layer) {
  for (int32_t k = 0; k < target.entryCount; k++) {
    unsigned kind = target.entries[k].kind;
    std::string name = kind < 6 ? KindName(kind) : "replace_all";
    EntryActivity done = layer.Activity(k);
    bool searches = Searches(target.entries[k]);
    if (searches && done.writes == 0 && !done.cut) {
      Warn(Say(Message::EntryPatternNotFound, {path, std::to_string(k), name}));
      continue;
    }
    if (Verbosity() <= 0) continue;
    std::string places;
    for (int64_t at : done.places) places += (places.empty() ? "" : ", ") + std::to_string(at);
    if (done.writes > int64_t(done.places.size())) places += ", ...";
    Tell(Say(Message::EntryActivity,
             {path, std::to_string(k), name, std::to_string(done.writes), std::to_string(done.bytes),
              places.empty() ? "-" : places}));
  }
}

// The target run on layer, an overlay of the file at path, with the checks
// off: what its entries would do, each told apart.
TargetRunResult RunUnchecked(const std::string& path, const TargetRecord& target, OverlayLayer& layer) {
  TargetRunOptions options;
  options.checksOff = true;
  options.simulation = &layer;
  EntryTracking tracking(layer);
  TargetRunResult result = RunTargetPatch(path.c_str(), target, options, tracking);
  FinishTargetRun(result);
  return result;
}

// Whether a target whose checks failed holds the patch already: the run's
// pass went on over layer, and its entries wrote (or cut) and yet would
// change no byte. A package whose patterns are simply absent proves nothing
// and does not count.
bool AlreadyPatched(const TargetRunResult& result, const OverlayLayer& layer) {
  bool checksFailed = result.status == SizeMismatch || result.status == CrcMismatch;
  bool wrote = result.outcome.bytesWritten != 0 || result.outcome.truncated;
  return checksFailed && layer.settled() && !result.outcome.failed && wrote && !layer.WouldChange();
}

// Whether a target of the portable shape is in the file already: none of its patterns is there (the caller knows), every entry's
// window as the entry leaves it is, and every write_at's bytes are. Asked
// of a copy of the target whose search entries look for that window and
// write it again; no entry may change a byte.
bool HoldsPatchByContent(const std::string& path, const TargetRecord& target) {
  if (!PortableShape(target)) return false;
  std::vector<PatchEntry> entries(target.entries, target.entries + target.entryCount);
  for (PatchEntry& entry : entries) {
    if (!Searches(entry)) continue;
    EntryDescription described = {entry.kind, entry.offset, std::string(entry.data.bytes, entry.data.length),
                                  std::string(entry.pattern.bytes, entry.pattern.length)};
    std::string window = PatchedWindow(described);
    entry.pattern.length = entry.data.length = uint8_t(window.size());
    std::memcpy(entry.pattern.bytes, window.data(), window.size());
    std::memcpy(entry.data.bytes, window.data(), window.size());
  }
  TargetRecord windows = target;
  windows.entries = entries.data();
  OverlayLayer layer;
  return RunUnchecked(path, windows, layer).status == Patched && layer.MissingEntries(windows) == 0 &&
         !layer.WouldChange();
}

// Every target to the file of its name inside folder: all are checked
// first and nothing is written unless every one passes (or holds the patch
// already). The files are then patched one by one, each through its own
// journal and after a whole undo copy of it; a folder journal lists them
// first. If a target fails, or the run is interrupted, the ones patched
// before it are put back from their copies, so the folder ends as it was
// or wholly patched; if the tool dies, the next apply (or recover) puts the
// folder back from the same files.
int ApplyToFolder(const std::string& folder, const std::vector<TargetFile>& targets, bool noBackup,
                  bool requireBackup, bool dryRun, bool partial) {
  struct Planned {
    std::string name;  // inside the folder, with "/"
    std::string path;
    const TargetRecord* target;
    bool already;
    bool backupMade = false;
  };
  int recovered = RecoverFolder(folder, true);
  if (recovered != ExitDone) return recovered;
  std::vector<Planned> plan;
  bool allPass = true;
  for (const TargetFile& file : targets) {
    if (!file.refusal.empty()) {
      allPass = false;
      Error(file.refusal);
      continue;
    }
    const TargetRecord& target = *file.target;
    const std::string& path = file.path;
    OverlayLayer layer;
    TargetRunOptions options;
    options.simulation = &layer;
    EntryTracking tracking(layer);
    TargetRunResult result = RunTargetPatch(path.c_str(), target, options, tracking);
    FinishTargetRun(result);
    bool already = AlreadyPatched(result, layer);
    int missing = result.status == Patched ? layer.MissingEntries(target) : 0;
    if (PortableShape(target) && missing == SearchingEntries(target) && HoldsPatchByContent(path, target)) {
      already = true;
    } else if (PlacedByContent(target) && !partial && missing > 0) {
      ReportEntries(path, target, layer);
      result.status = PreviewRefused;
    } else if (result.status == Patched && !layer.WouldChange()) {
      if (missing > 0) ReportEntries(path, target, layer);  // the reason nothing would change
      result.status = NothingToPatch;
    }
    if (result.status != Patched && !already) {
      allPass = false;
      Error(DescribeResult(path, result, uint32_t(target.expectedSize), target.expectedCrc));
      continue;
    }
    plan.push_back({file.name, path, &target, already});
    if (dryRun && !already) {
      Tell(Say(Message::DryRunWouldChange, {path}));
      if (Verbosity() >= 0) PrintOut(RangeListing(layer));
    } else if (dryRun) {
      Tell(Say(Message::AlreadyPatched, {path}));
    }
  }
  if (!allPass) {
    Error(Say(Message::FolderTargetFailedChecks, {folder}));
    return ExitCheckFailed;
  }
  if (dryRun) return ExitDone;

  std::string error, listing;
  for (const Planned& step : plan)
    if (!step.already) listing += std::string(FactsOf(step.path + BackupSuffix).exists ? "1 " : "0 ") + step.name + "\n";
  std::string journalPath = folder + "/" + FolderJournalName;
  if (!WriteFileAtomically(journalPath, listing, error)) {
    Error(error);
    Error(Say(Message::FolderLeftAsItWas, {folder}));
    return ExitCheckFailed;
  }
  volatile int stop = 0;
  auto undoOf = [](const Planned& step) { return step.path + UndoSuffix; };
  // Puts back the first count files from their undo copies, then lets the
  // folder journal and the copies go.
  auto putBack = [&](size_t count) {
    bool whole = true;
    for (size_t k = 0; k < count; k++) {
      Planned& done = plan[k];
      if (done.already) continue;
      if (!PutBackFromCopy(done.path, undoOf(done), error)) {
        Error(error);
        whole = false;
        continue;
      }
      if (done.backupMade) RemoveFile((done.path + BackupSuffix).c_str());
      Tell(Say(Message::PutBackAsItWas, {done.path}));
    }
    if (!whole) return;  // the folder journal stays: recover finishes the job
    RemoveFile(journalPath.c_str());
    for (const Planned& done : plan) RemoveFile(undoOf(done).c_str());
  };
  for (size_t k = 0; k < plan.size(); k++) {
    Planned& step = plan[k];
    if (step.already) {
      Tell(Say(Message::AlreadyPatched, {step.path}));
      continue;
    }
    // The undo copy is whole under its name or not there at all.
    std::string partial = undoOf(step) + ".partial";
    RemoveFile(partial.c_str());
    bool copied = CopyWhole(step.path, partial, error);
    if (copied && !MoveFileToNewName(partial.c_str(), undoOf(step).c_str())) {
      error = Say(Message::CannotWrite, {undoOf(step), SystemReason(LastFileError())});
      RemoveFile(partial.c_str());
      copied = false;
    }
    TargetRunResult result = {};
    if (copied && !stop) {
      TargetRunOptions options;
      options.backupWanted = !noBackup;
      options.requireBackup = requireBackup;
      options.stop = &stop;
      TerminalProgress progress(&stop);
      result = RunTargetPatch(step.path.c_str(), *step.target, options, progress);
      progress.Clear();
      FinishTargetRun(result);
      step.backupMade = result.backup == BackupMade;
    }
    if (!copied || stop || result.status != Patched) {
      if (!copied) Error(error);
      else if (result.status != Patched)
        Error(DescribeResult(step.path, result, uint32_t(step.target->expectedSize), step.target->expectedCrc));
      if (copied && result.status == Patched) k++;  // interrupted after this one was patched: it goes back too
      putBack(k);
      StopWhenInterrupted(nullptr);
      Error(Say(Message::FolderLeftAsItWas, {folder}));
      return stop ? ExitInterrupted : ExitCheckFailed;
    }
    std::string backup = DescribeBackup(step.path, result);
    if (!backup.empty()) Warn(backup);
    Tell(DescribeResult(step.path, result, uint32_t(step.target->expectedSize), step.target->expectedCrc));
  }
  // Done: the folder journal goes first, so that the copies are no longer
  // anything to put back.
  RemoveFile(journalPath.c_str());
  for (const Planned& done : plan) RemoveFile(undoOf(done).c_str());
  StopWhenInterrupted(nullptr);
  return stop ? ExitInterrupted : ExitDone;
}

}  // namespace

int Apply(const std::string& program, const std::string& targetPath, int given, bool noBackup, bool requireBackup,
          bool dryRun, bool partial, DryRunChanges* changes) {
  std::string error;
  ProgramPackage package;
  if (!LoadWholePackage(program, package, error)) return Fail(error);
  if (!GivenTargetExists(package.value, given, error)) return Fail(error);
  if (noBackup && requireBackup) return Fail(Say(Message::NoBackupAndRequireBackup));
  bool folder = FactsOf(targetPath).folder;
  std::vector<TargetFile> plan = PlanTargets(package.value, targetPath, folder, given);
  if (folder) return ApplyToFolder(targetPath, plan, noBackup, requireBackup, dryRun, partial);
  const TargetRecord& target = *plan[0].target;

  OverlayLayer layer;
  if (changes) layer.KeepChangedBytes();
  bool wholeOrNothing = PlacedByContent(target) && !partial;
  if (wholeOrNothing) layer.RefuseMissingEntries(&target);
  TargetRunOptions options;
  options.backupWanted = !noBackup;
  options.requireBackup = requireBackup;
  if (dryRun) options.simulation = &layer;
  else options.preview = &layer;
  volatile int stop = 0;
  options.stop = &stop;
  // Through a link, the journal goes beside the file itself, where every
  // run on it looks; the backup stays beside the name the user gave.
  std::string linked = FileLinkedTo(targetPath);
  options.journalBeside = linked.c_str();
  TerminalProgress progress(&stop, &layer);
  TargetRunResult result = RunTargetPatch(targetPath.c_str(), target, options, progress);
  progress.Clear();
  StopWhenInterrupted(nullptr);
  FinishTargetRun(result);
  if (result.recovered)
    Warn(Say(Message::InterruptedPatchPutBack, {targetPath, linked + JournalSuffix}));
  // An interruption that came after the last change finds the patch whole:
  // that is reported as done, not as put back.
  if (stop && result.status != Patched)
    return Complain(ExitInterrupted, DescribeResult(targetPath, result, uint32_t(target.expectedSize), target.expectedCrc));

  if (wholeOrNothing && result.status == Patched && dryRun && layer.Refuses()) result.status = PreviewRefused;
  std::string line = DescribeResult(targetPath, result, uint32_t(target.expectedSize), target.expectedCrc);
  bool allMissing = layer.MissingEntries(target) == SearchingEntries(target);
  if ((result.status == PreviewRefused || result.status == NothingToPatch) && allMissing &&
      HoldsPatchByContent(targetPath, target)) {
    Tell(Say(Message::AlreadyPatched, {targetPath}));
    return ExitDone;
  }
  if (result.status == PreviewRefused) ReportEntries(targetPath, target, layer);
  if (AlreadyPatched(result, layer)) {
    Tell(Say(Message::AlreadyPatched, {targetPath}));
    if (Verbosity() > 0) Warn(line);
    return ExitDone;
  }
  if (result.status != Patched) return Complain(ExitCodeFor(result.status), line);
  std::string backup = DescribeBackup(targetPath, result);
  if (!backup.empty()) Warn(backup);
  ReportEntries(targetPath, target, layer);

  if (!dryRun) {
    Tell(line);
    if (Verbosity() > 0 && result.backup == BackupMade) Tell(Say(Message::BackupNamed, {targetPath + BackupSuffix}));
    return ExitDone;
  }
  if (!layer.settled()) return Fail(Say(Message::DryRunCannotCompare, {targetPath}));
  if (layer.ranges().empty() && layer.sizeBefore() == layer.sizeAfter())
    return Complain(ExitCheckFailed, Say(Message::NothingToPatch, {targetPath}));
  // With changes kept, the caller makes the patched file (as a copy) from them.
  if (changes) Tell(Say(Message::PatchedCopyDiffers, {targetPath, std::to_string(result.outcome.bytesWritten)}));
  else Tell(Say(Message::DryRunWouldChange, {targetPath}));
  if (Verbosity() >= 0) PrintOut(RangeListing(layer));
  if (changes) {
    for (const OverlayFile::Range& range : layer.keptRanges()) changes->starts.push_back(range.start);
    changes->bytes = layer.changedBytes();
    changes->sizeBefore = layer.sizeBefore();
    changes->sizeAfter = layer.sizeAfter();
  }
  return ExitDone;
}
