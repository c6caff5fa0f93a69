/*
 * Resolves what the user named into (file, target) pairs for apply and restore, and provides the
 * whole-file copy and in-place put-back they use. A target's stored name is code page 936 bytes;
 * FolderPathOf turns it into a UTF-8 path with "/". TargetNamedBy matches a single file's path
 * against those names, and LeadsOutOf screens each folder path. PlanTargets combines these into
 * pairs, setting a refusal instead of a path when a name is unusable.
 */
#include "tool/target_plan.h"

#include <algorithm>

#include "engine/patch_file.h"
#include "platform/file_io.h"
#include "tool/apply_report.h"
#include "tool/codepage.h"
#include "tool/messages.h"
#include "tool/tool_system.h"
#include "workflow/target_patch.h"
#include "workflow/target_restore.h"

const char FolderJournalName[] = "quillbrand-folder.journal";
const char UndoSuffix[] = ".quillbrand-undo";

namespace {

// The file a target names, as a path inside a folder: UTF-8, "/" between
// its parts; "" when the name is no file's (a quoted description, or bytes
// that are no code page 936 text).
std::string FolderPathOf(const TargetRecord& target) {
  // The stored name is a byte run with a length, not a terminated string, so it is copied by
  // length.
  std::string name(target.fileName.bytes, target.fileName.length), utf8;
  bool described = !name.empty() && name.front() == '"' && name.back() == '"';
  // A quoted name or one that does not convert both give "", which callers treat as naming no
  // file.
  if (described || !Utf8FromCp936(name, utf8)) return "";
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return utf8;
}

// Backslashes in the user's path are made "/" so they compare with FolderPathOf's form. Example:
// "C:\app\win\x64\7za.exe" becomes ".../win/x64/7za.exe" and matches the name "win/x64/7za.exe".
int TargetNamedBy(const PatchPackage& package, const std::string& path, int given) {
  if (given >= 0) return given;
  std::string unified = path;
  std::replace(unified.begin(), unified.end(), '\\', '/');
  for (int i = 0; i < package.targetCount; i++) {
    std::string name = FolderPathOf(package.targets[i]);
    if (name.empty()) continue;
    // The byte before the matched tail must be "/", so the name "7za.exe" does not match
    // ".../x7za.exe".
    if (unified == name || (unified.size() > name.size() && unified.compare(unified.size() - name.size(), name.size(), name) == 0 &&
                            unified[unified.size() - name.size() - 1] == '/'))
      return i;
  }
  // When no name matches, the first target is used, so a single file is always planned against
  // some target.
  return 0;
}

}  // namespace

bool LoadWholePackage(const std::string& program, ProgramPackage& package, std::string& error) {
  InspectedProgram inspected;
  if (!InspectProgram(program, package, inspected, error)) return false;
  if (!inspected.hasPackage) {
    error = Say(Message::NoPackage, {program});
    return false;
  }
  // Damage is checked only after the package is known to exist, so each failure gets its own
  // message.
  if (inspected.damaged) {
    error = Say(Message::PackageDamaged, {program, inspected.damage});
    return false;
  }
  return true;
}

bool GivenTargetExists(const PatchPackage& package, int given, std::string& error) {
  // -1 means no --target was given; any other negative number, or one at or past targetCount, is
  // refused.
  if (given == -1 || (given >= 0 && given < package.targetCount)) return true;
  error = Say(Message::NoSuchTarget,
              {std::to_string(given), std::to_string(package.targetCount)});
  return false;
}

std::vector<TargetFile> PlanTargets(const PatchPackage& package, const std::string& path, bool folder, int given) {
  std::vector<TargetFile> plan;
  if (!folder) {
    int index = TargetNamedBy(package, path, given);
    // A single file carries no folder name and is never refused here.
    plan.push_back({index, &package.targets[index], "", path, ""});
    return plan;
  }
  for (int i = 0; i < package.targetCount; i++) {
    if (given >= 0 && i != given) continue;
    const TargetRecord& target = package.targets[i];
    TargetFile file = {i, &target, FolderPathOf(target), "", ""};
    std::string stored(target.fileName.bytes, target.fileName.length);
    // The refusal checks run in order: no file name first, then a name leading out. Only a name
    // passing both gets a path.
    if (file.name.empty())
      file.refusal = Say(Message::TargetNamesNoFile,
                         {std::to_string(i), ShownText(stored), std::to_string(i)});
    else if (LeadsOutOf(path, file.name))
      file.refusal = Say(Message::TargetLeadsOut, {ShownText(stored), path});
    else
      file.path = path + "/" + file.name;
    plan.push_back(file);
  }
  return plan;
}

bool LeadsOutOf(const std::string& folder, const std::string& name) {
  // An empty name, a leading "/" or "\", or any ":" (a drive or stream) counts as absolute.
  bool absolute = name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos;
  bool climbs = false;
  for (size_t at = 0; at <= name.size();) {
    size_t end = name.find_first_of("/\\", at);
    if (end == std::string::npos) end = name.size();
    // Only a whole part equal to ".." climbs: "a/../b" climbs, while "..x" and "x.." do not.
    if (name.compare(at, end - at, "..") == 0 && end - at == 2) climbs = true;
    at = end + 1;
  }
  std::string path = folder + "/" + name;
  std::replace(path.begin(), path.end(), '\\', '/');
  // The textual checks catch plain escapes; LiesInside also catches a name that escapes through a
  // symbolic link.
  return absolute || climbs || !LiesInside(folder, path);
}

bool CopyWhole(const std::string& from, const std::string& to, std::string& error) {
  FileHandle source = OpenFileForReading(from.c_str());
  // When the source cannot be opened, its error becomes the reason, with no copy attempted.
  uint32_t failure = source ? 0 : LastFileError();
  if (source) {
    SystemFile in(source);
    // Only BackupMade counts as success; otherwise failure keeps whatever code CopyToNewFile
    // reported.
    if (CopyToNewFile(in, source, to.c_str(), &failure) == BackupMade) failure = 0;
    CloseFile(source);
  }
  if (failure) error = Say(Message::CannotWrite, {to, SystemReason(failure)});
  return failure == 0;
}

bool PutBackFromCopy(const std::string& path, const std::string& copy, std::string& error) {
  FileHandle source = OpenFileForReading(copy.c_str());
  if (!source) {
    error = Say(Message::CannotRestore, {path, SystemReason(LastFileError())});
    return false;
  }
  FileHandle held = OpenTargetFile(path.c_str());
  TargetRunResult result = {};
  result.error = held ? 0 : LastFileError();
  if (held) {
    SystemFile file(held), from(source);
    // Writing over the open file in place keeps its identity, links and permissions, which a
    // rename would not.
    result = OverwriteTarget(path.c_str(), file, from, nullptr);
    CloseFile(held);
  }
  CloseFile(source);
  // The copy is removed only after the put-back succeeds; on failure it stays, so the file can
  // still be restored from it.
  if (held && result.status == Patched) {
    RemoveFile(copy.c_str());
    return true;
  }
  error = Say(Message::CannotRestore, {path, SystemReason(result.error)});
  return false;
}
