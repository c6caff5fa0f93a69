#include "app/program_entry.h"

#include "package/package_model.h"
#include "package/payload_reader.h"
#include "platform/process.h"
#include "platform/window.h"
#include "ui/main_window.h"
#include "ui/resource.h"

int32_t RunProgram() {
  char ownPath[261];
  GetOwnProgramPath(ownPath, sizeof ownPath);
  // Without a package, or with no whole target in it (the window steps
  // through targets and needs at least one), the program ends at once.
  if (LoadProgramPackage(ownPath, ScanWholeFile) != PackageLoaded) return 0;
  ClearBytes(commandLinePath);
  if (patchPackage.targetCount == 1) FirstCommandLineArgument(GetProcessCommandLine(), commandLinePath);
  RunModalDialog(IDD_MAIN, nullptr, MainDialogProc);
  ReleasePackage();
  return 0;
}
