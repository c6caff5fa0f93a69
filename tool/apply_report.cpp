#include "tool/apply_report.h"

#include <cstdio>

#include "tool/messages.h"
#include "tool/hex_text.h"
#include "workflow/fixed_texts.h"

int ExitCodeFor(TargetRunStatus status) {
  switch (status) {
    case Patched: return ExitDone;
    case NoFileChosen: return ExitBadInput;
    default: return ExitCheckFailed;
  }
}

std::string DescribeResult(const std::string& path, const TargetRunResult& r, uint32_t expectedSize,
                           uint32_t expectedCrc) {
  switch (r.status) {
    case NoFileChosen: return Say("{}: no file named", {path});
    case OpenFailed: return Say("{}: cannot be opened for patching: {}", {path, SystemReason(r.error)});
    case SizeMismatch:
      return Say("{}: size mismatch: expected {} bytes, found {}",
                 {path, std::to_string(expectedSize), std::to_string(r.foundSize)});
    case CrcMismatch: return Say("{}: CRC-32 mismatch: expected {}, found {}", {path, FormatCrc(expectedCrc), FormatCrc(r.foundCrc)});
    case ChecksumFailed: return Say("{}: cannot be read: {}", {path, SystemReason(r.error)});
    case Patched:
      return Say(r.outcome.truncated ? "{}: patched, {} bytes written, truncated" : "{}: patched, {} bytes written",
                 {path, std::to_string(r.outcome.bytesWritten)});
    case PatchFailed:
      if (r.restored) return Say("{}: the patch failed: {}; the file was left as it was", {path, SystemReason(r.error)});
      if (r.backup == BackupMade)
        return Say("{}: the patch failed: {}; the file could not be put back as it was; the backup is {}",
                   {path, SystemReason(r.error), path + BackupSuffix});
      return Say("{}: the patch failed: {}; the file could not be put back as it was", {path, SystemReason(r.error)});
    case NothingToPatch: return Say("{}: nothing to patch: the package would change no byte", {path});
    case BackupMissing: return Say("{}: not patched: a backup was required and none was made", {path});
    case JournalFailed:
      return Say("{}: not patched: its journal {} cannot be made or read: {}; nothing was written",
                 {path, path + JournalSuffix, SystemReason(r.error)});
    case JournalForeign:
      return Say("{}: not patched: {} is no journal of this file as it is now (was the file replaced?); it was left "
                 "alone, and nothing was written",
                 {path, path + JournalSuffix});
    default: return path;
  }
}

std::string DescribeBackup(const std::string& path, const TargetRunResult& r) {
  if (r.backup == BackupExists) return Say("warning: {} exists already: it was kept, and no new backup was made", {path + BackupSuffix});
  if (r.backup == BackupFailed) return Say("warning: no backup made: {}: {}", {path + BackupSuffix, SystemReason(r.backupError)});
  return "";
}

bool OverlayLayer::Write(int64_t at, const void* bytes, int32_t count) {
  if (current_ >= 0 && count > 0) {
    EntryActivity& entry = activity_[size_t(current_)];
    entry.writes++;
    entry.bytes += count;
    if (entry.places.size() < 8) entry.places.push_back(at);
  }
  return overlay_->Write(at, bytes, count);
}

bool OverlayLayer::SetEnd(int64_t size) {
  if (current_ >= 0) activity_[size_t(current_)].cut = true;
  return overlay_->SetEnd(size);
}

void OverlayLayer::Settle() {
  settled_ = overlay_ && overlay_->ChangedRanges(ranges_) && overlay_->BaseSize(&sizeBefore_) &&
             overlay_->Size(&sizeAfter_);
  overlay_.reset();  // the target closes next; nothing may read through it after
}
