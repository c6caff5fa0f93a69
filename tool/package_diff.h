// Deriving a one-target package that turns one file into another.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tool/payload_writer.h"
#include "package/package_model.h"

// Called with a whole percent as the diff reads on.
typedef std::function<void(int percent)> DiffProgress;

// The target that turns the file at originalPath into the one at
// patchedPath: WriteAt entries for the changed runs (at most 255 bytes each;
// runs closer than an entry's own cost are merged), writes past the end when
// the patched file is longer, a TruncateAt when it is shorter; the size and
// CRC-32 of the original, both checked. Both files are read in blocks, side
// by side, and never held whole; files of 2 GiB or more are refused before
// they are read. Before it returns true it has applied the target with the
// runtime's engine to an overlay of the original (nothing is written
// anywhere) and compared the result with the patched file: its size and its
// CRC-32, which the diff took as it read the patched file.
bool DeriveTarget(const std::string& originalPath, const std::string& patchedPath, TargetDescription& target,
                  std::string& error, const DiffProgress& progress = DiffProgress());

// How much of the file after the first difference is changed, to tell a
// shift (an insertion or deletion) from patched bytes.
struct ChangeSpread {
  int64_t firstDifference = -1;  // -1: none within the common length
  int64_t changedBytes = 0;      // bytes the entries write within the common length
  int64_t commonBytes = 0;       // the length both files share
};
ChangeSpread SpreadOf(const TargetDescription& target, int64_t originalSize, int64_t patchedSize);

// The record the runtime would hold for target; its entries live in entries.
TargetRecord TargetRecordFor(const TargetDescription& target, std::vector<PatchEntry>& entries);
