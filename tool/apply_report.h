// How the tool tells the result of patching a target: the exit code and the
// reason for a failure, with the values that differ.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "engine/overlay_file.h"
#include "package/package_model.h"
#include "tool/messages.h"
#include "workflow/target_patch.h"

const int ExitDone = 0;          // patched, or already patched
const int ExitCheckFailed = 1;   // a check failed, nothing to patch, or the patch failed (and was put back)
const int ExitBadInput = 2;      // bad usage, or a package that cannot be read

int ExitCodeFor(TargetRunStatus status);

// One line that says what happened to the target at path (no prefix).
std::string DescribeResult(const std::string& path, const TargetRunResult& result, uint32_t expectedSize,
                           uint32_t expectedCrc);

// The backup's fate when it was wanted and not made, as a warning; empty otherwise.
std::string DescribeBackup(const std::string& path, const TargetRunResult& result);

// What one entry of a run did to the file: its writes and cuts.
struct EntryActivity {
  int64_t writes = 0;
  int64_t bytes = 0;
  bool cut = false;
  std::vector<int64_t> places;  // where its first writes went
};

// A simulation layer over the target: an overlay that keeps every change in
// memory; what it would change can be listed afterwards, and what each
// entry did (told by EntryWrote and EntryCut, as the run's progress hears it).
// Whether the entry searches (a kind with a pattern: not write_at, not truncate_at).
bool Searches(const PatchEntry& entry);

// A target placed by content, as diff --portable makes them: it checks
// neither its size nor its CRC-32, and every entry finds its one place by
// content (replace_first or replace_first_wildcard). Only its patterns tell
// that the file is the right one, so it is patched whole or not at all.
bool PlacedByContent(const TargetRecord& target);
// Entries only of the kinds diff --portable writes (replace_first of
// either kind, and write_at for a change kept at its offset), at least one:
// such a target can be found patched by its content.
bool PortableShape(const TargetRecord& target);
int SearchingEntries(const TargetRecord& target);

class OverlayLayer : public SimulationLayer, public PatchFile {
 public:
  // As a preview: refuse the run when a searching entry of target found
  // nothing (null: never refuse).
  void RefuseMissingEntries(const TargetRecord* target) { required_ = target; }
  bool Refuses() override;
  // Searching entries of target that found nothing in the last run.
  int MissingEntries(const TargetRecord& target) const;
  PatchFile& Over(PatchFile& target) override {
    overlay_.reset(new OverlayFile(target));
    activity_.clear();
    return *this;
  }
  void EntryWrote(int32_t index, int64_t at, int32_t counted);
  void EntryCut(int32_t index);
  bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) override { return overlay_->Read(at, buffer, count, got); }
  bool Write(int64_t at, const void* bytes, int32_t count) override { return overlay_->Write(at, bytes, count); }
  bool SetEnd(int64_t size) override { return overlay_->SetEnd(size); }
  bool Size(int64_t* size) override { return overlay_->Size(size); }
  bool Flush() override { return true; }
  uint32_t Error() override { return overlay_->Error(); }
  void Settle() override;
  void Found(bool changes) override;
  bool WouldChange() const override { return found_ || !ranges_.empty() || sizeBefore_ != sizeAfter_ || !settled_; }
  // Settle keeps the bytes each changed range would hold, and those
  // written past the old end (the page builds the patched file from them).
  void KeepChangedBytes() { keepBytes_ = true; }
  // After Settle: the byte ranges that would change, and the sizes.
  const std::vector<OverlayFile::Range>& ranges() const { return ranges_; }
  // After Settle with KeepChangedBytes: the changed ranges, then the ranges
  // written past the old end (the rest of any growth is zeros), and the
  // bytes of each, in order.
  const std::vector<OverlayFile::Range>& keptRanges() const { return keptRanges_; }
  const std::vector<std::string>& changedBytes() const { return changedBytes_; }
  int64_t sizeBefore() const { return sizeBefore_; }
  int64_t sizeAfter() const { return sizeAfter_; }
  bool settled() const { return settled_; }
  // What entry index did in the last run (nothing, if it never started).
  EntryActivity Activity(int32_t index) const {
    return size_t(index) < activity_.size() ? activity_[size_t(index)] : EntryActivity();
  }

 private:
  const TargetRecord* required_ = nullptr;
  std::unique_ptr<OverlayFile> overlay_;
  std::vector<EntryActivity> activity_;
  std::vector<OverlayFile::Range> ranges_, keptRanges_;
  bool keepBytes_ = false;
  std::vector<std::string> changedBytes_;
  int64_t sizeBefore_ = 0, sizeAfter_ = 0;
  bool settled_ = false;
  bool found_ = false;  // Found said there are changes
};

// A run's progress that only tells the layer which entry runs, so that it
// knows what each one did.
class EntryTracking : public TargetRunProgress {
 public:
  explicit EntryTracking(OverlayLayer& layer) : layer_(layer) {}
  void EntryWrote(int32_t index, int64_t at, int32_t counted) override { layer_.EntryWrote(index, at, counted); }
  void EntryCut(int32_t index) override { layer_.EntryCut(index); }

 private:
  OverlayLayer& layer_;
};
