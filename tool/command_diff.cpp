// diff: the package that turns one file (or folder) into another.
#include <algorithm>

#include "tool/apply_report.h"
#include "tool/codepage.h"
#include "tool/commands.h"
#include "tool/console.h"
#include "tool/messages.h"
#include "tool/output_file.h"
#include "tool/package_description.h"
#include "tool/package_diff.h"
#include "tool/patch_program.h"
#include "tool/portable_diff.h"
#include "tool/tool_system.h"

namespace {

// The last part of a path, after "/" or (on Windows) "\\".
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// Gives the file's modification time as local date text, or empty text when the path does not
// exist, so the panel then shows no date.
std::string DateText(const std::string& path) {
  FileFacts facts = FactsOf(path);
  return facts.exists ? LocalDateText(facts.modified) : "";
}

// A text the user gave (UTF-8), in code page 936 for the package.
bool PackageText(const std::string& utf8, const char* option, std::string& cp936, std::string& error) {
  // Fails when encoding fails or the CP936 text is longer than 255 bytes. The error names the
  // option and gives the byte count whenever cp936 holds more than 255 bytes; otherwise it blames
  // the character, as in "--caption: 300 bytes after encoding, the limit is 255".
  if (Utf8ToCp936(utf8, cp936) && cp936.size() <= 255) return true;
  error = std::string(option) + ": " +
          (cp936.size() > 255 ? std::to_string(cp936.size()) + " bytes after encoding, the limit is 255"
                              : "has a character that code page 936 cannot store");
  return false;
}

// One target for the file pair, with the texts the panel shows; false
// (with error) when the files cannot be diffed.
bool DiffPair(const std::string& originalPath, const std::string& patchedPath, const std::string& fileName,
              const DiffOptions& options, const std::vector<std::string>& others, TargetDescription& target,
              std::string& error) {
  // Portable entries find their place by content, and others holds the builds each entry must also
  // be found in once. For each version, only the places it was found at are listed and counted.
  if (options.portable) {
    PortableTarget portable;
    if (!DerivePortableTarget(originalPath, patchedPath, others, portable, error)) return false;
    for (const std::string& warning : portable.warnings) Warn(warning);
    for (const PortableVersion& version : portable.versions) {
      std::string places;
      int found = 0;
      for (int64_t place : version.places) {
        // A negative place counts as not found, so it is left out of both the list and the count:
        // places {120, -1, 4096} give "120, 4096", found 2 of 3.
        if (place < 0) continue;
        places += (places.empty() ? "" : ", ") + std::to_string(place);
        found++;
      }
      if (found > 0)
        Tell(Say(Message::PortableFoundIn, {version.path, std::to_string(found),
                                            std::to_string(version.places.size()), places}));
    }
    // Sorts a copy, so portable's order is kept. The element at size/2 is reported as the median
    // and the last as the maximum: {8, 12, 16, 40} gives 16 and 40.
    std::vector<int> contexts = portable.contextLengths;
    if (Verbosity() > 0 && !contexts.empty()) {
      std::sort(contexts.begin(), contexts.end());
      Tell(Say(Message::PortableContexts, {std::to_string(contexts[contexts.size() / 2]), std::to_string(contexts.back())}));
    }
    target = portable.target;
  } else {
    // DeriveTarget reports percent through the callback, which is drawn as a progress line on the
    // terminal. Clear runs before the result is checked, so the line is wiped on failure too.
    TerminalProgress progress;
    bool derived = DeriveTarget(originalPath, patchedPath, target, error,
                                [&](int percent) { progress.Phase(Say(Message::DiffPhase), percent); });
    progress.Clear();
    if (!derived) return false;
  }
  // Both paths fill the panel texts the same way: the given file name, the expected size followed
  // by "字节" in CP936, and the original's date.
  target.fileName = fileName;
  Utf8ToCp936(std::to_string(target.expectedSize) + " 字节", target.sizeText);
  target.hasDate = 1;
  Utf8ToCp936(DateText(originalPath), target.dateText);
  // A shift (an insertion or deletion) shows as most of the rest changing.
  ChangeSpread spread = SpreadOf(target, FactsOf(originalPath).size, FactsOf(patchedPath).size);
  // after counts the common bytes from the first difference on. With 10000 common bytes, a first
  // difference at 1000 and 5000 changed bytes, after is 9000 and 10000 > 9000 warns. A negative
  // first difference never warns.
  int64_t after = spread.commonBytes - spread.firstDifference;
  if (spread.firstDifference >= 0 && after >= 4096 && spread.changedBytes * 2 > after)
    Warn(Say(Message::DiffShift,
             {std::to_string(spread.changedBytes), std::to_string(after), std::to_string(spread.firstDifference)}));
  return true;
}

// A target per file that both folders hold with different bytes, named by
// its path inside the folder with backslashes, as the patch program opens
// it relative to the folder it runs in.
bool DiffFolders(const std::string& oldFolder, const std::string& newFolder, const DiffOptions& options,
                 PackageDescription& package, std::string& error) {
  // binary_search below relies on ListFiles giving each list sorted.
  std::vector<std::string> oldFiles, newFiles;
  if (!ListFiles(oldFolder, oldFiles, error) || !ListFiles(newFolder, newFiles, error)) return false;
  std::vector<std::string> changed, unnamable;
  // Files in only one folder are warned about and get no target.
  for (const std::string& name : newFiles)
    if (!std::binary_search(oldFiles.begin(), oldFiles.end(), name))
      Warn(Say(Message::OnlyInNew, {name, newFolder}));
  for (const std::string& name : oldFiles) {
    if (!std::binary_search(newFiles.begin(), newFiles.end(), name)) {
      Warn(Say(Message::OnlyInOld, {name, oldFolder}));
      continue;
    }
    // Names that cannot become a CP936 name of at most 255 bytes are collected and reported
    // together after the loop. A failing DiffPair instead stops at once.
    std::string windowsName = name, cp936;
    std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
    if (!Utf8ToCp936(windowsName, cp936) || cp936.size() > 255) {
      unnamable.push_back(name);
      continue;
    }
    TargetDescription target;
    std::vector<std::string> others;
    // Every --also folder contributes the same relative path, so others holds one path per folder.
    for (const std::string& folder : options.also) others.push_back(folder + "/" + name);
    if (!DiffPair(oldFolder + "/" + name, newFolder + "/" + name, cp936, options, others, target, error)) return false;
    // No entries means the two files hold the same bytes: such a file is neither listed nor given
    // a target.
    if (target.entries.empty()) continue;  // unchanged
    changed.push_back(name);
    package.targets.push_back(target);
  }
  auto list = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += "\n  " + name;
    return text;
  };
  // The checks run in this order: unencodable names first, then more than 16 changed files (17
  // fail, listing all 17), then none changed. The changed list is told only when all pass.
  if (!unnamable.empty()) {
    error = Say(Message::NamesNotCp936, {list(unnamable)});
    return false;
  }
  if (changed.size() > 16) {
    error = Say(Message::TooManyFilesChanged, {std::to_string(changed.size()), list(changed)});
    return false;
  }
  if (changed.empty()) {
    error = Say(Message::NoFileDiffers, {oldFolder, newFolder});
    return false;
  }
  for (const std::string& name : changed) Tell(Say(Message::FileChanged, {name}));
  return true;
}

}  // namespace

// Unless a program is built, runtime is taken as given, even when empty. The --also paths are
// inputs too, so neither output may overwrite them.
int Diff(const std::string& originalPath, const std::string& patchedPath, const std::string& output,
         const std::string& buildOutput, const std::string& runtime, const DiffOptions& texts) {
  std::string error;
  std::string runtimePath = buildOutput.empty() ? runtime : runtime.empty() ? DefaultRuntime() : runtime;
  std::vector<std::string> inputs = {originalPath, patchedPath, runtimePath};
  inputs.insert(inputs.end(), texts.also.begin(), texts.also.end());
  for (const std::string& out : {output, buildOutput})
    if (OverwritesInput(out, inputs, error)) return Fail(error);
  // Both outputs empty is allowed, but both naming one path is refused.
  if (!output.empty() && output == buildOutput) return Fail(Say(Message::OutputIsInput, {output}));
  if (!texts.also.empty() && !texts.portable) return Fail(Say(Message::AlsoNeedsPortable));
  // Folder mode needs both paths to be folders; any other pair is diffed as single files.
  bool folders = FactsOf(originalPath).folder && FactsOf(patchedPath).folder;

  PackageDescription package;
  // A trailing "/" is stripped first, so "old/" gives the name "old" rather than empty text. Title
  // defaults to the caption, and the file name to this base name.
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
    // --name is refused with folders, since each target is named by its path in the folder.
    if (!texts.name.empty()) return Fail(Say(Message::NameWithFolders));
    if (!DiffFolders(originalPath, patchedPath, texts, package, error)) return Fail(error);
  } else {
    TargetDescription target;
    if (!DiffPair(originalPath, patchedPath, fileName, texts, texts.also, target, error)) return Fail(error);
    // Identical files only warn; the package still gets one target with no entries.
    if (target.entries.empty()) Warn(Say(Message::DiffNoDifference, {originalPath, patchedPath}));
    package.targets = {target};
  }
  if (!CheckPackage(package, BuildOptions(), error)) return Fail(error);
  // A package larger than what it makes is worth less than the new file.
  int64_t newBytes = 0;
  // Sums the sizes of the files the package makes. In folder mode the CP936 name is turned back
  // into a path: "sub\a.dat" becomes patchedPath + "/sub/a.dat".
  for (const TargetDescription& target : package.targets) {
    std::string name = patchedPath;
    if (folders) {
      Utf8FromCp936(target.fileName, name);
      std::replace(name.begin(), name.end(), '\\', '/');
      name = patchedPath + "/" + name;
    }
    newBytes += FactsOf(name).size;
  }
  // The serialized payload is what is compared, not the TOML text.
  int64_t packageBytes = int64_t(WritePayload(package).size());
  if (packageBytes > newBytes)
    Warn(Say(folders ? Message::PackageLargerThanNewFiles : Message::PackageLargerThanNewFile,
             {std::to_string(packageBytes), std::to_string(newBytes)}));

  std::string toml = PackageToToml(package);
  // With no output named, the TOML goes to standard output. With both named, the TOML is written
  // first, then the program is built.
  if (output.empty() && buildOutput.empty()) PrintOut(toml);
  if (!output.empty() && !WriteFileAtomically(output, toml, error)) return Fail(error);
  if (!buildOutput.empty() && !BuildPatchProgram(runtimePath, package, buildOutput, error)) return Fail(error);
  size_t entries = 0;
  for (const TargetDescription& target : package.targets) entries += target.entries.size();
  // The summary counts entries over all targets and goes to standard error, so standard output
  // carries only the TOML.
  if (Verbosity() >= 0)
    Warn(Say(Message::DiffVerified, {std::to_string(entries)}));
  return ExitDone;
}

