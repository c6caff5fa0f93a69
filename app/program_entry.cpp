#include "app/program_entry.h"

#include "package/package_model.h"
#include "package/payload_reader.h"
#include "platform/process.h"
#include "ui/main_window.h"

// The package and the window's session, for the life of the process: too
// large for the stack of a program that keeps it small.
static PatchPackage package;
static DialogSession session;

int32_t RunProgram() {
  char ownPath[261];
  GetOwnProgramPath(ownPath, sizeof ownPath);
  // Without a package, or with no whole target in it (the window steps
  // through targets and needs at least one), the program ends at once.
  if (LoadProgramPackage(ownPath, ScanWholeFile, package) != PackageLoaded) return 0;
  session.package = &package;
  if (package.targetCount == 1) FirstCommandLineArgument(GetProcessCommandLine(), session.commandLinePath);
  RunMainWindow(session);
  ReleasePackage(package);
  return 0;
}
