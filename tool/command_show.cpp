// inspect: the package a patch program carries, as text, JSON or TOML.
#include "tool/apply_report.h"
#include "tool/commands.h"
#include "tool/console.h"
#include "tool/messages.h"
#include "tool/package_description.h"
#include "tool/patch_program.h"
#include "tool/tool_system.h"

int Inspect(const std::string& program, const std::string& format) {
  InspectedProgram result;
  ProgramPackage package;
  std::string error;
  if (!InspectProgram(program, package, result, error)) return Fail(error);
  if (format == "toml") {
    if (!result.hasPackage) return Fail(Say(Message::NoPackage, {program}));
    // The description carries no word of the damage: it is said beside it.
    if (result.damaged) Error(Say(Message::InspectDamagedPackage, {program, result.damage}));
    PrintOut(PackageToToml(result.package));
  } else {
    PrintOut(format == "json" ? InspectionJson(program, result) : InspectionText(program, result));
  }
  if (!result.hasPackage) return ExitBadInput;
  return result.damaged ? ExitCheckFailed : ExitDone;
}
