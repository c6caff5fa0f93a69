/*
 * Turns the outcome of patching one target into what the tool reports: an exit code, one line that
 * names the expected and found values, and a warning when a wanted backup was not made.
 * SystemReason turns platform error codes into short phrases and is shared by both descriptions.
 * OverlayLayer::Settle records what a simulated patch would change, so the overlay can be dropped
 * before the target closes.
 */
#include "builder/apply_report.h"

#include <cstdio>

#include "workflow/fixed_texts.h"

// Only Patched gives ExitDone and only NoFileChosen gives ExitBadInput; every other status,
// including any not listed, gives ExitCheckFailed.
int ExitCodeFor(TargetRunStatus status) {
  switch (status) {
    case Patched: return ExitDone;
    case NoFileChosen: return ExitBadInput;
    default: return ExitCheckFailed;
  }
}

std::string SystemReason(uint32_t error) {
  switch (error) {
    case 2: return "no such file";
    case 3: return "no such folder";
    case 5: return "access denied";
    case SharingViolationError: return "in use by another program";
    case 80: return "the file exists already";
    case 112: return "no room left on the disk";
    case 131: return "a position beyond what the program can address";
    case 206: return "the path is too long";
    case 223: return "2 GiB or more, too large to patch";
    case NotARegularFileError: return "not a regular file";
    // An unlisted code is shown by number, e.g. 999 gives "system error 999".
    default: return "system error " + std::to_string(error);
  }
}

// Eight upper-case digits, zero-padded: 0x1A2B gives "00001A2B"; the 16-byte buffer holds them and
// the NUL.
static std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string DescribeResult(const std::string& path, const TargetRunResult& r, uint32_t expectedSize,
                           uint32_t expectedCrc) {
  switch (r.status) {
    case NoFileChosen: return path + ": no file named";
    case OpenFailed: return path + ": cannot be opened for patching: " + SystemReason(r.error);
    case SizeMismatch:
      return path + ": size mismatch: expected " + std::to_string(expectedSize) + " bytes, found " +
             std::to_string(r.foundSize);
    case CrcMismatch: return path + ": CRC-32 mismatch: expected " + Hex8(expectedCrc) + ", found " + Hex8(r.foundCrc);
    case ChecksumFailed: return path + ": cannot be read: " + SystemReason(r.error);
    case Patched:
      return path + ": patched, " + std::to_string(r.outcome.bytesWritten) + " bytes written" +
             (r.outcome.truncated ? ", truncated" : "");
    // The backup is named only when the file could not be put back and a backup was made; after a
    // restore it goes unmentioned.
    case PatchFailed:
      return path + ": the patch failed: " + SystemReason(r.error) +
             (r.restored ? "; the file was left as it was"
                         : "; the file could not be put back as it was" +
                               (r.backup == BackupMade ? std::string("; the backup is ") + path + BackupSuffix
                                                       : std::string()));
    case NothingToPatch: return path + ": nothing to patch: the package would change no byte";
    case BackupMissing: return path + ": not patched: a backup was required and none was made";
    default: return path + ": unknown result";
  }
}

std::string DescribeBackup(const std::string& path, const TargetRunResult& r) {
  if (r.backup == BackupExists) return path + BackupSuffix + " exists already: it was kept, and no new backup was made";
  if (r.backup == BackupFailed) return "no backup made: " + path + BackupSuffix + ": " + SystemReason(r.backupError);
  // An empty result means nothing to warn about, whether the backup was made or none was wanted.
  return "";
}

// settled_ is true only when an overlay exists and all three queries succeed; && stops at the
// first failure. WouldChange counts an unsettled layer as a change.
void OverlayLayer::Settle() {
  settled_ = overlay_ && overlay_->ChangedRanges(ranges_) && overlay_->BaseSize(&sizeBefore_) &&
             overlay_->Size(&sizeAfter_);
  overlay_.reset();  // the target closes next; nothing may read through it after
}
