// recover: what interrupted runs left, put back.
#include <algorithm>
#include <cstring>

#include "engine/patch_file.h"
#include "platform/file_io.h"
#include "tool/apply_report.h"
#include "tool/commands.h"
#include "tool/console.h"
#include "tool/messages.h"
#include "tool/output_file.h"
#include "tool/target_plan.h"
#include "tool/tool_system.h"
#include "workflow/fixed_texts.h"
#include "workflow/target_patch.h"

// An interrupted run's journal beside the file at path, put back. Returns
// the exit code; says what it did unless quiet.
int RecoverFile(const std::string& path, bool quiet) {
  FileHandle handle = OpenTargetFile(path.c_str());
  if (!handle) return Complain(ExitCheckFailed, Say(Message::CannotOpenForPatching, {path, SystemReason(LastFileError())}));
  SystemFile file(handle);
  uint32_t error = 0;
  // A single file's journal lies beside the file a link names; a folder's
  // files have theirs beside their names in the folder.
  std::string beside = FileLinkedTo(path), linked = beside;
  if (!FactsOf(linked + JournalSuffix).exists) linked = path;
  JournalRecovery outcome = RecoverTarget(linked.c_str(), file, &error);
  // A backup the dead run had not finished is no backup, and the changes
  // it had found were never made; the hold on the file makes this the only
  // run that could be writing either.
  RemoveFile((path + PartialBackupSuffix).c_str());
  RemoveFile((beside + HeldChangesSuffix).c_str());
  CloseFile(handle);
  TargetRunResult result = {};
  result.error = error;
  switch (outcome) {
    case JournalPutBack:
      if (!quiet) Tell(Say(Message::InterruptedPatchPutBack, {path, linked + JournalSuffix}));
      return ExitDone;
    case JournalAbsent:
      if (!quiet) Tell(Say(Message::NoInterruptedPatch, {path}));
      return ExitDone;
    case JournalNotMatching: result.status = JournalForeign; break;
    default: result.status = JournalFailed; break;
  }
  return Complain(ExitCheckFailed, DescribeResult(path, result, 0, 0));
}

// What an interrupted folder apply left, put back: every file's own journal
// first; then, while the folder journal is there, every file of the run
// from its undo copy (backups the run made go too); then the folder journal
// itself. Undo copies left without a folder journal belong to a run that
// finished: they go.
int RecoverFolder(const std::string& folder, bool quiet) {
  std::vector<std::string> files;
  std::string error;
  if (!ListFiles(folder, files, error)) return Fail(error);
  int code = ExitDone;
  auto endsWith = [](const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  for (const std::string& name : files)
    if (endsWith(name, JournalSuffix) && name != FolderJournalName) {
      std::string inside = name.substr(0, name.size() - strlen(JournalSuffix)), target = folder + "/" + inside;
      if (!FactsOf(target).regular) continue;
      // A journal is only followed to a file of the folder: a folder from
      // elsewhere may hold a link and a journal made to write through it.
      if (LeadsOutOf(folder, inside)) {
        Error(Say(Message::JournalLeadsOutOfFolder, {target, folder}));
        code = ExitCheckFailed;
        continue;
      }
      code = std::max(code, RecoverFile(target, quiet));
    }
  if (code != ExitDone) return code;
  std::string journalPath = folder + "/" + FolderJournalName, listing;
  bool journal = FactsOf(journalPath).regular && ReadWholeFile(journalPath, listing);
  for (size_t at = 0; journal && at < listing.size();) {
    size_t end = listing.find('\n', at);
    std::string line = listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? listing.size() : end + 1;
    if (line.size() < 3 || LeadsOutOf(folder, line.substr(2))) continue;
    std::string path = folder + "/" + line.substr(2), undo = path + UndoSuffix;
    RemoveFile((undo + ".partial").c_str());
    RemoveFile((path + PartialBackupSuffix).c_str());
    if (!FactsOf(undo).regular) continue;  // not reached by the run
    if (!PutBackFromCopy(path, undo, error)) {
      Error(error);
      code = ExitCheckFailed;
      continue;
    }
    if (line[0] == '0') RemoveFile((path + BackupSuffix).c_str());
    if (!quiet) Tell(Say(Message::PutBackAsItWas, {path}));
  }
  if (journal && code == ExitDone) RemoveFile(journalPath.c_str());
  if (!journal)
    for (const std::string& name : files)
      if (endsWith(name, UndoSuffix)) RemoveFile((folder + "/" + name).c_str());
  return code;
}

int Recover(const std::string& path) {
  if (FactsOf(path).folder) return RecoverFolder(path, false);
  return RecoverFile(path, false);
}
