// What the Start button does: read the chosen path, run the target's checks,
// backup and apply (workflow/target_patch.h), show the one message box its
// result calls for, and move on to the next target (or close the window
// after the last).
#pragma once

#include "engine/patch_engine.h"
#include "package/byte_string.h"
#include "package/package_model.h"
#include "workflow/target_patch.h"

// Runs targets[step] of package on the path in the path box; step moves on
// after a patch, or when the user skips a failed target. bar is the
// window's progress bar: ChecksumBlock and SearchPercent move it.
void StartAction(const PatchPackage& package, uint8_t& step, ProgressSink& bar);

// The longest path the path box hands on, in bytes. A longer text is never
// cut to fit: it fails the open test.
const int32_t MaxPathBoxBytes = 254;

// The path box text; false when it is longer than MaxPathBoxBytes (path
// then holds its first MaxPathBoxBytes bytes, for the message).
bool ReadTargetPathBox(ByteString& path);
// True when the backup box is ticked.
bool BackupWanted();
void ShowError(const char* text);
// Asks whether to skip to the next target; false without asking in a
// one-target package and on the last target.
bool AskContinue(const PatchPackage& package, uint8_t step);
// Moves step on; ends the window after the last target.
void AdvanceTarget(const PatchPackage& package, uint8_t& step);

// How the dialog shows each result: the box's text begins with the path
// unless it is the no-file text. (After a failure the continue question
// follows, whatever the failure.)
struct ResultBox {
  const char* complaint;  // after the path; null for the report
  bool startsWithPath;
};
const ResultBox& ResultBoxFor(TargetRunStatus status);
