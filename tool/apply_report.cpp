/*
 * Turns a target run's status into an exit code and a one-line message, from a table built out of
 * the TARGET_RUN_STATUS_ROWS rows, adding the values that differ for each status. It also
 * implements OverlayLayer: Over wraps the real target in an OverlayFile and clears the activity,
 * the run then reads and writes through the layer while EntryWrote and EntryCut record what each
 * entry did, and Settle or Found fixes what would change and drops the overlay. The helpers sort
 * targets by their entries' kinds to tell when a target is placed by content, and MissingEntries
 * and Refuses decide when a preview refuses a run.
 */
#include "tool/apply_report.h"

#include <cstdio>

#include "tool/messages.h"
#include "tool/hex_text.h"
#include "workflow/fixed_texts.h"

namespace {

// One status's message and exit code; statusLines is indexed by TargetRunStatus, so the rows must
// come in the enum's order.
struct StatusLine {
  Message message;
  int exitCode;
};

// Each row's five columns shrink to the message and the exit code; box and startsWithPath are not
// used here.
#define TOOL_LINE_OF_ROW(status, box, startsWithPath, message, exitCode) {Message::message, exitCode},
const StatusLine statusLines[TargetRunStatusCount] = {TARGET_RUN_STATUS_ROWS(TOOL_LINE_OF_ROW)};
#undef TOOL_LINE_OF_ROW

}  // namespace

// status must be below TargetRunStatusCount.
int ExitCodeFor(TargetRunStatus status) { return statusLines[status].exitCode; }

std::string DescribeResult(const std::string& path, const TargetRunResult& r, uint32_t expectedSize,
                           uint32_t expectedCrc) {
  Message message = statusLines[r.status].message;
  std::string reason = SystemReason(r.error);
  switch (r.status) {
    // What follows the path depends on the status: sizes in decimal, CRCs through FormatCrc, the
    // byte count written, or the system reason; any status not listed gives the path alone.
    case SizeMismatch: return Say(message, {path, std::to_string(expectedSize), std::to_string(r.foundSize)});
    case CrcMismatch: return Say(message, {path, FormatCrc(expectedCrc), FormatCrc(r.foundCrc)});
    case Patched:
      // A truncating run swaps in PatchedTruncated for the table's message.
      return Say(r.outcome.truncated ? Message::PatchedTruncated : message, {path, std::to_string(r.outcome.bytesWritten)});
    case PatchFailed:
      // A failed patch that was put back uses the table's message; otherwise the message says it
      // was not put back, and it names the backup when one was made.
      if (r.restored) return Say(message, {path, reason});
      if (r.backup == BackupMade) return Say(Message::PatchFailedNotPutBackBackup, {path, reason, path + BackupSuffix});
      return Say(Message::PatchFailedNotPutBack, {path, reason});
    case JournalFailed: return Say(message, {path, path + JournalSuffix, reason});
    case JournalForeign: return Say(message, {path, path + JournalSuffix});
    case OpenFailed:
    case ChecksumFailed: return Say(message, {path, reason});
    default: return Say(message, {path});
  }
}

// Only a backup that already existed and was kept, or one that could not be made, is told; every
// other backup state gives an empty string.
std::string DescribeBackup(const std::string& path, const TargetRunResult& r) {
  if (r.backup == BackupExists) return Say(Message::BackupExistsKept, {path + BackupSuffix});
  if (r.backup == BackupFailed) return Say(Message::BackupNotMade, {path + BackupSuffix, SystemReason(r.backupError)});
  return "";
}

// Indexes may come in any order: the list grows to index + 1 first, so index 3 on an empty list
// makes four entries. Only the first 8 offsets are kept, while writes and bytes count every write.
void OverlayLayer::EntryWrote(int32_t index, int64_t at, int32_t counted) {
  if (activity_.size() <= size_t(index)) activity_.resize(size_t(index) + 1);
  EntryActivity& entry = activity_[size_t(index)];
  entry.writes++;
  entry.bytes += counted;
  if (entry.places.size() < 8) entry.places.push_back(at);
}

void OverlayLayer::EntryCut(int32_t index) {
  if (activity_.size() <= size_t(index)) activity_.resize(size_t(index) + 1);
  activity_[size_t(index)].cut = true;
}

// With the overlay and the ranges gone and both sizes 0, WouldChange then rests on changes alone.
void OverlayLayer::Found(bool changes) {
  overlay_.reset();
  ranges_.clear();
  keptRanges_.clear();
  changedBytes_.clear();
  sizeBefore_ = sizeAfter_ = 0;
  settled_ = true;
  found_ = changes;
}

// Any failing step leaves settled_ false, which makes WouldChange true. The grown ranges follow
// the changed ones in keptRanges_, and a failed or short read stops the loop.
void OverlayLayer::Settle() {
  found_ = false;
  // A null overlay_, as after an earlier Settle or Found, also leaves the layer unsettled.
  settled_ = overlay_ && overlay_->ChangedRanges(ranges_) && overlay_->BaseSize(&sizeBefore_) &&
             overlay_->Size(&sizeAfter_);
  keptRanges_.clear();
  changedBytes_.clear();
  std::vector<OverlayFile::Range> grown;
  if (settled_ && keepBytes_) {
    settled_ = overlay_->WrittenPastBase(grown);
    keptRanges_ = ranges_;
    keptRanges_.insert(keptRanges_.end(), grown.begin(), grown.end());
  }
  for (size_t k = 0; settled_ && k < keptRanges_.size(); k++) {
    // Ranges end exclusively: start 10 and end 14 read 4 bytes.
    std::string bytes(size_t(keptRanges_[k].end - keptRanges_[k].start), '\0');
    int32_t got = 0;
    settled_ = overlay_->Read(keptRanges_[k].start, &bytes[0], int32_t(bytes.size()), &got) &&
               got == int32_t(bytes.size());
    changedBytes_.push_back(std::move(bytes));
  }
  overlay_.reset();  // the target closes next; nothing may read through it after
}

bool Searches(const PatchEntry& entry) { return entry.kind != WriteAt && entry.kind != TruncateAt; }

int SearchingEntries(const TargetRecord& target) {
  int count = 0;
  for (int32_t k = 0; k < target.entryCount; k++) count += Searches(target.entries[k]) ? 1 : 0;
  return count;
}

// Stops at the first other kind; a target with no entries is not of this shape.
bool PortableShape(const TargetRecord& target) {
  for (int32_t k = 0; k < target.entryCount; k++) {
    uint8_t kind = target.entries[k].kind;
    if (kind != ReplaceFirst && kind != ReplaceFirstWildcard && kind != WriteAt) return false;
  }
  return target.entryCount > 0;
}

// PortableShape still allows write_at; requiring every entry to search rules it out.
bool PlacedByContent(const TargetRecord& target) {
  return !target.checkSize && !target.checkCrc && PortableShape(target) &&
         SearchingEntries(target) == target.entryCount;
}

// An entry never told about reads as empty activity and so counts as missing; write_at and
// truncate_at entries never count.
int OverlayLayer::MissingEntries(const TargetRecord& target) const {
  int missing = 0;
  for (int32_t k = 0; k < target.entryCount; k++) {
    EntryActivity done = Activity(k);
    if (Searches(target.entries[k]) && done.writes == 0 && !done.cut) missing++;
  }
  return missing;
}

bool OverlayLayer::Refuses() { return required_ && MissingEntries(*required_) > 0; }
