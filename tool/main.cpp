// quillbrand: build, diff, inspect, apply and undo patch programs.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>

#include "tool/apply_report.h"
#include "tool/commands.h"
#include "tool/console.h"
#include "tool/messages.h"
#include "tool/package_description.h"
#include "tool/tool_system.h"

#ifndef QUILLBRAND_VERSION
// Used by --version when the build defines no version of its own.
#define QUILLBRAND_VERSION "0.4.0"
#endif

namespace {

// The six command words, checked before parsing so that an unknown one gets a suggestion instead
// of the parser's own message; they must stay in step with the add_subcommand calls below.
const char* const Commands[] = {"build", "diff", "inspect", "apply", "restore", "recover"};

// An unknown command names itself and the nearest known one.
int UnknownCommand(const std::string& word) {
  // An empty result from NearestWord falls back to the message without a suggestion.
  std::string nearest = NearestWord(word, std::vector<std::string>(std::begin(Commands), std::end(Commands)));
  if (nearest.empty()) return Fail(Say(Message::UnknownCommand, {word}));
  return Fail(Say(Message::UnknownCommandNearest, {word, nearest}));
}

// What the parser found wrong, in the user's language: its messages matched
// by their English shape, anything else as it gave it.
std::string CommandLineProblem(const std::string& what) {
  // Rows are tried in order and the first whole-string match wins, so "A subcommand is required"
  // must come before "(.*) is required", which would match it too; each capture group becomes a
  // value in order, e.g. "--output is required" gives CliRequired with "--output".
  const std::pair<const char*, Message> shapes[] = {
      {"A subcommand is required", Message::CliCommandRequired},
      {"(.*) is required", Message::CliRequired},
      {"The following argument was not expected: (.*)", Message::CliNotExpected},
      {"The following arguments were not expected: (.*)", Message::CliNotExpectedMany},
      {"(\\S+): 1 required (\\S+) missing", Message::CliValueMissing},
      {"Could not convert: (\\S+) = (.*)", Message::CliNotConvertible}};
  for (const auto& [shape, id] : shapes) {
    std::smatch match;
    if (!std::regex_match(what, match, std::regex(shape))) continue;
    std::vector<std::string> values(match.begin() + 1, match.end());
    return Say(id, values);
  }
  return what;
}

}  // namespace

int main(int argc, char** argv) {
  // Interruptions are caught from the start: Windows' own handling of
  // Ctrl+C ends a console program with exit code 0 under Wine.
  StopWhenInterrupted(nullptr);
  // argv is rebuilt to point into arguments, a local of main that outlives parsing and the command
  // run.
  std::vector<std::string> arguments = CommandLineArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  argc = int(pointers.size());
  argv = pointers.data();
  // Only a first word that is neither an option nor a known command is caught here; "-h" or
  // "--version" go on to the parser.
  if (argc > 1 && argv[1][0] != '-' &&
      std::none_of(std::begin(Commands), std::end(Commands), [&](const char* c) { return std::string(c) == argv[1]; }))
    return UnknownCommand(argv[1]);

  CLI::App app{Say(Message::HelpApp)};
  // The parser's own words in the user's language too (the English rows
  // are its defaults); commands and options made below inherit them.
  const std::pair<const char*, Message> labels[] = {
      {"Usage", Message::LabelUsage},       {"OPTIONS", Message::LabelOptions}, {"SUBCOMMAND", Message::LabelCommand},
      {"Positionals", Message::LabelPositionals}, {"REQUIRED", Message::LabelRequired},
      {"TEXT", Message::LabelText},         {"INT", Message::LabelInt}};
  for (const auto& [label, id] : labels) app.get_formatter()->label(label, Say(id));
  // Options of the app and of each command made after this join the translated group.
  app.option_defaults()->group(Say(Message::GroupOptions));
  app.set_help_flag("-h,--help", Say(Message::HelpHelpFlag));
  // Exactly one command per run, which lets the final dispatch reach apply by elimination.
  app.require_subcommand(1);
  // "/x" is a path on every system, never an option.
  app.allow_windows_style_options(false);
  // --version prints "quillbrand " and the version text, then ends the run through the exit-code-0
  // path below.
  app.set_version_flag("--version", "quillbrand " QUILLBRAND_VERSION, Say(Message::HelpVersionFlag));
  app.footer(Say(Message::HelpFooter));
  // Shared by every command that talk is given to; inspect adds neither flag.
  bool quiet = false, verbose = false;
  auto talk = [&](CLI::App* command) {
    command->add_flag("-q,--quiet", quiet, Say(Message::HelpQuiet));
    command->add_flag("-v,--verbose", verbose, Say(Message::HelpVerbose));
  };

  // These variables are shared between commands (runtime by build and diff, program by inspect and
  // apply, target and targetIndex by apply and restore); only the chosen command's options are
  // parsed, so they never collide.
  std::string description, output, runtime;
  bool force = false;
  CLI::App* build = app.add_subcommand("build", Say(Message::HelpBuild));
  build->add_option("PACKAGE", description, Say(Message::HelpBuildPackage))->required();
  build->add_option("-o,--output", output, Say(Message::HelpBuildOutput))->required();
  build->add_option("--runtime", runtime, Say(Message::HelpRuntime));
  build->add_flag("--force", force, Say(Message::HelpBuildForce));
  talk(build);

  std::string original, patched, diffOutput, diffBuild;
  DiffOptions texts;
  CLI::App* diff = app.add_subcommand("diff", Say(Message::HelpDiff));
  diff->add_option("ORIGINAL", original, Say(Message::HelpDiffOriginal))->required();
  diff->add_option("PATCHED", patched, Say(Message::HelpDiffPatched))->required();
  diff->add_option("-o,--output", diffOutput, Say(Message::HelpDiffOutput));
  diff->add_option("--build", diffBuild, Say(Message::HelpDiffBuild));
  diff->add_option("--runtime", runtime, Say(Message::HelpRuntime));
  diff->add_option("--caption", texts.caption, Say(Message::HelpCaption));
  diff->add_option("--title", texts.title, Say(Message::HelpTitle));
  diff->add_option("--description", texts.description, Say(Message::HelpDescription));
  diff->add_option("--about", texts.about, Say(Message::HelpAbout));
  diff->add_option("--name", texts.name, Say(Message::HelpName));
  diff->add_flag("--portable", texts.portable, Say(Message::HelpPortable));
  diff->add_option("--also", texts.also, Say(Message::HelpAlso));
  talk(diff);

  std::string program;
  bool json = false, toml = false;
  CLI::App* inspect = app.add_subcommand("inspect", Say(Message::HelpInspect));
  inspect->add_option("PROGRAM", program, Say(Message::HelpInspectProgram))->required();
  inspect->add_flag("--json", json, Say(Message::HelpJson));
  inspect->add_flag("--toml", toml, Say(Message::HelpToml));

  std::string target;
  int targetIndex = -1;  // not given: found by the file's name, else the first
  bool noBackup = false, requireBackup = false, dryRun = false, partial = false;
  CLI::App* apply = app.add_subcommand("apply", Say(Message::HelpApply));
  apply->add_option("PROGRAM", program, Say(Message::HelpApplyProgram))->required();
  apply->add_option("TARGET", target, Say(Message::HelpApplyTarget))
      ->required();
  // Kept so that its count can tell a given --target from the default -1.
  CLI::Option* applyTarget = apply->add_option("--target", targetIndex, Say(Message::HelpApplyTargetIndex));
  apply->add_flag("--no-backup", noBackup, Say(Message::HelpNoBackup));
  apply->add_flag("--require-backup", requireBackup, Say(Message::HelpRequireBackup));
  apply->add_flag("--dry-run", dryRun, Say(Message::HelpDryRun));
  apply->add_flag("--partial", partial, Say(Message::HelpPartial));
  talk(apply);

  std::string restorePackage;
  CLI::App* restore = app.add_subcommand("restore", Say(Message::HelpRestore));
  restore->add_option("TARGET", target, Say(Message::HelpRestoreTarget))->required();
  restore->add_option("--package", restorePackage, Say(Message::HelpRestorePackage));
  CLI::Option* restoreTarget = restore->add_option("--target", targetIndex, Say(Message::HelpRestoreTargetIndex));
  bool restoreForce = false;
  restore->add_flag("--force", restoreForce, Say(Message::HelpRestoreForce));
  talk(restore);

  std::string recoverPath;
  CLI::App* recover = app.add_subcommand("recover", Say(Message::HelpRecover));
  recover->add_option("TARGET", recoverPath, Say(Message::HelpRecoverTarget))->required();
  talk(recover);

  // Every command is listed in the help under one translated heading.
  for (CLI::App* command : {build, diff, inspect, apply, restore, recover}) {
    command->group(Say(Message::GroupCommands));
    command->get_help_ptr()->group(Say(Message::GroupOptions));  // made before the defaults reach the command
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    // The parser reports --help and --version as a parse error with exit code 0; app.exit prints
    // the text and returns that code.
    if (failure.get_exit_code() == 0) return app.exit(failure);  // --help, --version
    // Any other parse failure is reported as bad input, in the user's language.
    return Fail(Say(Message::UsageError, {CommandLineProblem(failure.what())}));
  }
  // With both -q and -v, -q wins.
  SetVerbosity(quiet ? -1 : verbose ? 1 : 0);
  // -1 stands for "not given": given, a target number is 0 or more.
  if ((applyTarget->count() > 0 || restoreTarget->count() > 0) && targetIndex < 0)
    return Fail(Say(Message::NegativeTarget, {std::to_string(targetIndex)}));
  // The lambda reads the parsed variables by reference; they stay alive for the whole call.
  return RunCommand([&] {
    if (*build) return Build(description, output, runtime, force);
    if (*diff) return Diff(original, patched, diffOutput, diffBuild, runtime, texts);
    if (*inspect) {
      // Both format flags together are refused; with neither, inspect prints text.
      if (json && toml) return Fail(Say(Message::JsonAndToml));
      return Inspect(program, json ? "json" : toml ? "toml" : "text");
    }
    if (*restore) return Restore(target, restorePackage, targetIndex, restoreForce);
    if (*recover) return Recover(recoverPath);
    // Apply is reached by elimination: require_subcommand(1) guarantees that one of the six
    // commands was chosen.
    return Apply(program, target, targetIndex, noBackup, requireBackup, dryRun, partial);
  });
}
