// build: a patch program from a package description.
#include "tool/apply_report.h"
#include "tool/commands.h"
#include "tool/console.h"
#include "tool/messages.h"
#include "tool/output_file.h"
#include "tool/package_description.h"
#include "tool/patch_program.h"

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
        Warn(Say(Message::WildcardWithoutAnyByte,
                 {std::to_string(t), std::to_string(e)}));
    }
  if (!BuildPatchProgram(runtimePath, package, output, error)) return Fail(error);
  // The program itself may be what standard output carries: then the
  // report goes with the other messages, to standard error.
  std::string report = Say(Message::Built, {output, std::to_string(package.targets.size())});
  if (output == "-") Warn(report);
  else Tell(report);
  return ExitDone;
}
