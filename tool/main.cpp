// quillbrand: build, diff, inspect, apply and undo patch programs.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tool/apply_report.h"
#include "tool/commands.h"
#include "tool/console.h"
#include "tool/messages.h"
#include "tool/package_description.h"
#include "tool/tool_system.h"

#ifndef QUILLBRAND_VERSION
#define QUILLBRAND_VERSION "0.4.0"
#endif

namespace {

const char* const Commands[] = {"build", "diff", "inspect", "apply", "restore", "recover"};

// An unknown command names itself and the nearest known one.
int UnknownCommand(const std::string& word) {
  std::string nearest = NearestWord(word, std::vector<std::string>(std::begin(Commands), std::end(Commands)));
  if (nearest.empty()) return Fail(Say(Message::UnknownCommand, {word}));
  return Fail(Say(Message::UnknownCommandNearest, {word, nearest}));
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
  SetVerbosity(quiet ? -1 : verbose ? 1 : 0);
  if (*build) return Build(description, output, runtime, force);
  if (*diff) return Diff(original, patched, diffOutput, diffBuild, runtime, texts);
  if (*inspect) {
    if (json && toml) return Fail(Say(Message::JsonAndToml));
    return Inspect(program, json ? "json" : toml ? "toml" : "text");
  }
  if (*restore) return Restore(target, restorePackage, targetIndex, restoreForce);
  if (*recover) return Recover(recoverPath);
  return Apply(program, target, targetIndex, noBackup, requireBackup, dryRun);
}
