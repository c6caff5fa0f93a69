// quillbrand: build, diff, inspect, apply and undo patch programs.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "builder/apply_report.h"
#include "builder/codepage.h"
#include "builder/messages.h"
#include "builder/package_description.h"
#include "builder/package_diff.h"
#include "builder/patch_program.h"
#include "builder/tool_system.h"
#include "package/package_model.h"
#include "package/payload_reader.h"
#include "workflow/fixed_texts.h"

#ifndef QUILLBRAND_VERSION
#define QUILLBRAND_VERSION "0.4.0"
#endif

namespace {

const char* const Commands[] = {"build", "diff", "inspect", "apply", "restore"};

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

void Warn(const std::string& message) { PrintError("quillbrand: " + message + "\n"); }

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
  TerminalProgress() : draw_(verbosity >= 0 && StandardErrorIsTerminal()) {}
  ~TerminalProgress() { Clear(); }
  void ChecksumStarted() override { phase_ = Say("checksum"); }
  void ChecksumBlock(int32_t done, int32_t total) override { Draw(ProgressPercent(done, total)); }
  void PatchStarted() override { phase_.clear(); }
  void EntryStarted(int32_t index, int32_t count) override {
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
  bool drawn_ = false;
  double last_ = 0;
  std::string phase_;
};

int Build(const std::string& description, const std::string& output, const std::string& runtime, bool force) {
  PackageDescription package;
  std::string error;
  BuildOptions options;
  options.allowUnnamedKinds = force;
  std::string runtimePath = runtime.empty() ? DefaultRuntime() : runtime;
  if (OverwritesInput(output, {description, runtimePath}, error)) return Fail(error);
  if (!ReadPackageFile(description, options, package, error)) return Fail(error);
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

int Diff(const std::string& originalPath, const std::string& patchedPath, const std::string& output,
         const std::string& buildOutput, const std::string& runtime, const DiffTexts& texts) {
  std::string error;
  std::string runtimePath = buildOutput.empty() ? runtime : runtime.empty() ? DefaultRuntime() : runtime;
  for (const std::string& out : {output, buildOutput})
    if (OverwritesInput(out, {originalPath, patchedPath, runtimePath}, error)) return Fail(error);
  if (!output.empty() && output == buildOutput) return Fail(Say("{}: is also an input; refusing to overwrite it", {output}));

  PackageDescription package;
  TargetDescription target;
  std::string caption = texts.caption.empty() ? "补丁 " + BaseName(originalPath) : texts.caption;
  if (!PackageText(caption, "--caption", package.windowCaption, error) ||
      !PackageText(texts.title.empty() ? caption : texts.title, "--title", package.titleText, error) ||
      !PackageText(texts.description, "--description", package.descriptionText, error) ||
      !PackageText(texts.about, "--about", package.aboutText, error) ||
      !PackageText(texts.name.empty() ? BaseName(originalPath) : texts.name, "--name", target.fileName, error))
    return Fail(error);

  TerminalProgress progress;
  bool derived = DeriveTarget(originalPath, patchedPath, target, error,
                              [&](int percent) { progress.Phase(Say("diff"), percent); });
  progress.Clear();
  if (!derived) return Fail(error);
  Utf8ToCp936(std::to_string(target.expectedSize) + " 字节", target.sizeText);
  target.hasDate = 1;
  Utf8ToCp936(DateText(originalPath), target.dateText);
  package.targets = {target};
  if (!CheckPackage(package, BuildOptions(), error)) return Fail(error);

  // A shift (an insertion or deletion) shows as most of the rest changing.
  ChangeSpread spread = SpreadOf(target, FactsOf(originalPath).size, FactsOf(patchedPath).size);
  int64_t after = spread.commonBytes - spread.firstDifference;
  if (spread.firstDifference >= 0 && after >= 4096 && spread.changedBytes * 2 > after)
    Warn(Say("warning: the files differ by a shift (an insertion or deletion?): {} of the {} bytes after offset {} differ; "
             "a byte patch cannot insert, so the package is large",
             {std::to_string(spread.changedBytes), std::to_string(after), std::to_string(spread.firstDifference)}));

  std::string toml = PackageToToml(package);
  if (output.empty() && buildOutput.empty()) PrintOut(toml);
  if (!output.empty() && !WriteFileAtomically(output, toml, error)) return Fail(error);
  if (!buildOutput.empty() && !BuildPatchProgram(runtimePath, package, buildOutput, error)) return Fail(error);
  if (verbosity >= 0)
    Warn(Say("diff: {} entries, verified by applying them to the original in memory",
             {std::to_string(target.entries.size())}));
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

int Apply(const std::string& program, const std::string& targetPath, int targetIndex, bool noBackup,
          bool requireBackup, bool dryRun) {
  std::string error;
  if (!LoadPatchProgram(program, error)) return Fail(error);
  if (targetIndex < 0 || targetIndex >= patchPackage.targetCount)
    return Fail(Say("--target {}: the package has {} target(s), numbered from 0",
                    {std::to_string(targetIndex), std::to_string(patchPackage.targetCount)}));
  if (noBackup && requireBackup) return Fail(Say("--no-backup and --require-backup exclude each other"));
  const TargetRecord& target = patchPackage.targets[targetIndex];

  OverlayLayer layer;
  TargetRunOptions options;
  options.backupWanted = !noBackup;
  options.requireBackup = requireBackup;
  if (dryRun) options.simulation = &layer;
  else options.preview = &layer;
  TerminalProgress progress;
  TargetRunResult result = RunTargetPatch(targetPath.c_str(), target, options, progress);
  progress.Clear();
  FinishTargetRun(result);

  std::string line = DescribeResult(targetPath, result, uint32_t(target.expectedSize), target.expectedCrc);
  if ((result.status == SizeMismatch || result.status == CrcMismatch) && AlreadyPatched(targetPath, target)) {
    Tell(Say("{}: already patched; nothing written", {targetPath}));
    if (verbosity > 0) Warn(line);
    return ExitDone;
  }
  if (result.status != Patched) return Complain(ExitCodeFor(result.status), line);
  std::string backup = DescribeBackup(targetPath, result);
  if (!backup.empty()) Warn(backup);

  if (!dryRun) {
    Tell(line);
    if (verbosity > 0 && result.backup == BackupMade) Tell(Say("backup: {}", {targetPath + BackupSuffix}));
    return ExitDone;
  }
  if (!layer.settled()) return Fail(Say("{}: the dry run could not compare its result", {targetPath}));
  if (layer.ranges().empty() && layer.sizeBefore() == layer.sizeAfter())
    return Complain(ExitCheckFailed, Say("{}: nothing to patch: the package would change no byte", {targetPath}));
  Tell(Say("{}: dry run, nothing written; the patch would change:", {targetPath}));
  if (verbosity >= 0) {
    std::string list;
    for (const OverlayFile::Range& range : layer.ranges())
      list += Say("  bytes {} to {}", {std::to_string(range.start), std::to_string(range.end - 1)}) + "\n";
    if (layer.sizeBefore() != layer.sizeAfter())
      list += Say("  length {} -> {}", {std::to_string(layer.sizeBefore()), std::to_string(layer.sizeAfter())}) + "\n";
    PrintOut(list);
  }
  return ExitDone;
}

int Restore(const std::string& targetPath, const std::string& program, int targetIndex) {
  std::string backup = targetPath + BackupSuffix, error;
  if (!FactsOf(backup).regular)
    return Complain(ExitCheckFailed, Say("{}: no backup to restore", {targetPath}));
  std::string bytes;
  if (!ReadWholeFile(backup, bytes)) return Complain(ExitCheckFailed, Say("{}: cannot be read: {}", {backup, SystemReason(5)}));
  if (!program.empty()) {
    if (!LoadPatchProgram(program, error)) return Fail(error);
    if (targetIndex < 0 || targetIndex >= patchPackage.targetCount)
      return Fail(Say("--target {}: the package has {} target(s), numbered from 0",
                      {std::to_string(targetIndex), std::to_string(patchPackage.targetCount)}));
    const TargetRecord& target = patchPackage.targets[targetIndex];
    if (!target.checkSize && !target.checkCrc)
      return Complain(ExitCheckFailed,
                      Say("{}: the package checks neither size nor CRC-32: there is nothing to check the backup against",
                          {backup}));
    uint32_t crc = ~Crc32Update(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), 0xFFFFFFFFu);
    std::string why;
    if (target.checkSize && bytes.size() != uint32_t(target.expectedSize))
      why = Say("{}: size mismatch: expected {} bytes, found {}",
                {backup, std::to_string(uint32_t(target.expectedSize)), std::to_string(bytes.size())});
    else if (target.checkCrc && crc != target.expectedCrc)
      why = Say("{}: CRC-32 mismatch: expected {}, found {}", {backup, FormatCrc(target.expectedCrc), FormatCrc(crc)});
    if (!why.empty()) return Complain(ExitCheckFailed, Say("{}: the backup does not match the package: {}", {targetPath, why}));
  }
  // No patch run may hold the target meanwhile.
  FileHandle held = nullptr;
  if (FactsOf(targetPath).exists) {
    held = OpenTargetFile(targetPath.c_str());
    if (!held)
      return Complain(ExitCheckFailed, Say("{}: cannot be restored: {}", {targetPath, SystemReason(LastFileError())}));
  }
  bool written = WriteFileAtomically(targetPath, bytes, error);
  if (held) CloseFile(held);
  if (!written) return Complain(ExitCheckFailed, error);
  if (!RemoveFile(backup.c_str())) Warn(Say("warning: no backup made: {}: {}", {backup, SystemReason(5)}));
  Tell(Say("{}: restored from {}", {targetPath, backup}));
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
  app.set_version_flag("--version", "quillbrand " QUILLBRAND_VERSION);
  app.footer(
      "Exit codes: 0 done, or already patched; 1 a check failed, nothing to patch, or the patch failed\n"
      "(and the file was put back as it was); 2 bad usage, or a package that cannot be read.\n"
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
  CLI::App* diff = app.add_subcommand("diff", "derive a package that turns ORIGINAL into PATCHED");
  diff->add_option("ORIGINAL", original, "the file as it is before the patch")->required();
  diff->add_option("PATCHED", patched, "the same file as the patch should leave it")->required();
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
  int targetIndex = 0;
  bool noBackup = false, requireBackup = false, dryRun = false;
  CLI::App* apply = app.add_subcommand("apply", "check and patch TARGET as the patch program would");
  apply->add_option("PROGRAM", program, "the patch program whose package to apply")->required();
  apply->add_option("TARGET", target, "the file to patch")->required();
  apply->add_option("--target", targetIndex, "which target of the package (from 0)");
  apply->add_flag("--no-backup", noBackup, "make no TARGET.bak copy");
  apply->add_flag("--require-backup", requireBackup, "refuse to patch unless a TARGET.bak copy is made");
  apply->add_flag("--dry-run", dryRun, "change nothing; list the byte ranges the patch would change");
  talk(apply);

  std::string restorePackage;
  CLI::App* restore = app.add_subcommand("restore", "put TARGET.bak back over TARGET and remove it");
  restore->add_option("TARGET", target, "the patched file")->required();
  restore->add_option("--package", restorePackage, "first check the backup against this patch program's package");
  restore->add_option("--target", targetIndex, "which target of that package (from 0)");
  talk(restore);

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
    if (json && toml) return Fail("--json and --toml exclude each other");
    return Inspect(program, json ? "json" : toml ? "toml" : "text");
  }
  if (*restore) return Restore(target, restorePackage, targetIndex);
  return Apply(program, target, targetIndex, noBackup, requireBackup, dryRun);
}
