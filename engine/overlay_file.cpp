#include "engine/overlay_file.h"

#include <string.h>

bool OverlayFile::KnowSizes() {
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
  // The base first, as far as it is still visible; zeros beyond.
  int32_t fromBase = at < baseVisible_ ? int32_t(baseVisible_ - at < n ? baseVisible_ - at : n) : 0;
  for (int32_t done = 0; done < fromBase;) {
    int32_t step = 0;
    if (!base_.Read(at + done, out + done, fromBase - done, &step)) {
      error_ = base_.Error();
      return false;
    }
    if (step == 0) {  // the base is shorter than it said: what is missing reads as zeros
      memset(out + done, 0, size_t(fromBase - done));
      break;
    }
    done += step;
  }
  memset(out + fromBase, 0, size_t(n - fromBase));
  // Then every written extent that meets [at, at + n).
  auto extent = extents_.upper_bound(at);
  if (extent != extents_.begin()) --extent;
  for (; extent != extents_.end() && extent->first < at + n; ++extent) {
    int64_t start = extent->first, end = start + int64_t(extent->second.size());
    int64_t from = start > at ? start : at, to = end < at + n ? end : at + n;
    if (from < to) memcpy(out + (from - at), extent->second.data() + (from - start), size_t(to - from));
  }
  *got = n;
  return true;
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
    std::string after = extentEnd > end ? extent->second.substr(size_t(end - extentStart)) : std::string();
    if (extentStart < start) {
      extent->second.resize(size_t(start - extentStart));
      ++extent;
    } else {
      extent = extents_.erase(extent);
    }
    if (!after.empty()) extents_[end] = std::move(after);
  }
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
  int64_t common = size_ < baseSize_ ? size_ : baseSize_;
  auto add = [&](int64_t start, int64_t end) {
    if (!ranges.empty() && ranges.back().end == start) ranges.back().end = end;
    else ranges.push_back({start, end});
  };
  // Bytes cut away and lengthened again read as zeros: they changed
  // wherever the base held something else, so they are compared too.
  std::vector<Range> candidates;
  for (const auto& extent : extents_) candidates.push_back({extent.first, extent.first + int64_t(extent.second.size())});
  if (baseVisible_ < common) candidates.push_back({baseVisible_, common});
  std::map<int64_t, int64_t> merged;
  for (const Range& r : candidates) {
    int64_t start = r.start, end = r.end < common ? r.end : common;
    if (start >= end) continue;
    merged[start] = end > merged[start] ? end : merged[start];
  }
  std::string now(65536, '\0'), before(65536, '\0');
  int64_t covered = 0;
  for (const auto& span : merged) {
    int64_t start = span.first > covered ? span.first : covered;
    for (int64_t at = start; at < span.second;) {
      int32_t step = int32_t(span.second - at < 65536 ? span.second - at : 65536), got = 0, baseGot = 0;
      if (!Read(at, &now[0], step, &got)) return false;
      if (!base_.Read(at, &before[0], step, &baseGot)) {
        error_ = base_.Error();
        return false;
      }
      for (int32_t k = 0; k < step; k++) {
        if (now[size_t(k)] == before[size_t(k)]) continue;
        int32_t run = k;
        while (run < step && now[size_t(run)] != before[size_t(run)]) run++;
        add(at + k, at + run);
        k = run;
      }
      at += step;
    }
    if (span.second > covered) covered = span.second;
  }
  return true;
}
