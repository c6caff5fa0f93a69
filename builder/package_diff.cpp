#include "builder/package_diff.h"

#include <algorithm>
#include <cstring>

#include "builder/patch_program.h"
#include "builder/tool_system.h"
#include "engine/overlay_file.h"
#include "engine/patch_engine.h"
#include "package/payload_reader.h"
#include "platform/file_io.h"

namespace {

// An entry costs 6 bytes besides its data: a gap shorter than that is
// cheaper written again than skipped.
const int64_t EntryOverhead = 6;
const int64_t MaxRun = 255;
const int32_t DiffBlock = 1 << 20;

// One file read from its start in blocks.
class BlockReader {
 public:
  explicit BlockReader(const std::string& path) : handle_(OpenFileForReading(path.c_str())), file_(handle_) {}
  ~BlockReader() {
    if (handle_) CloseFile(handle_);
  }
  bool ok() const { return handle_ != nullptr; }
  bool Size(int64_t* size) { return file_.Size(size); }
  // Fills buffer with the next up to count bytes; false on a read error.
  bool Next(char* buffer, int32_t count, int32_t* got) {
    *got = 0;
    while (*got < count) {
      int32_t step = 0;
      if (!file_.Read(at_ + *got, buffer + *got, count - *got, &step)) return false;
      if (step == 0) break;
      *got += step;
    }
    at_ += *got;
    return true;
  }
  PatchFile& file() { return file_; }
  // Up to count bytes at `at` (fewer only at the end).
  bool ReadAt(int64_t at, char* buffer, int32_t count, int32_t* got) {
    *got = 0;
    while (*got < count) {
      int32_t step = 0;
      if (!file_.Read(at + *got, buffer + *got, count - *got, &step)) return false;
      if (step == 0) break;
      *got += step;
    }
    return true;
  }

 private:
  FileHandle handle_;
  SystemFile file_;
  int64_t at_ = 0;
};

// The changed runs, found position by position as the blocks go by. A run
// is kept open while the next difference lies within an entry's cost of it
// and the run stays within 255 bytes.
class RunFinder {
 public:
  explicit RunFinder(std::vector<EntryDescription>& entries) : entries_(entries) {}
  // Position p differs; patchedBlock holds the patched file from blockStart.
  void Difference(int64_t p, const char* patchedBlock, int64_t blockStart) {
    if (open_ && (p - end_ >= EntryOverhead || p + 1 - start_ > MaxRun)) Close();
    if (!open_) {
      open_ = true;
      start_ = p;
      end_ = p;
      bytes_.clear();
    }
    // The equal bytes between the last difference and this one are written
    // again; they lie in this block or in the few kept from the last one.
    for (int64_t q = end_; q <= p; q++)
      bytes_ += q >= blockStart ? patchedBlock[q - blockStart] : tail_[size_t(q - tailStart_)];
    end_ = p + 1;
  }
  // The last bytes of a block, for a run that goes on in the next.
  void KeepTail(const char* patchedBlock, int64_t blockStart, int32_t length) {
    int32_t keep = std::min<int32_t>(length, int32_t(EntryOverhead) + 1);
    tail_.assign(patchedBlock + length - keep, size_t(keep));
    tailStart_ = blockStart + length - keep;
  }
  void Close() {
    if (open_) entries_.push_back({0, int32_t(start_), bytes_, ""});
    open_ = false;
  }

 private:
  std::vector<EntryDescription>& entries_;
  bool open_ = false;
  int64_t start_ = 0, end_ = 0;
  std::string bytes_, tail_;
  int64_t tailStart_ = 0;
};

// The overlay's bytes equal the file's within [from, to), read block by
// block; *difference is the first place they differ.
bool SameAsFile(OverlayFile& overlay, BlockReader& file, int64_t from, int64_t to, int64_t* difference) {
  std::string a(DiffBlock, '\0'), b(DiffBlock, '\0');
  for (int64_t at = from; at < to;) {
    int32_t want = int32_t(std::min<int64_t>(DiffBlock, to - at));
    int32_t gotA = 0, gotB = 0;
    if (!overlay.Read(at, &a[0], want, &gotA) || !file.ReadAt(at, &b[0], want, &gotB)) return false;
    int32_t common = std::min(gotA, gotB);
    if (std::memcmp(a.data(), b.data(), size_t(common)) != 0 || gotA != gotB) {
      int32_t same = 0;
      while (same < common && a[size_t(same)] == b[size_t(same)]) same++;
      *difference = at + same;
      return false;
    }
    if (gotA == 0) return true;
    at += gotA;
  }
  return true;
}

}  // namespace

TargetRecord TargetRecordFor(const TargetDescription& target, std::vector<PatchEntry>& entries) {
  TargetRecord record = {};
  auto copy = [](const std::string& from, ShortText& to) {
    to.length = uint8_t(from.size() < 255 ? from.size() : 255);
    std::memcpy(to.bytes, from.data(), to.length);
    to.bytes[to.length] = 0;
  };
  entries.assign(target.entries.size(), PatchEntry());
  for (size_t i = 0; i < target.entries.size(); i++) {
    entries[i].kind = target.entries[i].kind;
    entries[i].offset = target.entries[i].offset;
    copy(target.entries[i].data, entries[i].data);
    copy(target.entries[i].pattern, entries[i].pattern);
  }
  copy(target.fileName, record.fileName);
  record.expectedSize = target.expectedSize;
  record.expectedCrc = target.expectedCrc;
  record.checkSize = target.checkSize;
  record.checkCrc = target.checkCrc;
  record.entryCount = int32_t(entries.size());
  record.entries = entries.data();
  return record;
}

ChangeSpread SpreadOf(const TargetDescription& target, int64_t originalSize, int64_t patchedSize) {
  ChangeSpread spread;
  spread.commonBytes = std::min(originalSize, patchedSize);
  for (const EntryDescription& entry : target.entries) {
    if (entry.kind != 0 || entry.offset >= spread.commonBytes) continue;
    if (spread.firstDifference < 0) spread.firstDifference = entry.offset;
    spread.changedBytes += std::min<int64_t>(int64_t(entry.data.size()), spread.commonBytes - entry.offset);
  }
  return spread;
}

bool DeriveTarget(const std::string& originalPath, const std::string& patchedPath, TargetDescription& target,
                  std::string& error, const DiffProgress& progress) {
  BlockReader original(originalPath), patched(patchedPath);
  int64_t originalSize = 0, patchedSize = 0;
  if (!original.ok() || !original.Size(&originalSize)) {
    error = originalPath + ": cannot be read";
    return false;
  }
  if (!patched.ok() || !patched.Size(&patchedSize)) {
    error = patchedPath + ": cannot be read";
    return false;
  }
  if (originalSize >= 0x80000000ll || patchedSize >= 0x80000000ll) {
    error = (originalSize >= 0x80000000ll ? originalPath : patchedPath) +
            ": 2 GiB or more; the patch program's positions cannot address it";
    return false;
  }

  // The original's checksum beside the comparison, from a reader of its own.
  uint32_t crc = 0xFFFFFFFFu;
  bool crcRead = true;
  BesideThread checksum([&] {
    BlockReader again(originalPath);
    std::string block(DiffBlock, '\0');
    for (int32_t got = 0;; crc = Crc32Update(reinterpret_cast<const uint8_t*>(block.data()), got, crc)) {
      if (!again.ok() || !again.Next(&block[0], DiffBlock, &got)) {
        crcRead = false;
        return;
      }
      if (got == 0) return;
    }
  });
  target.entries.clear();
  target.expectedSize = int32_t(originalSize);
  target.checkSize = 1;
  target.checkCrc = 1;
  RunFinder runs(target.entries);
  std::string a(DiffBlock, '\0'), b(DiffBlock, '\0');
  int64_t at = 0;
  std::string growing;
  int64_t growingStart = originalSize;
  int lastPercent = -1;
  for (;;) {
    int32_t gotA = 0, gotB = 0;
    if (!original.Next(&a[0], DiffBlock, &gotA)) {
      error = originalPath + ": cannot be read";
      return false;
    }
    if (!patched.Next(&b[0], DiffBlock, &gotB)) {
      error = patchedPath + ": cannot be read";
      return false;
    }
    int32_t common = std::min(gotA, gotB);
    // Compare a few KiB at a time and look closer only where they differ.
    for (int32_t k = 0; k < common;) {
      int32_t step = std::min(common - k, 4096);
      if (std::memcmp(a.data() + k, b.data() + k, size_t(step)) != 0) {
        for (int32_t q = k; q < k + step; q++)
          if (a[size_t(q)] != b[size_t(q)]) runs.Difference(at + q, b.data(), at);
        if (target.entries.size() > size_t(MaxPackageEntries)) {
          error = "the files differ in so many places that the package would have more than " +
                  std::to_string(MaxPackageEntries) + " entries, more than the patch program can load";
          return false;
        }
      }
      k += step;
    }
    if (gotB > 0) runs.KeepTail(b.data(), at, gotB);
    // Past the original's end: the patched file's rest, in runs of 255
    // bytes from the original's end on.
    if (gotB > gotA) {
      runs.Close();
      for (int32_t q = gotA; q < gotB; q++) {
        growing += b[size_t(q)];
        if (int64_t(growing.size()) == MaxRun) {
          target.entries.push_back({0, int32_t(growingStart), growing, ""});
          growingStart += MaxRun;
          growing.clear();
        }
      }
    }
    if (gotA == 0 && gotB == 0) break;
    at += std::max(gotA, gotB);
    int64_t total = std::max(originalSize, patchedSize);
    int percent = total > 0 ? int(at * 100 / total) : 100;
    if (progress && percent != lastPercent) progress(percent);
    lastPercent = percent;
  }
  runs.Close();
  if (!growing.empty()) target.entries.push_back({0, int32_t(growingStart), growing, ""});
  if (patchedSize < originalSize) target.entries.push_back({5, int32_t(patchedSize), "", ""});
  checksum.Join();
  if (!crcRead) {
    error = originalPath + ": cannot be read";
    return false;
  }
  target.expectedCrc = ~crc;

  // The target as the runtime holds it, applied by its engine to an overlay
  // of the original: nothing is written anywhere. The engine runs on one
  // thread (its block buffers are its own); then two threads compare a half
  // each, with their own readers and overlay.
  std::vector<PatchEntry> entries;
  TargetRecord record = TargetRecordFor(target, entries);
  int64_t half = (std::max(originalSize, patchedSize) / 2) & ~int64_t(DiffBlock - 1);
  struct Half {
    int64_t from, to;
    BlockReader base, again;
    OverlayFile overlay;
    bool applied = false, same = false;
    int64_t difference = -1;
    Half(int64_t start, int64_t end, const std::string& originalPath, const std::string& patchedPath)
        : from(start), to(end), base(originalPath), again(patchedPath), overlay(base.file()) {}
  };
  Half first(0, half, originalPath, patchedPath), second(half, INT64_MAX, originalPath, patchedPath);
  for (Half* part : {&first, &second}) {
    ProgressSink quiet;
    part->applied = part->base.ok() && part->again.ok() && !ApplyTargetPatch(part->overlay, record, quiet).failed;
  }
  auto compare = [](Half& part) {
    part.same = part.applied && SameAsFile(part.overlay, part.again, part.from, part.to, &part.difference);
  };
  {
    BesideThread beside([&] { compare(second); });
    compare(first);
  }
  if (!first.same || !second.same) {
    int64_t difference = !first.same ? first.difference : second.difference;
    error = "the package does not reproduce the patched file (first difference at byte " + std::to_string(difference) + ")";
    return false;
  }
  return true;
}
