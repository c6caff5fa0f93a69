// quillbrand: build, diff, inspect and apply patch programs.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

#include "builder/apply_report.h"
#include "builder/codepage.h"
#include "builder/package_description.h"
#include "builder/package_diff.h"
#include "builder/patch_program.h"
#include "package/package_model.h"
#include "package/payload_reader.h"
#include "workflow/fixed_texts.h"

#ifndef QUILLBRAND_VERSION
#define QUILLBRAND_VERSION "0.3.0"
#endif

namespace {

int Fail(const std::string& message) {
  std::cerr << "quillbrand: " << message << "\n";
  return ExitBadInput;
}

int FailWith(int code, const std::string& message) {
  std::cerr << "quillbrand: " << message << "\n";
  return code;
}

// Whether two paths name the same file (an output that would overwrite an input).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool RefuseOverwritingInput(const std::string& output, std::initializer_list<std::string> inputs, std::string& error) {
  for (const std::string& input : inputs)
    if (!input.empty() && !output.empty() && SameFile(output, input)) {
      error = output + ": is also an input; refusing to overwrite it";
      return true;
    }
  return false;
}

// The runtime beside this program, as scripts/build lays out dist/.
std::string DefaultRuntime() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  for (const char* candidate : {"quillbrand-runtime.exe", "../../dist/quillbrand-runtime.exe", "../win32/quillbrand-runtime.exe"}) {
    struct stat status;
    if (stat((folder + candidate).c_str(), &status) == 0) return folder + candidate;
  }
  return folder + "quillbrand-runtime.exe";
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

int Build(const std::string& description, const std::string& output, const std::string& runtime, bool force) {
  PackageDescription package;
  std::string error;
  BuildOptions options;
  options.allowUnnamedKinds = force;
  std::string runtimePath = runtime.empty() ? DefaultRuntime() : runtime;
  if (RefuseOverwritingInput(output, {description, runtimePath}, error)) return Fail(error);
  if (!ReadPackageFile(description, options, package, error)) return Fail(error);
  if (!BuildPatchProgram(runtime.empty() ? DefaultRuntime() : runtime, package, output, error)) return Fail(error);
  std::cout << "built " << output << ": " << package.targets.size() << " target(s)\n";
  return 0;
}

int Inspect(const std::string& program, bool json) {
  InspectedProgram result;
  std::string error;
  if (!InspectProgram(program, result, error)) return Fail(error);
  std::cout << (json ? InspectionJson(program, result) : InspectionText(program, result));
  if (!result.hasPackage) return ExitBadInput;
  return result.damaged ? ExitCheckFailed : ExitDone;
}

std::string DateText(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&status.st_mtime));
  return text;
}

int Diff(const std::string& originalPath, const std::string& patchedPath, const std::string& output,
         const std::string& buildOutput, const std::string& runtime) {
  std::string error;
  for (const std::string& out : {output, buildOutput})
    if (RefuseOverwritingInput(out, {originalPath, patchedPath, runtime}, error)) return Fail(error);
  MappedFile originalFile(originalPath), patchedFile(patchedPath);
  if (!originalFile.ok) return Fail(originalPath + ": cannot be read");
  if (!patchedFile.ok) return Fail(patchedPath + ": cannot be read");
  std::string_view original = originalFile.bytes, patched = patchedFile.bytes;
  if (original.size() >= 0x80000000u || patched.size() >= 0x80000000u)
    return Fail("files of 2 GiB or more cannot be patched");
  TargetDescription target;
  if (!DeriveTarget(originalPath, original, patched, target, error)) return Fail(error);
  Utf8ToCp936(BaseName(originalPath), target.fileName);
  Utf8ToCp936(std::to_string(original.size()) + " 字节", target.sizeText);
  target.hasDate = 1;
  Utf8ToCp936(DateText(originalPath), target.dateText);
  PackageDescription package;
  Utf8ToCp936("补丁 " + BaseName(originalPath), package.windowCaption);
  package.titleText = package.windowCaption;
  package.targets = {target};
  if (!CheckPackage(package, BuildOptions(), error)) return Fail(error);
  std::string toml = PackageToToml(package);
  if (output.empty() && buildOutput.empty()) std::cout << toml;
  if (!output.empty() && !WriteFileAtomically(output, toml, error)) return Fail(error);
  if (!buildOutput.empty() && !BuildPatchProgram(runtime.empty() ? DefaultRuntime() : runtime, package, buildOutput, error))
    return Fail(error);
  std::cerr << "quillbrand: diff: " << target.entries.size() << " entries, verified by applying them to the original in memory\n";
  return 0;
}


// Progress on the terminal: the phase and a percentage, redrawn at most ten
// times a second, and wiped when the run ends.
class TerminalProgress : public TargetRunProgress {
 public:
  explicit TerminalProgress(bool draw) : draw_(draw) {}
  ~TerminalProgress() { Clear(); }
  void ChecksumStarted() override { phase_ = "checksum"; }
  void ChecksumBlock(int32_t done, int32_t total) override { Draw(ProgressPercent(done, total)); }
  void PatchStarted() override { phase_ = "patch"; }
  void EntryStarted(int32_t index, int32_t count) override {
    entry_ = "entry " + std::to_string(index + 1) + " of " + std::to_string(count);
    Draw(0);
  }
  void SearchPercent(int32_t percent) override {
    if (percent != 0) Draw(percent);
  }
  void Clear() {
    if (drawn_) std::fprintf(stderr, "\r%60s\r", "");
    drawn_ = false;
  }

 private:
  void Draw(int percent) {
    if (!draw_) return;
    struct timeval now;
    gettimeofday(&now, nullptr);
    double at = double(now.tv_sec) + double(now.tv_usec) / 1e6;
    if (at - last_ < 0.1) return;
    last_ = at;
    std::string what = phase_ == "patch" && !entry_.empty() ? entry_ : phase_;
    std::fprintf(stderr, "\r%-40s %3d%%", what.c_str(), percent > 100 ? 100 : percent);
    std::fflush(stderr);
    drawn_ = true;
  }
  bool draw_;
  bool drawn_ = false;
  double last_ = 0;
  std::string phase_, entry_;
};

// Whether the target holds the patch already: with the checks off, on an
// overlay, the entries write (or cut) and yet change no byte. A package
// whose patterns are simply absent proves nothing and does not count.
bool AlreadyPatched(const std::string& path, const TargetRecord& target) {
  OverlayLayer layer;
  TargetRunOptions options;
  options.checksOff = true;
  options.simulation = &layer;
  TerminalProgress quiet(false);
  TargetRunResult result = RunTargetPatch(path.c_str(), target, options, quiet);
  FinishTargetRun(result);
  bool wrote = result.outcome.bytesWritten != 0 || result.outcome.truncated;
  return result.status == Patched && wrote && !layer.WouldChange();
}

int Apply(const std::string& program, const std::string& targetPath, int targetIndex, bool noBackup,
          bool requireBackup, bool dryRun, int verbosity) {
  std::string error;
  if (!LoadPatchProgram(program, error)) return Fail(error);
  if (targetIndex < 0 || targetIndex >= patchPackage.targetCount)
    return Fail("--target " + std::to_string(targetIndex) + ": the package has " +
                std::to_string(patchPackage.targetCount) + " target(s), numbered from 0");
  if (noBackup && requireBackup) return Fail("--no-backup and --require-backup exclude each other");
  const TargetRecord& target = patchPackage.targets[targetIndex];

  OverlayLayer layer;
  TargetRunOptions options;
  options.backupWanted = !noBackup;
  options.requireBackup = requireBackup;
  if (dryRun) options.simulation = &layer;
  else options.preview = &layer;
  TerminalProgress progress(verbosity >= 0 && isatty(2));
  TargetRunResult result = RunTargetPatch(targetPath.c_str(), target, options, progress);
  progress.Clear();
  FinishTargetRun(result);

  std::string line = DescribeResult(targetPath, result, uint32_t(target.expectedSize), target.expectedCrc);
  if ((result.status == SizeMismatch || result.status == CrcMismatch) && AlreadyPatched(targetPath, target)) {
    if (verbosity >= 0) std::cout << "quillbrand: " << targetPath << ": already patched; nothing written\n";
    if (verbosity > 0) std::cerr << "quillbrand: " << line << "\n";
    return ExitDone;
  }
  if (result.status != Patched) {
    std::cerr << "quillbrand: " << line << "\n";
    return ExitCodeFor(result.status);
  }
  std::string backup = DescribeBackup(targetPath, result);
  if (!backup.empty()) std::cerr << "quillbrand: warning: " << backup << "\n";

  if (!dryRun) {
    if (verbosity >= 0) std::cout << "quillbrand: " << line << "\n";
    if (verbosity > 0 && result.backup == BackupMade)
      std::cout << "quillbrand: backup: " << targetPath << BackupSuffix << "\n";
    return ExitDone;
  }
  if (!layer.settled()) return Fail(targetPath + ": the dry run could not compare its result");
  const std::vector<OverlayFile::Range>& ranges = layer.ranges();
  int64_t before = layer.sizeBefore(), after = layer.sizeAfter();
  if (ranges.empty() && before == after) {
    std::cerr << "quillbrand: " << targetPath << ": nothing to patch: the package would change no byte\n";
    return ExitCheckFailed;
  }
  if (verbosity >= 0) {
    std::cout << "quillbrand: " << targetPath << ": dry run, nothing written; the patch would change:\n";
    for (const OverlayFile::Range& range : ranges)
      std::cout << "  bytes " << range.start << " to " << range.end - 1 << "\n";
    if (before != after) std::cout << "  length " << before << " -> " << after << "\n";
  }
  return ExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"quillbrand: make, check and apply self-applying patch programs"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "quillbrand " QUILLBRAND_VERSION);
  app.footer("Exit codes: 0 done (or already patched); 1 a check failed, nothing to patch, or the patch\n"
             "failed and the file was put back; 2 bad usage, or a package that cannot be read.");

  std::string description, output, runtime;
  bool force = false;
  CLI::App* build = app.add_subcommand("build", "build a patch program from a package description (TOML)");
  build->add_option("PACKAGE", description, "package description")->required();
  build->add_option("-o,--output", output, "patch program to write")->required();
  build->add_option("--runtime", runtime, "the bare runtime exe (default: beside this tool)");
  build->add_flag("--force", force, "build entry kinds 6-255 (applied as replace_all)");

  std::string original, patched, diffOutput, diffBuild;
  CLI::App* diff = app.add_subcommand("diff", "derive a package that turns ORIGINAL into PATCHED");
  diff->add_option("ORIGINAL", original, "the file as it is before the patch")->required();
  diff->add_option("PATCHED", patched, "the same file as the patch should leave it")->required();
  diff->add_option("-o,--output", diffOutput, "write the package description here (default: stdout)");
  diff->add_option("--build", diffBuild, "also build the patch program");
  diff->add_option("--runtime", runtime, "the bare runtime exe (default: beside this tool)");

  std::string program;
  bool json = false;
  CLI::App* inspect = app.add_subcommand("inspect", "show the package a patch program carries");
  inspect->add_option("PROGRAM", program, "a patch program")->required();
  inspect->add_flag("--json", json, "one JSON document");

  std::string target;
  int targetIndex = 0;
  bool noBackup = false, requireBackup = false, dryRun = false, quiet = false, verbose = false;
  CLI::App* apply = app.add_subcommand("apply", "check and patch TARGET as the patch program would");
  apply->add_option("PROGRAM", program, "the patch program whose package to apply")->required();
  apply->add_option("TARGET", target, "the file to patch")->required();
  apply->add_option("--target", targetIndex, "which target of the package (from 0)");
  apply->add_flag("--no-backup", noBackup, "make no .bak copy");
  apply->add_flag("--require-backup", requireBackup, "refuse to patch unless a .bak copy is made");
  apply->add_flag("--dry-run", dryRun, "change nothing; list the byte ranges the patch would change");
  apply->add_flag("-q,--quiet", quiet, "print only errors");
  apply->add_flag("-v,--verbose", verbose, "say more");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    int code = app.exit(failure);
    return code == 0 ? 0 : ExitBadInput;
  }
  if (*build) return Build(description, output, runtime, force);
  if (*diff) return Diff(original, patched, diffOutput, diffBuild, runtime);
  if (*inspect) return Inspect(program, json);
  return Apply(program, target, targetIndex, noBackup, requireBackup, dryRun, quiet ? -1 : verbose ? 1 : 0);
}
