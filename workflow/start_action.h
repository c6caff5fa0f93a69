// What the Start button does: read the chosen path, run the target's checks,
// backup and apply (workflow/target_patch.h), show the one message box its
// result calls for, and move on to the next target (or close the window
// after the last).
#pragma once

#include "engine/patch_engine.h"
#include "package/byte_string.h"
#include "workflow/target_patch.h"

// bar is the window's progress bar: ChecksumBlock and SearchPercent move it.
void StartAction(ProgressSink& bar);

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
bool AskContinue();
// Moves currentTarget on; ends the window after the last target.
void AdvanceTarget();

// How the dialog shows each result: the box's text begins with the path
// unless it is the no-file text. (After a failure the continue question
// follows, whatever the failure.)
struct ResultBox {
  const char* complaint;  // after the path; null for the report
  bool startsWithPath;
};
const ResultBox& ResultBoxFor(TargetRunStatus status);
