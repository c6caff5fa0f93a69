// A file that reads through to a real one and keeps every write and the end
// in memory: the real file is never written. Dry runs and the diff's
// verification apply packages to it.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "engine/patch_file.h"

class OverlayFile final : public PatchFile {
 public:
  // base is only read, and must not change while the overlay is used.
  explicit OverlayFile(PatchFile& base) : base_(base) {}

  bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) override;
  bool Write(int64_t at, const void* bytes, int32_t count) override;
  bool SetEnd(int64_t size) override;
  bool Size(int64_t* size) override;
  bool Flush() override { return true; }  // nothing of it is ever on a disk
  uint32_t Error() override { return error_; }

  struct Range {
    int64_t start;
    int64_t end;  // one past the last byte
    bool operator==(const Range& other) const { return start == other.start && end == other.end; }
  };
  // The ranges, within both the old and the new size, whose bytes now differ
  // from the base's, in order and merged; the size change is told apart by
  // BaseSize() and Size().
  bool ChangedRanges(std::vector<Range>& ranges);
  // The ranges past the base's end that were written, in order and merged;
  // the rest of what the file grew by reads as zeros.
  bool WrittenPastBase(std::vector<Range>& ranges);
  bool BaseSize(int64_t* size);

 private:
  bool KnowSizes();
  bool ReadBase(int64_t at, uint8_t* out, int32_t count);
  // Whether written extents cover every byte of [from, to).
  bool Written(int64_t from, int64_t to) const;
  // Lays every written extent that meets [at, at + n) over out.
  void LayExtents(int64_t at, int32_t n, uint8_t* out) const;
  PatchFile& base_;
  std::map<int64_t, std::string> extents_;  // written bytes by start; never overlapping
  int64_t baseSize_ = -1;
  int64_t size_ = -1;
  int64_t baseVisible_ = -1;  // base bytes from here on were cut away at some point: they read as zeros
  uint32_t error_ = 0;
};
