// Putting a copy back over a target in place, as a patch is written: the
// file keeps its name, its links, its permissions and the hold on it, and
// ends whole as the copy or as it was.
#pragma once
#include "workflow/target_patch.h"

// Writes all of source over the file at path, held open by the caller as
// file (after RecoverTarget), and sets its size to source's, through a new
// journal beside it. Patched; PatchFailed (restored tells whether it was
// put back at once; if not, the next run does it); JournalFailed.
TargetRunResult OverwriteTarget(const char* path, PatchFile& file, PatchFile& source, const volatile int* stop);
