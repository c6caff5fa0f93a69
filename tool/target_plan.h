// The one plan of apply and restore: the package loaded whole, and what the
// user named resolved into (file, target) pairs, for a file and a folder
// alike.
#pragma once
#include <string>
#include <vector>

#include "package/package_model.h"
#include "tool/patch_program.h"

// Loads a patch program's package for a command that applies it. A package
// that inspect calls damaged is applied by no command: the patch program
// would apply only the targets that came through whole. False with the
// reason otherwise.
bool LoadWholePackage(const std::string& program, ProgramPackage& package, std::string& error);

// --target N, when given (not -1), must name a target of the package.
bool GivenTargetExists(const PatchPackage& package, int given, std::string& error);

// One file and the target it is to be checked against.
struct TargetFile {
  int index;
  const TargetRecord* target;
  std::string name;      // in a folder: the path inside it, with "/"
  std::string path;      // the file's path
  std::string refusal;   // set: the target names no file of the folder, and why
};

// What the user named, as (file, target) pairs. A file is one pair: its
// target is the one --target gives, else the one whose name its path ends
// with ("win\x64\7za.exe" for .../win/x64/7za.exe), else the first. A
// folder is a pair for every target (or the one --target gives), at the
// path its name gives inside the folder; a name that gives none there (a
// quoted description, or one that leads out) is refused.
std::vector<TargetFile> PlanTargets(const PatchPackage& package, const std::string& path, bool folder, int given);

// Whether a target's name leads out of folder. Only a plain relative name
// that stays inside the folder, through links too, names a file of it.
bool LeadsOutOf(const std::string& folder, const std::string& name);

// A new copy of the file at from, at to; false (with error) when it cannot be made.
bool CopyWhole(const std::string& from, const std::string& to, std::string& error);

// The file at path made again what its whole copy at copy holds, written
// over it in place (through a journal), so that it keeps its links, owner,
// permissions and every other name it has; the copy then goes. False (with
// error) when it cannot be put back.
bool PutBackFromCopy(const std::string& path, const std::string& copy, std::string& error);

// A folder apply's journal, in the folder: the files it patches, each with
// whether it had a backup before the run, one "0 name" or "1 name" a line;
// and the suffix of each file's whole copy from before the run.
extern const char FolderJournalName[];
extern const char UndoSuffix[];
