// quillbrand: build, diff, inspect, apply and undo patch programs.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "builder/apply_report.h"
#include "builder/codepage.h"
#include "builder/messages.h"
#include "builder/package_description.h"
#include "builder/package_diff.h"
#include "builder/patch_program.h"
#include "builder/tool_system.h"
#include "workflow/target_restore.h"
#include "package/package_model.h"
#include "package/payload_reader.h"
#include "workflow/fixed_texts.h"

#ifndef QUILLBRAND_VERSION
#define QUILLBRAND_VERSION "0.4.0"
#endif

namespace {

const char* const Commands[] = {"build", "diff", "inspect", "apply", "restore", "recover"};

// -q: only errors; -v: more.
int verbosity = 0;

int Complain(int code, const std::string& message) {
  PrintError("quillbrand: " + message + "\n");
  return code;
}
int Fail(const std::string& message) { return Complain(ExitBadInput, message); }

void Tell(const std::string& message) {
  if (verbosity >= 0) PrintOut("quillbrand: " + message + "\n");
}

// A warning: -q silences it. An error always shows.
void Warn(const std::string& message) {
  if (verbosity >= 0) PrintError("quillbrand: " + message + "\n");
}
void Error(const std::string& message) { PrintError("quillbrand: " + message + "\n"); }

bool OverwritesInput(const std::string& output, std::initializer_list<std::string> inputs, std::string& error) {
  for (const std::string& input : inputs)
    if (!input.empty() && !output.empty() && SameFile(output, input)) {
      error = Say("{}: is also an input; refusing to overwrite it", {output});
      return true;
    }
  return false;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }

// The runtime: beside the tool (as scripts/build lays out dist/), or where
// an installation puts it (PREFIX/share/quillbrand beside PREFIX/bin).
std::string DefaultRuntime() {
  std::string folder = FolderOf(ToolExecutablePath());
  for (const char* candidate : {"quillbrand-runtime.exe", "../share/quillbrand/quillbrand-runtime.exe",
                                "../../dist/quillbrand-runtime.exe", "../win32/quillbrand-runtime.exe"})
    if (FactsOf(folder + candidate).regular) return folder + candidate;
  return folder + "quillbrand-runtime.exe";
}

// The last part of a path, after "/" or (on Windows) "\\".
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// Progress on the terminal only: the phase and a percentage, redrawn at
// most ten times a second, and wiped when the work ends.
class TerminalProgress : public TargetRunProgress {
 public:
  // stop, when given, is watched from the write phase on: an interruption
  // before it ends the tool at once, one during it puts the file back.
  // layer, when given, hears which entry runs, to tell what each one did.
  explicit TerminalProgress(volatile int* stop = nullptr, OverlayLayer* layer = nullptr)
      : draw_(verbosity >= 0 && StandardErrorIsTerminal()), stop_(stop), layer_(layer) {}
  ~TerminalProgress() { Clear(); }
  void ChecksumStarted() override { phase_ = Say("checksum"); }
  void ChecksumBlock(int32_t done, int32_t total) override { Draw(ProgressPercent(done, total)); }
  void PatchStarted() override {
    phase_.clear();
    if (stop_) StopWhenInterrupted(stop_);
  }
  void EntryStarted(int32_t index, int32_t count) override {
    if (layer_) layer_->EntryStarted(index);
    phase_ = Say("entry {} of {}", {std::to_string(index + 1), std::to_string(count)});
    Draw(0);
  }
  void SearchPercent(int32_t percent) override {
    if (percent != 0) Draw(percent);
  }
  void Phase(const std::string& phase, int percent) {
    phase_ = phase;
    Draw(percent);
  }
  void Clear() {
    if (drawn_) PrintError("\r" + std::string(60, ' ') + "\r");
    drawn_ = false;
  }

 private:
  void Draw(int percent) {
    if (!draw_) return;
    double at = NowSeconds();
    if (at - last_ < 0.1) return;
    last_ = at;
    char figure[16];
    std::snprintf(figure, sizeof figure, " %3d%%", percent > 100 ? 100 : percent);
    PrintError("\r" + phase_ + std::string(phase_.size() < 40 ? 40 - phase_.size() : 0, ' ') + figure);
    drawn_ = true;
  }
  bool draw_;
  volatile int* stop_;
  OverlayLayer* layer_;
  bool drawn_ = false;
  double last_ = 0;
  std::string phase_;
};

// The ranges a dry run would change: all of them with -v, else the first
// few dozen and how many more.
std::string RangeListing(const OverlayLayer& layer) {
  const size_t shown = 32;
  std::string list;
  for (size_t k = 0; k < layer.ranges().size(); k++) {
    if (k == shown && verbosity <= 0) {
      list += Say("  ... and {} more ranges (-v lists them all)", {std::to_string(layer.ranges().size() - shown)}) + "\n";
      break;
    }
    const OverlayFile::Range& range = layer.ranges()[k];
    list += Say("  bytes {} to {}", {std::to_string(range.start), std::to_string(range.end - 1)}) + "\n";
  }
  if (layer.sizeBefore() != layer.sizeAfter())
    list += Say("  length {} -> {}", {std::to_string(layer.sizeBefore()), std::to_string(layer.sizeAfter())}) + "\n";
  return list;
}

// What each entry did in the run on layer: an entry that searches and
// found nothing is said (the others went ahead), and -v tells every entry.
void ReportEntries(const std::string& path, const TargetRecord& target, const OverlayLayer& layer) {
  for (int32_t k = 0; k < target.entryCount; k++) {
    unsigned kind = target.entries[k].kind;
    std::string name = kind < 6 ? KindName(kind) : "replace_all";
    EntryActivity done = layer.Activity(k);
    bool searches = kind != 0 && kind != 5;
    if (searches && done.writes == 0 && !done.cut) {
      Warn(Say("{}: entry {} ({}): pattern not found", {path, std::to_string(k), name}));
      continue;
    }
    if (verbosity <= 0) continue;
    std::string places;
    for (int64_t at : done.places) places += (places.empty() ? "" : ", ") + std::to_string(at);
    if (done.writes > int64_t(done.places.size())) places += ", ...";
    Tell(Say("{}: entry {} ({}): {} write(s), {} bytes, at {}",
             {path, std::to_string(k), name, std::to_string(done.writes), std::to_string(done.bytes),
              places.empty() ? "-" : places}));
  }
}

// A package that inspect calls damaged is applied by no command: the patch
// program would apply only the targets that came through whole. Loads it
// into patchPackage; false with the reason otherwise.
bool LoadWholePackage(const std::string& program, std::string& error) {
  InspectedProgram inspected;
  if (!InspectProgram(program, inspected, error)) return false;
  if (!inspected.hasPackage) {
    error = Say("{}: carries no package", {program});
    return false;
  }
  if (inspected.damaged) {
    error = Say("{}: the package is damaged ({}); no command applies it", {program, inspected.damage});
    return false;
  }
  return LoadPatchProgram(program, error);
}

// ---- Putting back what interrupted runs left.

const char FolderJournalName[] = "quillbrand-folder.journal";
const char UndoSuffix[] = ".quillbrand-undo";

// Whether a target's name leads out of folder. Only a plain relative name
// that stays inside the folder, through links too, names a file of it.
bool LeadsOutOf(const std::string& folder, const std::string& name) {
  bool absolute = name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos;
  bool climbs = false;
  for (size_t at = 0; at <= name.size();) {
    size_t end = name.find_first_of("/\\", at);
    if (end == std::string::npos) end = name.size();
    if (name.compare(at, end - at, "..") == 0 && end - at == 2) climbs = true;
    at = end + 1;
  }
  std::string path = folder + "/" + name;
  std::replace(path.begin(), path.end(), '\\', '/');
  return absolute || climbs || !LiesInside(folder, path);
}

// The file a target names, as a path inside a folder: UTF-8, "/" between
// its parts; "" when the name is no file's (a quoted description, or bytes
// that are no code page 936 text).
std::string FolderPathOf(const TargetRecord& target) {
  std::string name(target.fileName.bytes, target.fileName.length), utf8;
  bool described = !name.empty() && name.front() == '"' && name.back() == '"';
  if (described || !Utf8FromCp936(name, utf8)) return "";
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return utf8;
}

// An interrupted run's journal beside the file at path, put back. Returns
// the exit code; says what it did unless quiet.
int RecoverFile(const std::string& path, bool quiet) {
  FileHandle handle = OpenTargetFile(path.c_str());
  if (!handle) return Complain(ExitCheckFailed, Say("{}: cannot be opened for patching: {}", {path, SystemReason(LastFileError())}));
  SystemFile file(handle);
  uint32_t error = 0;
  JournalRecovery outcome = RecoverTarget(path.c_str(), file, &error);
  // A backup the dead run had not finished is no backup; the hold on the
  // file makes this the only run that could be writing it.
  RemoveFile((path + PartialBackupSuffix).c_str());
  CloseFile(handle);
  TargetRunResult result = {};
  result.error = error;
  switch (outcome) {
    case JournalPutBack:
      if (!quiet) Tell(Say("{}: an interrupted patch was put back from {}", {path, path + JournalSuffix}));
      return ExitDone;
    case JournalAbsent:
      if (!quiet) Tell(Say("{}: no interrupted patch to put back", {path}));
      return ExitDone;
    case JournalNotMatching: result.status = JournalForeign; break;
    default: result.status = JournalFailed; break;
  }
  return Complain(ExitCheckFailed, DescribeResult(path, result, 0, 0));
}

// The folder journal: the files a folder apply patches, each with whether
// it had a backup before the run, one "0 name" or "1 name" a line.
struct FolderEntry {
  std::string name;  // inside the folder, with "/"
  bool hadBackup;
};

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
        Error(Say("{}: leads out of the folder {}; its journal was left alone", {target, folder}));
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
    if (!MoveFileOver(undo.c_str(), path.c_str())) {
      Error(Say("{}: cannot be restored: {}", {path, SystemReason(LastFileError())}));
      code = ExitCheckFailed;
      continue;
    }
    if (line[0] == '0') RemoveFile((path + BackupSuffix).c_str());
    if (!quiet) Tell(Say("{}: put back as it was", {path}));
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


int Build(const std::string& description, const std::string& output, const std::string& runtime, bool force) {
  PackageDescription package;
  std::string error;
  BuildOptions options;
  options.allowUnnamedKinds = force;
  std::string runtimePath = runtime.empty() ? DefaultRuntime() : runtime;
  if (OverwritesInput(output, {description, runtimePath}, error)) return Fail(error);
  if (!ReadPackageFile(description, options, package, error)) return Fail(error);
  // The program searches a wildcard pattern without "?" plainly: its "*"
  // then matches only the byte 2A.
  for (size_t t = 0; t < package.targets.size(); t++)
    for (size_t e = 0; e < package.targets[t].entries.size(); e++) {
      const EntryDescription& entry = package.targets[t].entries[e];
      if ((entry.kind == 3 || entry.kind == 4) && entry.pattern.find('*') != std::string::npos &&
          entry.pattern.find('?') == std::string::npos)
        Warn(Say("warning: target[{}].entry[{}].pattern: a wildcard pattern without ?? is searched for plainly, so "
                 "its * matches only the byte 2A; add a ?? or write 2A in a kind without wildcards",
                 {std::to_string(t), std::to_string(e)}));
    }
  if (!BuildPatchProgram(runtimePath, package, output, error)) return Fail(error);
  Tell(Say("built {}: {} target(s)", {output, std::to_string(package.targets.size())}));
  return ExitDone;
}

int Inspect(const std::string& program, const std::string& format) {
  InspectedProgram result;
  std::string error;
  if (!InspectProgram(program, result, error)) return Fail(error);
  if (format == "toml") {
    if (!result.hasPackage) return Fail(Say("{}: carries no package", {program}));
    PrintOut(PackageToToml(result.package));
  } else {
    PrintOut(format == "json" ? InspectionJson(program, result) : InspectionText(program, result));
  }
  if (!result.hasPackage) return ExitBadInput;
  return result.damaged ? ExitCheckFailed : ExitDone;
}

std::string DateText(const std::string& path) {
  FileFacts facts = FactsOf(path);
  return facts.exists ? LocalDateText(facts.modified) : "";
}

struct DiffTexts {
  std::string caption, title, description, about, name;
};

// A text the user gave (UTF-8), in code page 936 for the package.
bool PackageText(const std::string& utf8, const char* option, std::string& cp936, std::string& error) {
  if (Utf8ToCp936(utf8, cp936) && cp936.size() <= 255) return true;
  error = std::string(option) + ": " +
          (cp936.size() > 255 ? std::to_string(cp936.size()) + " bytes after encoding, the limit is 255"
                              : "has a character that code page 936 cannot store");
  return false;
}

// One target for the file pair, with the texts the panel shows; false
// (with error) when the files cannot be diffed.
bool DiffPair(const std::string& originalPath, const std::string& patchedPath, const std::string& fileName,
              TargetDescription& target, std::string& error) {
  TerminalProgress progress;
  bool derived = DeriveTarget(originalPath, patchedPath, target, error,
                              [&](int percent) { progress.Phase(Say("diff"), percent); });
  progress.Clear();
  if (!derived) return false;
  target.fileName = fileName;
  Utf8ToCp936(std::to_string(target.expectedSize) + " 字节", target.sizeText);
  target.hasDate = 1;
  Utf8ToCp936(DateText(originalPath), target.dateText);
  // A shift (an insertion or deletion) shows as most of the rest changing.
  ChangeSpread spread = SpreadOf(target, FactsOf(originalPath).size, FactsOf(patchedPath).size);
  int64_t after = spread.commonBytes - spread.firstDifference;
  if (spread.firstDifference >= 0 && after >= 4096 && spread.changedBytes * 2 > after)
    Warn(Say("warning: the files differ by a shift (an insertion or deletion?): {} of the {} bytes after offset {} differ; "
             "a byte patch cannot insert, so the package is large",
             {std::to_string(spread.changedBytes), std::to_string(after), std::to_string(spread.firstDifference)}));
  return true;
}

// A target per file that both folders hold with different bytes, named by
// its path inside the folder with backslashes, as the patch program opens
// it relative to the folder it runs in.
bool DiffFolders(const std::string& oldFolder, const std::string& newFolder, PackageDescription& package,
                 std::string& error) {
  std::vector<std::string> oldFiles, newFiles;
  if (!ListFiles(oldFolder, oldFiles, error) || !ListFiles(newFolder, newFiles, error)) return false;
  std::vector<std::string> changed, unnamable;
  for (const std::string& name : newFiles)
    if (!std::binary_search(oldFiles.begin(), oldFiles.end(), name))
      Warn(Say("warning: {} is only in {}: a byte patch cannot create a file", {name, newFolder}));
  for (const std::string& name : oldFiles) {
    if (!std::binary_search(newFiles.begin(), newFiles.end(), name)) {
      Warn(Say("warning: {} is only in {}: a byte patch cannot delete a file", {name, oldFolder}));
      continue;
    }
    std::string windowsName = name, cp936;
    std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
    if (!Utf8ToCp936(windowsName, cp936) || cp936.size() > 255) {
      unnamable.push_back(name);
      continue;
    }
    TargetDescription target;
    if (!DiffPair(oldFolder + "/" + name, newFolder + "/" + name, cp936, target, error)) return false;
    if (target.entries.empty()) continue;  // unchanged
    changed.push_back(name);
    package.targets.push_back(target);
  }
  auto list = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += "\n  " + name;
    return text;
  };
  if (!unnamable.empty()) {
    error = Say("these names cannot be stored in code page 936 (or are longer than 255 bytes in it), which the patch "
                "program uses:{}", {list(unnamable)});
    return false;
  }
  if (changed.size() > 16) {
    error = Say("{} files changed; a patch program holds at most 16:{}", {std::to_string(changed.size()), list(changed)});
    return false;
  }
  if (changed.empty()) {
    error = Say("{} and {} hold no file that differs", {oldFolder, newFolder});
    return false;
  }
  for (const std::string& name : changed) Tell(Say("changed: {}", {name}));
  return true;
}

int Diff(const std::string& originalPath, const std::string& patchedPath, const std::string& output,
         const std::string& buildOutput, const std::string& runtime, const DiffTexts& texts) {
  std::string error;
  std::string runtimePath = buildOutput.empty() ? runtime : runtime.empty() ? DefaultRuntime() : runtime;
  for (const std::string& out : {output, buildOutput})
    if (OverwritesInput(out, {originalPath, patchedPath, runtimePath}, error)) return Fail(error);
  if (!output.empty() && output == buildOutput) return Fail(Say("{}: is also an input; refusing to overwrite it", {output}));
  bool folders = FactsOf(originalPath).folder && FactsOf(patchedPath).folder;

  PackageDescription package;
  std::string name = BaseName(originalPath.back() == '/' ? originalPath.substr(0, originalPath.size() - 1) : originalPath);
  std::string caption = texts.caption.empty() ? "补丁 " + name : texts.caption;
  std::string fileName;
  if (!PackageText(caption, "--caption", package.windowCaption, error) ||
      !PackageText(texts.title.empty() ? caption : texts.title, "--title", package.titleText, error) ||
      !PackageText(texts.description, "--description", package.descriptionText, error) ||
      !PackageText(texts.about, "--about", package.aboutText, error) ||
      !PackageText(texts.name.empty() ? name : texts.name, "--name", fileName, error))
    return Fail(error);
  if (folders) {
    if (!texts.name.empty()) return Fail(Say("--name names one file; a folder diff names each file by its path"));
    if (!DiffFolders(originalPath, patchedPath, package, error)) return Fail(error);
  } else {
    TargetDescription target;
    if (!DiffPair(originalPath, patchedPath, fileName, target, error)) return Fail(error);
    package.targets = {target};
  }
  if (!CheckPackage(package, BuildOptions(), error)) return Fail(error);
  // A package larger than what it makes is worth less than the new file.
  int64_t newBytes = 0;
  for (const TargetDescription& target : package.targets) {
    std::string name = patchedPath;
    if (folders) {
      Utf8FromCp936(target.fileName, name);
      std::replace(name.begin(), name.end(), '\\', '/');
      name = patchedPath + "/" + name;
    }
    newBytes += FactsOf(name).size;
  }
  int64_t packageBytes = int64_t(WritePayload(package).size());
  if (packageBytes > newBytes)
    Warn(Say("warning: the package ({} bytes) is larger than the new file{} ({} bytes): shipping the new file is smaller",
             {std::to_string(packageBytes), folders ? "s" : "", std::to_string(newBytes)}));

  std::string toml = PackageToToml(package);
  if (output.empty() && buildOutput.empty()) PrintOut(toml);
  if (!output.empty() && !WriteFileAtomically(output, toml, error)) return Fail(error);
  if (!buildOutput.empty() && !BuildPatchProgram(runtimePath, package, buildOutput, error)) return Fail(error);
  size_t entries = 0;
  for (const TargetDescription& target : package.targets) entries += target.entries.size();
  if (verbosity >= 0)
    Warn(Say("diff: {} entries, verified by applying them to the original in memory", {std::to_string(entries)}));
  return ExitDone;
}

// Whether the target holds the patch already: with the checks off, on an
// overlay, the entries write (or cut) and yet change no byte. A package
// whose patterns are simply absent proves nothing and does not count.
bool AlreadyPatched(const std::string& path, const TargetRecord& target) {
  OverlayLayer layer;
  TargetRunOptions options;
  options.checksOff = true;
  options.simulation = &layer;
  TargetRunProgress quiet;
  TargetRunResult result = RunTargetPatch(path.c_str(), target, options, quiet);
  FinishTargetRun(result);
  bool wrote = result.outcome.bytesWritten != 0 || result.outcome.truncated;
  return result.status == Patched && wrote && !layer.WouldChange();
}

// A new copy of the file at from, at to; false (with error) when it cannot be made.
bool CopyWhole(const std::string& from, const std::string& to, std::string& error) {
  FileHandle source = OpenFileForReading(from.c_str());
  uint32_t failure = source ? 0 : LastFileError();
  if (source) {
    SystemFile in(source);
    if (CopyToNewFile(in, source, to.c_str(), &failure) == BackupMade) failure = 0;
    CloseFile(source);
  }
  if (failure) error = Say("{}: cannot be written: {}", {to, SystemReason(failure)});
  return failure == 0;
}

// Every target to the file of its name inside folder: all are checked
// first and nothing is written unless every one passes (or holds the patch
// already). The files are then patched one by one, each through its own
// journal and after a whole undo copy of it; a folder journal lists them
// first. If a target fails, or the run is interrupted, the ones patched
// before it are put back from their copies, so the folder ends as it was
// or wholly patched; if the tool dies, the next apply (or recover) puts the
// folder back from the same files.
int ApplyToFolder(const std::string& folder, int only, bool noBackup, bool requireBackup, bool dryRun) {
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
  for (int i = 0; i < patchPackage.targetCount; i++) {
    if (only >= 0 && i != only) continue;
    const TargetRecord& target = patchPackage.targets[i];
    std::string name(target.fileName.bytes, target.fileName.length), utf8 = FolderPathOf(target);
    if (utf8.empty()) {
      allPass = false;
      Error(Say("target {}: \"{}\" names no file in a folder; apply it to a file with --target {}",
               {std::to_string(i), ShownText(name), std::to_string(i)}));
      continue;
    }
    if (LeadsOutOf(folder, utf8)) {
      allPass = false;
      Error(Say("target \"{}\": the name leads out of the folder {}; refused", {ShownText(name), folder}));
      continue;
    }
    std::string path = folder + "/" + utf8;
    OverlayLayer layer;
    TargetRunOptions options;
    options.simulation = &layer;
    TargetRunProgress quiet;
    TargetRunResult result = RunTargetPatch(path.c_str(), target, options, quiet);
    FinishTargetRun(result);
    bool already = (result.status == SizeMismatch || result.status == CrcMismatch) && AlreadyPatched(path, target);
    if (result.status == Patched && !layer.WouldChange())
      result.status = NothingToPatch;
    if (result.status != Patched && !already) {
      allPass = false;
      Error(DescribeResult(path, result, uint32_t(target.expectedSize), target.expectedCrc));
      continue;
    }
    plan.push_back({utf8, path, &target, already});
    if (dryRun && !already) {
      Tell(Say("{}: dry run, nothing written; the patch would change:", {path}));
      if (verbosity >= 0) PrintOut(RangeListing(layer));
    } else if (dryRun) {
      Tell(Say("{}: already patched; nothing written", {path}));
    }
  }
  if (!allPass) {
    Error(Say("{}: not patched: a target failed its checks; nothing was written", {folder}));
    return ExitCheckFailed;
  }
  if (dryRun) return ExitDone;

  std::string error, listing;
  for (const Planned& step : plan)
    if (!step.already) listing += std::string(FactsOf(step.path + BackupSuffix).exists ? "1 " : "0 ") + step.name + "\n";
  std::string journalPath = folder + "/" + FolderJournalName;
  if (!WriteFileAtomically(journalPath, listing, error)) {
    Error(error);
    Error(Say("{}: not patched: the folder was left as it was", {folder}));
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
      if (!MoveFileOver(undoOf(done).c_str(), done.path.c_str())) {
        Error(Say("{}: cannot be restored: {}", {done.path, SystemReason(LastFileError())}));
        whole = false;
        continue;
      }
      if (done.backupMade) RemoveFile((done.path + BackupSuffix).c_str());
      Tell(Say("{}: put back as it was", {done.path}));
    }
    if (!whole) return;  // the folder journal stays: recover finishes the job
    RemoveFile(journalPath.c_str());
    for (const Planned& done : plan) RemoveFile(undoOf(done).c_str());
  };
  for (size_t k = 0; k < plan.size(); k++) {
    Planned& step = plan[k];
    if (step.already) {
      Tell(Say("{}: already patched; nothing written", {step.path}));
      continue;
    }
    // The undo copy is whole under its name or not there at all.
    std::string partial = undoOf(step) + ".partial";
    RemoveFile(partial.c_str());
    bool copied = CopyWhole(step.path, partial, error);
    if (copied && !MoveFileToNewName(partial.c_str(), undoOf(step).c_str())) {
      error = Say("{}: cannot be written: {}", {undoOf(step), SystemReason(LastFileError())});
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
      Error(Say("{}: not patched: the folder was left as it was", {folder}));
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

// --target N, when given, must name a target of the loaded package.
bool GivenTargetExists(int given, std::string& error) {
  if (given == -1 || (given >= 0 && given < patchPackage.targetCount)) return true;
  error = Say("--target {}: the package has {} target(s), numbered from 0",
              {std::to_string(given), std::to_string(patchPackage.targetCount)});
  return false;
}

// The target a file is: the one --target gives; else the one whose name
// its path ends with ("win\x64\7za.exe" for .../win/x64/7za.exe); else
// the first.
int TargetNamedBy(const std::string& path, int given) {
  if (given >= 0) return given;
  std::string unified = path;
  std::replace(unified.begin(), unified.end(), '\\', '/');
  for (int i = 0; i < patchPackage.targetCount; i++) {
    std::string name = FolderPathOf(patchPackage.targets[i]);
    if (name.empty()) continue;
    if (unified == name || (unified.size() > name.size() && unified.compare(unified.size() - name.size(), name.size(), name) == 0 &&
                            unified[unified.size() - name.size() - 1] == '/'))
      return i;
  }
  return 0;
}

int Apply(const std::string& program, const std::string& targetPath, int given, bool noBackup, bool requireBackup,
          bool dryRun) {
  std::string error;
  if (!LoadWholePackage(program, error)) return Fail(error);
  if (!GivenTargetExists(given, error)) return Fail(error);
  if (noBackup && requireBackup) return Fail(Say("--no-backup and --require-backup exclude each other"));
  if (FactsOf(targetPath).folder) return ApplyToFolder(targetPath, given, noBackup, requireBackup, dryRun);
  const TargetRecord& target = patchPackage.targets[TargetNamedBy(targetPath, given)];

  OverlayLayer layer;
  TargetRunOptions options;
  options.backupWanted = !noBackup;
  options.requireBackup = requireBackup;
  if (dryRun) options.simulation = &layer;
  else options.preview = &layer;
  volatile int stop = 0;
  options.stop = &stop;
  TerminalProgress progress(&stop, &layer);
  TargetRunResult result = RunTargetPatch(targetPath.c_str(), target, options, progress);
  progress.Clear();
  StopWhenInterrupted(nullptr);
  FinishTargetRun(result);
  if (result.recovered)
    Warn(Say("{}: an interrupted patch was put back from {}", {targetPath, targetPath + JournalSuffix}));
  if (stop) return Complain(ExitInterrupted, DescribeResult(targetPath, result, uint32_t(target.expectedSize), target.expectedCrc));

  std::string line = DescribeResult(targetPath, result, uint32_t(target.expectedSize), target.expectedCrc);
  if ((result.status == SizeMismatch || result.status == CrcMismatch) && AlreadyPatched(targetPath, target)) {
    Tell(Say("{}: already patched; nothing written", {targetPath}));
    if (verbosity > 0) Warn(line);
    return ExitDone;
  }
  if (result.status != Patched) return Complain(ExitCodeFor(result.status), line);
  std::string backup = DescribeBackup(targetPath, result);
  if (!backup.empty()) Warn(backup);
  ReportEntries(targetPath, target, layer);

  if (!dryRun) {
    Tell(line);
    if (verbosity > 0 && result.backup == BackupMade) Tell(Say("backup: {}", {targetPath + BackupSuffix}));
    return ExitDone;
  }
  if (!layer.settled()) return Fail(Say("{}: the dry run could not compare its result", {targetPath}));
  if (layer.ranges().empty() && layer.sizeBefore() == layer.sizeAfter())
    return Complain(ExitCheckFailed, Say("{}: nothing to patch: the package would change no byte", {targetPath}));
  Tell(Say("{}: dry run, nothing written; the patch would change:", {targetPath}));
  if (verbosity >= 0) PrintOut(RangeListing(layer));
  return ExitDone;
}

// The backup checked against the package's size and CRC-32; an empty text
// when it matches, else why not.
std::string BackupMismatch(PatchFile& backupFile, const std::string& backup, const TargetRecord& target) {
  int64_t size = 0;
  uint32_t crc = 0;
  ProgressSink quiet;
  if (!backupFile.Size(&size) || (target.checkCrc && !FileCrc32(backupFile, quiet, &crc)))
    return Say("{}: cannot be read: {}", {backup, SystemReason(backupFile.Error())});
  if (target.checkSize && uint64_t(size) != uint32_t(target.expectedSize))
    return Say("{}: size mismatch: expected {} bytes, found {}",
               {backup, std::to_string(uint32_t(target.expectedSize)), std::to_string(size)});
  if (target.checkCrc && crc != target.expectedCrc)
    return Say("{}: CRC-32 mismatch: expected {}, found {}", {backup, FormatCrc(target.expectedCrc), FormatCrc(crc)});
  return "";
}

// TARGET.bak back over TARGET, in place and through a journal, so that the
// file keeps its links, permissions and hold, and ends whole as the backup
// or as it was. The backup is checked against the package first; without
// one it cannot be checked, and only --force restores it, keeping the file
// it replaces as TARGET.replaced.
int Restore(const std::string& targetPath, const std::string& program, int given, bool force);

// Every target's file in folder (or the one --target gives) restored from
// its backup: the package names the files.
int RestoreFolder(const std::string& folder, const std::string& program, int given, bool force) {
  std::string error;
  if (program.empty()) return Fail(Say("{}: a folder is restored with --package: the package names its files", {folder}));
  if (!LoadWholePackage(program, error)) return Fail(error);
  if (!GivenTargetExists(given, error)) return Fail(error);
  int code = ExitDone, count = patchPackage.targetCount;
  for (int i = 0; i < count; i++) {
    if (given >= 0 && i != given) continue;
    std::string name = FolderPathOf(patchPackage.targets[i]);
    if (name.empty() || LeadsOutOf(folder, name)) continue;
    if (!FactsOf(folder + "/" + name + BackupSuffix).regular) continue;  // never patched with a backup
    code = std::max(code, Restore(folder + "/" + name, program, i, force));
  }
  return code;
}

int Restore(const std::string& targetPath, const std::string& program, int given, bool force) {
  if (FactsOf(targetPath).folder) return RestoreFolder(targetPath, program, given, force);
  std::string backup = targetPath + BackupSuffix, replaced = targetPath + ".replaced", error;
  if (!FactsOf(backup).regular) return Complain(ExitCheckFailed, Say("{}: no backup to restore", {targetPath}));
  const TargetRecord* target = nullptr;
  if (!program.empty()) {
    if (!LoadWholePackage(program, error)) return Fail(error);
    if (!GivenTargetExists(given, error)) return Fail(error);
    target = &patchPackage.targets[TargetNamedBy(targetPath, given)];
    if (!target->checkSize && !target->checkCrc)
      return Complain(ExitCheckFailed,
                      Say("{}: the package checks neither size nor CRC-32: there is nothing to check the backup against",
                          {backup}));
  } else if (!force) {
    return Complain(ExitCheckFailed,
                    Say("{}: without --package the backup cannot be checked; give the patch program with --package, "
                        "or --force to restore it unchecked (the file it replaces is then kept as {})",
                        {backup, replaced}));
  }
  bool keepReplaced = !target;  // --force restores unchecked, and keeps what it replaces
  FileHandle source = OpenFileForReading(backup.c_str());
  if (!source) return Complain(ExitCheckFailed, Say("{}: cannot be read: {}", {backup, SystemReason(LastFileError())}));
  SystemFile backupFile(source);
  std::string why = target ? BackupMismatch(backupFile, backup, *target) : "";
  if (!why.empty()) {
    CloseFile(source);
    return Complain(ExitCheckFailed, Say("{}: the backup does not match the package: {}", {targetPath, why}));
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
      return Complain(ExitCheckFailed, Say("{}: cannot be restored: {}", {targetPath, SystemReason(LastFileError())}));
    }
    SystemFile file(held);
    uint32_t failure = 0;
    JournalRecovery recovery = RecoverTarget(targetPath.c_str(), file, &failure);
    TargetRunResult result = {};
    if (recovery == JournalNotMatching || recovery == JournalUnusable) {
      result.status = recovery == JournalNotMatching ? JournalForeign : JournalFailed;
      result.error = failure;
    } else if (keepReplaced && CopyToNewFile(file, held, replaced.c_str(), &failure) != BackupMade) {
      result.status = OpenFailed;
      error = Say("{}: cannot be written: {}", {replaced, SystemReason(failure)});
    } else {
      volatile int stop = 0;
      StopWhenInterrupted(&stop);
      result = OverwriteTarget(targetPath.c_str(), file, backupFile, &stop);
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
    Warn(Say("warning: {} could not be removed: {}", {backup, SystemReason(LastFileError())}));
  Tell(Say("{}: restored from {}", {targetPath, backup}));
  if (keepReplaced) Tell(Say("{}: the file it replaced is kept as {}", {targetPath, replaced}));
  return ExitDone;
}

// An unknown command names itself and the nearest known one.
int UnknownCommand(const std::string& word) {
  std::string nearest = NearestWord(word, std::vector<std::string>(std::begin(Commands), std::end(Commands)));
  if (nearest.empty()) return Fail(Say("unknown command '{}'", {word}));
  return Fail(Say("unknown command '{}'; did you mean '{}'?", {word, nearest}));
}

}  // namespace

int main(int argc, char** argv) {
  // Interruptions are caught from the start: Windows' own handling of
  // Ctrl+C ends a console program with exit code 0 under Wine.
  StopWhenInterrupted(nullptr);
  std::vector<std::string> arguments = CommandLineArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  argc = int(pointers.size());
  argv = pointers.data();
  if (argc > 1 && argv[1][0] != '-' &&
      std::none_of(std::begin(Commands), std::end(Commands), [&](const char* c) { return std::string(c) == argv[1]; }))
    return UnknownCommand(argv[1]);

  CLI::App app{"quillbrand: make, check, apply and undo self-applying patch programs"};
  app.require_subcommand(1);
  // "/x" is a path on every system, never an option.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "quillbrand " QUILLBRAND_VERSION);
  app.footer(
      "Exit codes: 0 done, or already patched; 1 a check failed, nothing to patch, or the patch failed\n"
      "(and the file was put back as it was); 2 bad usage, or a package that cannot be read or is damaged;\n"
      "130 interrupted (Ctrl+C or a termination request; the file was put back as it was).\n"
      "Messages are Chinese when LC_ALL, LC_MESSAGES or LANG names a Chinese locale. See quillbrand(1).");
  bool quiet = false, verbose = false;
  auto talk = [&](CLI::App* command) {
    command->add_flag("-q,--quiet", quiet, "print only errors");
    command->add_flag("-v,--verbose", verbose, "say more");
  };

  std::string description, output, runtime;
  bool force = false;
  CLI::App* build = app.add_subcommand("build", "build a patch program from a package description (TOML)");
  build->add_option("PACKAGE", description, "the package description (see docs/package-format.md)")->required();
  build->add_option("-o,--output", output, "the patch program to write")->required();
  build->add_option("--runtime", runtime, "the bare runtime exe (default: the one installed with this tool)");
  build->add_flag("--force", force, "build entry kinds 6-255 (applied as replace_all)");
  talk(build);

  std::string original, patched, diffOutput, diffBuild;
  DiffTexts texts;
  CLI::App* diff = app.add_subcommand("diff", "derive a package that turns ORIGINAL into PATCHED (files or folders)");
  diff->add_option("ORIGINAL", original, "the file (or folder) as it is before the patch")->required();
  diff->add_option("PATCHED", patched, "the same file (or folder) as the patch should leave it")->required();
  diff->add_option("-o,--output", diffOutput, "write the package description here (default: stdout)");
  diff->add_option("--build", diffBuild, "also build the patch program");
  diff->add_option("--runtime", runtime, "the bare runtime exe (default: the one installed with this tool)");
  diff->add_option("--caption", texts.caption, "the window's caption (default: \"补丁 ORIGINAL\")");
  diff->add_option("--title", texts.title, "the title line (default: the caption)");
  diff->add_option("--description", texts.description, "the description box's text");
  diff->add_option("--about", texts.about, "the About window's text");
  diff->add_option("--name", texts.name, "the target's file name (default: ORIGINAL's name)");
  talk(diff);

  std::string program;
  bool json = false, toml = false;
  CLI::App* inspect = app.add_subcommand("inspect", "show the package a patch program carries");
  inspect->add_option("PROGRAM", program, "a patch program")->required();
  inspect->add_flag("--json", json, "one JSON document (format 2, keys as in the description)");
  inspect->add_flag("--toml", toml, "the package description, every field: build gives the same program back");

  std::string target;
  int targetIndex = -1;  // not given: found by the file's name, else the first
  bool noBackup = false, requireBackup = false, dryRun = false;
  CLI::App* apply = app.add_subcommand("apply", "check and patch TARGET as the patch program would");
  apply->add_option("PROGRAM", program, "the patch program whose package to apply")->required();
  apply->add_option("TARGET", target, "the file to patch, or a folder: every target to the file of its name in it")
      ->required();
  apply->add_option("--target", targetIndex,
                    "which target of the package (from 0); by default the one whose name the file's path ends with, "
                    "else the first; with a folder, only that one");
  apply->add_flag("--no-backup", noBackup, "make no TARGET.bak copy");
  apply->add_flag("--require-backup", requireBackup, "refuse to patch unless a TARGET.bak copy is made");
  apply->add_flag("--dry-run", dryRun, "change nothing; list the byte ranges the patch would change");
  talk(apply);

  std::string restorePackage;
  CLI::App* restore = app.add_subcommand("restore", "put TARGET.bak back over TARGET and remove it");
  restore->add_option("TARGET", target, "the patched file")->required();
  restore->add_option("--package", restorePackage, "first check the backup against this patch program's package");
  restore->add_option("--target", targetIndex, "which target of that package (from 0); by default found by name");
  bool restoreForce = false;
  restore->add_flag("--force", restoreForce, "restore a backup that cannot be checked; keep the file it replaces as TARGET.replaced");
  talk(restore);

  std::string recoverPath;
  CLI::App* recover = app.add_subcommand("recover", "put back what an interrupted apply left half done, and nothing more");
  recover->add_option("TARGET", recoverPath, "the file, or the folder, that was being patched")->required();
  talk(recover);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    int code = app.exit(failure);
    return code == 0 ? ExitDone : ExitBadInput;
  }
  verbosity = quiet ? -1 : verbose ? 1 : 0;
  if (*build) return Build(description, output, runtime, force);
  if (*diff) return Diff(original, patched, diffOutput, diffBuild, runtime, texts);
  if (*inspect) {
    if (json && toml) return Fail(Say("--json and --toml exclude each other"));
    return Inspect(program, json ? "json" : toml ? "toml" : "text");
  }
  if (*restore) return Restore(target, restorePackage, targetIndex, restoreForce);
  if (*recover) return Recover(recoverPath);
  return Apply(program, target, targetIndex, noBackup, requireBackup, dryRun);
}
