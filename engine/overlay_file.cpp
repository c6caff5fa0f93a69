/*
 * Keeps every write and size change in memory over a base file that is only ever read. Written
 * bytes sit in extents_, a map from start position to bytes whose entries never overlap; size_ is
 * the size with all changes, and baseVisible_ is how far the base still shows through after a
 * shortening. A read takes the visible base, then zeros, then lays the extents over them. Sizes
 * come from the base on first use, and ChangedRanges and WrittenPastBase report afterwards how the
 * result differs from the base.
 */
#include "engine/overlay_file.h"

#include <string.h>

bool OverlayFile::KnowSizes() {
  // A negative size_ means the base has not been asked yet; once asked, it is never asked again.
  if (size_ >= 0) return true;
  if (!base_.Size(&baseSize_)) {
    error_ = base_.Error();
    return false;
  }
  size_ = baseVisible_ = baseSize_;
  return true;
}

bool OverlayFile::Size(int64_t* size) {
  if (!KnowSizes()) return false;
  *size = size_;
  return true;
}

bool OverlayFile::BaseSize(int64_t* size) {
  if (!KnowSizes()) return false;
  *size = baseSize_;
  return true;
}

bool OverlayFile::Read(int64_t at, void* buffer, int32_t count, int32_t* got) {
  *got = 0;
  if (!KnowSizes()) return false;
  if (at < 0) {
    error_ = PositionOutOfRangeError;
    return false;
  }
  if (at >= size_ || count <= 0) return true;
  int32_t n = int32_t(size_ - at < count ? size_ - at : count);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // The base first, as far as it is still visible and not all written
  // over; zeros beyond.
  int32_t fromBase = at < baseVisible_ ? int32_t(baseVisible_ - at < n ? baseVisible_ - at : n) : 0;
  // When extents cover the whole base part of the read, the base is not read at all.
  if (fromBase > 0 && !Written(at, at + fromBase) && !ReadBase(at, out, fromBase)) return false;
  memset(out + fromBase, 0, size_t(n - fromBase));
  LayExtents(at, n, out);
  *got = n;
  return true;
}

bool OverlayFile::ReadBase(int64_t at, uint8_t* out, int32_t count) {
  for (int32_t done = 0; done < count;) {
    int32_t step = 0;
    if (!base_.Read(at + done, out + done, count - done, &step)) {
      error_ = base_.Error();
      return false;
    }
    if (step == 0) {  // the base is shorter than it said: what is missing reads as zeros
      memset(out + done, 0, size_t(count - done));
      break;
    }
    done += step;
  }
  return true;
}

// Starts at the extent that could hold `from` and moves `from` past each extent that begins at or
// before it. Extents [0,10) and [10,20) asked for [5,15) move `from` to 10, then to 20, so the
// answer is true; a gap returns false.
bool OverlayFile::Written(int64_t from, int64_t to) const {
  auto extent = extents_.upper_bound(from);
  if (extent != extents_.begin()) --extent;
  for (; extent != extents_.end() && from < to; ++extent) {
    if (extent->first > from) return false;
    int64_t end = extent->first + int64_t(extent->second.size());
    if (end > from) from = end;
  }
  return from >= to;
}

void OverlayFile::LayExtents(int64_t at, int32_t n, uint8_t* out) const {
  // Steps back one extent, because the one starting before `at` may run into the range.
  auto extent = extents_.upper_bound(at);
  if (extent != extents_.begin()) --extent;
  for (; extent != extents_.end() && extent->first < at + n; ++extent) {
    int64_t start = extent->first, end = start + int64_t(extent->second.size());
    int64_t from = start > at ? start : at, to = end < at + n ? end : at + n;
    if (from < to) memcpy(out + (from - at), extent->second.data() + (from - start), size_t(to - from));
  }
}

bool OverlayFile::Write(int64_t at, const void* bytes, int32_t count) {
  if (!KnowSizes()) return false;
  if (at < 0 || at > LargestFileSize) {
    error_ = PositionOutOfRangeError;
    return false;
  }
  if (count <= 0) return true;
  int64_t start = at, end = at + count;
  // Cut what the new bytes cover out of the extents they overlap, keeping
  // the parts before and after; extents are never merged, so a long run of
  // neighbouring writes costs no more than the bytes it holds.
  auto extent = extents_.upper_bound(start);
  if (extent != extents_.begin()) --extent;
  while (extent != extents_.end() && extent->first < end) {
    int64_t extentStart = extent->first, extentEnd = extentStart + int64_t(extent->second.size());
    if (extentEnd <= start) {
      ++extent;
      continue;
    }
    // An extent [0,100) hit by a write of [40,60) is cut to 40 bytes, and its bytes 60..99 are
    // kept again under key 60. An extent that starts inside the write is erased instead.
    std::string after = extentEnd > end ? extent->second.substr(size_t(end - extentStart)) : std::string();
    if (extentStart < start) {
      extent->second.resize(size_t(start - extentStart));
      ++extent;
    } else {
      extent = extents_.erase(extent);
    }
    if (!after.empty()) extents_[end] = std::move(after);
  }
  // After the loop no extent starts inside [start, end), so this entry overlaps nothing.
  extents_[start] = std::string(static_cast<const char*>(bytes), size_t(count));
  if (end > size_) size_ = end;
  return true;
}

bool OverlayFile::SetEnd(int64_t size) {
  if (!KnowSizes()) return false;
  if (size < 0 || size > LargestFileSize) {
    error_ = PositionOutOfRangeError;
    return false;
  }
  // Extents that start at or past the new end are dropped and the one across it is cut. Lowering
  // baseVisible_ makes a later lengthening read zeros, not the old base bytes. A lengthening only
  // moves size_.
  if (size < size_) {
    auto extent = extents_.lower_bound(size);
    extents_.erase(extent, extents_.end());
    extent = extents_.lower_bound(size);
    if (extent != extents_.begin()) {
      --extent;
      int64_t extentEnd = extent->first + int64_t(extent->second.size());
      if (extentEnd > size) extent->second.resize(size_t(size - extent->first));
    }
    if (size < baseVisible_) baseVisible_ = size;
  }
  size_ = size;
  return true;
}

bool OverlayFile::ChangedRanges(std::vector<Range>& ranges) {
  ranges.clear();
  if (!KnowSizes()) return false;
  // Only bytes inside both sizes are compared; the bytes past the shorter size are left to the
  // caller.
  int64_t common = size_ < baseSize_ ? size_ : baseSize_;
  auto add = [&](int64_t start, int64_t end) {
    if (!ranges.empty() && ranges.back().end == start) ranges.back().end = end;
    else ranges.push_back({start, end});
  };
  // Bytes cut away and lengthened again read as zeros: they changed
  // wherever the base held something else, so they are compared too.
  std::vector<Range> candidates;
  for (const auto& extent : extents_) candidates.push_back({extent.first, extent.first + int64_t(extent.second.size())});
  // The base bytes hidden by a shortening now read as zeros, so they are a candidate too.
  if (baseVisible_ < common) candidates.push_back({baseVisible_, common});
  std::map<int64_t, int64_t> merged;
  for (const Range& r : candidates) {
    int64_t start = r.start, end = r.end < common ? r.end : common;
    if (start >= end) continue;
    // Spans with the same start keep the longest end. Overlaps between different starts are
    // handled by `covered` below.
    merged[start] = end > merged[start] ? end : merged[start];
  }
  // The base is read a window at a time, once for all the spans that meet
  // it: many small changes cost one read per window, not one per change.
  const int32_t windowSize = 65536;
  std::string window(windowSize, '\0'), now(windowSize, '\0');
  int64_t windowStart = 0, windowEnd = 0;
  int64_t covered = 0;
  for (const auto& span : merged) {
    // Bytes an earlier, overlapping span already compared are skipped, so each byte is compared
    // once.
    int64_t start = span.first > covered ? span.first : covered;
    for (int64_t at = start; at < span.second;) {
      if (at >= windowEnd) {
        windowStart = at;
        // The window stops at common, so it never reads past the shorter size.
        windowEnd = common - at < windowSize ? common : at + windowSize;
        if (!ReadBase(windowStart, reinterpret_cast<uint8_t*>(&window[0]), int32_t(windowEnd - windowStart)))
          return false;
      }
      int64_t stepEnd = span.second < windowEnd ? span.second : windowEnd;
      int32_t step = int32_t(stepEnd - at);
      const char* before = window.data() + (at - windowStart);
      // The present bytes are rebuilt as the visible base, then zeros, then the extents, and
      // compared with the base window.
      int32_t visible = at < baseVisible_ ? int32_t(baseVisible_ - at < step ? baseVisible_ - at : step) : 0;
      memcpy(&now[0], before, size_t(visible));
      memset(&now[size_t(visible)], 0, size_t(step - visible));
      LayExtents(at, step, reinterpret_cast<uint8_t*>(&now[0]));
      for (int32_t k = 0; k < step; k++) {
        if (now[size_t(k)] == before[k]) continue;
        // Each run of differing bytes becomes a range. add joins it to the previous range when the
        // two touch, so differences at 3..5 and then 6..8 give one range [3,9).
        int32_t run = k;
        while (run < step && now[size_t(run)] != before[run]) run++;
        add(at + k, at + run);
        k = run;
      }
      at = stepEnd;
    }
    if (span.second > covered) covered = span.second;
  }
  return true;
}

bool OverlayFile::WrittenPastBase(std::vector<Range>& ranges) {
  ranges.clear();
  if (!KnowSizes()) return false;
  // Extents are clipped to [baseSize_, size_). The search starts from the extent that may run
  // across baseSize_, and touching pieces are joined.
  auto extent = extents_.upper_bound(baseSize_);
  if (extent != extents_.begin()) --extent;
  for (; extent != extents_.end(); ++extent) {
    int64_t start = extent->first > baseSize_ ? extent->first : baseSize_;
    int64_t end = extent->first + int64_t(extent->second.size());
    if (end > size_) end = size_;
    if (start >= end) continue;
    if (!ranges.empty() && ranges.back().end == start) ranges.back().end = end;
    else ranges.push_back({start, end});
  }
  return true;
}
