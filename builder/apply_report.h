// How the tool tells the result of patching a target: the exit code and the
// reason for a failure, with the values that differ.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "engine/overlay_file.h"
#include "workflow/target_patch.h"

const int ExitDone = 0;          // patched, or already patched
const int ExitCheckFailed = 1;   // a check failed, nothing to patch, or the patch failed (and was put back)
const int ExitBadInput = 2;      // bad usage, or a package that cannot be read

int ExitCodeFor(TargetRunStatus status);

// The system's reason for an error code of the platform layer.
std::string SystemReason(uint32_t error);

// One line that says what happened to the target at path (no prefix).
std::string DescribeResult(const std::string& path, const TargetRunResult& result, uint32_t expectedSize,
                           uint32_t expectedCrc);

// The backup's fate when it was wanted and not made, as a warning; empty otherwise.
std::string DescribeBackup(const std::string& path, const TargetRunResult& result);

// A simulation layer over the target: an overlay that keeps every change in
// memory; what it would change can be listed afterwards.
class OverlayLayer : public SimulationLayer {
 public:
  PatchFile& Over(PatchFile& target) override {
    overlay_.reset(new OverlayFile(target));
    return *overlay_;
  }
  void Settle() override;
  bool WouldChange() override { return !ranges_.empty() || sizeBefore_ != sizeAfter_ || !settled_; }
  // After Settle: the byte ranges that would change, and the sizes.
  const std::vector<OverlayFile::Range>& ranges() const { return ranges_; }
  int64_t sizeBefore() const { return sizeBefore_; }
  int64_t sizeAfter() const { return sizeAfter_; }
  bool settled() const { return settled_; }

 private:
  std::unique_ptr<OverlayFile> overlay_;
  std::vector<OverlayFile::Range> ranges_;
  int64_t sizeBefore_ = 0, sizeAfter_ = 0;
  bool settled_ = false;
};
