#include "tool/package_diff.h"

#include <algorithm>
#include <cstring>

#include "tool/messages.h"
#include "tool/patch_program.h"
#include "tool/tool_system.h"
#include "engine/overlay_file.h"
#include "engine/patch_engine.h"
#include "package/payload_reader.h"
#include "platform/file_io.h"

namespace {

// An entry costs 6 bytes besides its data: a gap shorter than that is
// cheaper written again than skipped.
const int64_t EntryOverhead = 6;
const int64_t MaxRun = 255;
const int32_t DiffBlock = 4 << 20;

// One file read from its start in blocks.
class BlockReader {
 public:
  explicit BlockReader(const std::string& path) : handle_(OpenFileForReading(path.c_str())), file_(handle_) {}
  ~BlockReader() {
    if (handle_) CloseFile(handle_);
  }
  bool ok() const { return handle_ != nullptr; }
  bool Size(int64_t* size) { return file_.Size(size); }
  PatchFile& file() { return file_; }

 private:
  FileHandle handle_;
  SystemFile file_;
};

// A run of bytes that differ, [start, end).
struct Segment {
  int64_t start, end;
};

// One part of the two files, scanned on a thread of its own with readers of
// its own: the runs of differing bytes within the length both files share,
// and each file's checksum register over its part (to the end of the file
// for the last part).
struct PartScan {
  int64_t from, to;  // the shared part compared: [from, to)
  bool last;         // the checksums run on to each file's end
  uint32_t originalCrc, patchedCrc;
  std::vector<Segment> segments;
  bool ok = true, tooMany = false;
  std::string error;
  PartScan(int64_t start, int64_t end, bool toTheEnd, uint32_t crcStart)
      : from(start), to(end), last(toTheEnd), originalCrc(crcStart), patchedCrc(crcStart) {}
};

void ScanPart(const std::string& originalPath, const std::string& patchedPath, PartScan& part,
              const DiffProgress& progress) {
  BlockReader original(originalPath), patched(patchedPath);
  if (!original.ok() || !patched.ok()) {
    part.ok = false;
    part.error = Say(Message::CannotRead, {original.ok() ? patchedPath : originalPath});
    return;
  }
  std::string a(DiffBlock, '\0'), b(DiffBlock, '\0');
  int lastPercent = -1;
  for (int64_t at = part.from;;) {
    int32_t want = part.last ? DiffBlock : int32_t(std::min<int64_t>(DiffBlock, part.to - at));
    if (want <= 0) break;
    int32_t gotA = 0, gotB = 0;
    if (!original.file().Read(at, &a[0], want, &gotA) || !patched.file().Read(at, &b[0], want, &gotB)) {
      part.ok = false;
      part.error = Say(Message::CannotRead, {originalPath});
      return;
    }
    if (gotA == 0 && gotB == 0) break;
    part.originalCrc = Crc32Update(reinterpret_cast<const uint8_t*>(a.data()), gotA, part.originalCrc);
    part.patchedCrc = Crc32Update(reinterpret_cast<const uint8_t*>(b.data()), gotB, part.patchedCrc);
    int32_t common = int32_t(std::min<int64_t>(std::min(gotA, gotB), std::max<int64_t>(0, part.to - at)));
    // Compare a few KiB at a time and look closer only where they differ.
    for (int32_t k = 0; k < common; k += 4096) {
      int32_t step = std::min(common - k, 4096);
      if (std::memcmp(a.data() + k, b.data() + k, size_t(step)) == 0) continue;
      for (int32_t q = k; q < k + step; q++) {
        if (a[size_t(q)] == b[size_t(q)]) continue;
        if (!part.segments.empty() && part.segments.back().end == at + q) part.segments.back().end++;
        else part.segments.push_back({at + q, at + q + 1});
      }
      if (part.segments.size() > size_t(MaxPackageEntries)) {
        part.tooMany = true;
        return;
      }
    }
    at += std::max(gotA, gotB);
    if (progress) {
      int64_t span = part.last ? std::max<int64_t>(part.to - part.from, 1) : part.to - part.from;
      int percent = int(std::min<int64_t>(100, (at - part.from) * 100 / std::max<int64_t>(span, 1)));
      if (percent != lastPercent) progress(percent);
      lastPercent = percent;
    }
  }
}

// The patched file's bytes at [start, start + count).
bool PatchedBytes(PatchFile& patched, int64_t start, int64_t count, std::string& bytes) {
  bytes.assign(size_t(count), '\0');
  int32_t got = 0;
  return patched.Read(start, &bytes[0], int32_t(count), &got) && got == int32_t(count);
}

// The checksum register, from crc on, of what the overlay holds in [from, to).
bool OverlayCrc(OverlayFile& overlay, int64_t from, int64_t to, uint32_t crc, uint32_t* result) {
  std::string block(DiffBlock, '\0');
  for (int64_t at = from; at < to;) {
    int32_t got = 0;
    if (!overlay.Read(at, &block[0], int32_t(std::min<int64_t>(DiffBlock, to - at)), &got)) return false;
    if (got == 0) break;
    crc = Crc32Update(reinterpret_cast<const uint8_t*>(block.data()), got, crc);
    at += got;
  }
  *result = crc;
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
    error = Say(Message::CannotRead, {originalPath});
    return false;
  }
  if (!patched.ok() || !patched.Size(&patchedSize)) {
    error = Say(Message::CannotRead, {patchedPath});
    return false;
  }
  if (originalSize > LargestFileSize || patchedSize > LargestFileSize) {
    error = Say(Message::DiffFileTooLarge, {originalSize > LargestFileSize ? originalPath : patchedPath});
    return false;
  }

  // Both halves of the shared length side by side, each with its readers;
  // the second half's checksums start from 0 and are joined to the first's.
  int64_t common = std::min(originalSize, patchedSize);
  int64_t half = (common / 2) & ~int64_t(DiffBlock - 1);
  PartScan first(0, half, false, 0xFFFFFFFFu), second(half, common, true, 0);
  {
    BesideThread beside([&] { ScanPart(originalPath, patchedPath, second, DiffProgress()); });
    ScanPart(originalPath, patchedPath, first, progress);
  }
  for (const PartScan* part : {&first, &second}) {
    if (!part->ok) {
      error = part->error;
      return false;
    }
    if (part->tooMany) {
      error = Say(Message::DiffTooManyEntries, {std::to_string(MaxPackageEntries)});
      return false;
    }
  }
  uint32_t originalCrc = Crc32Join(first.originalCrc, second.originalCrc, originalSize - half);
  uint32_t patchedCrc = Crc32Join(first.patchedCrc, second.patchedCrc, patchedSize - half);

  // The runs the entries write: a run takes the next difference while the
  // gap to it is cheaper written again than skipped and the run stays within
  // 255 bytes.
  target.entries.clear();
  target.expectedSize = int32_t(originalSize);
  target.expectedCrc = ~originalCrc;
  target.checkSize = 1;
  target.checkCrc = 1;
  std::vector<Segment> runs;
  for (const PartScan* part : {&first, &second})
    for (const Segment& segment : part->segments)
      for (int64_t p = segment.start; p < segment.end; p++) {
        if (!runs.empty() && p - runs.back().end < EntryOverhead && p + 1 - runs.back().start <= MaxRun)
          runs.back().end = p + 1;
        else
          runs.push_back({p, p + 1});
      }
  for (int64_t start = common; start < patchedSize; start += MaxRun)
    runs.push_back({start, std::min(start + MaxRun, patchedSize)});
  if (runs.size() > size_t(MaxPackageEntries)) {
    error = Say(Message::DiffTooManyEntries, {std::to_string(MaxPackageEntries)});
    return false;
  }
  for (const Segment& run : runs) {
    EntryDescription entry = {0, int32_t(run.start), "", ""};
    if (!PatchedBytes(patched.file(), run.start, run.end - run.start, entry.data)) {
      error = Say(Message::CannotRead, {patchedPath});
      return false;
    }
    target.entries.push_back(entry);
  }
  if (patchedSize < originalSize) target.entries.push_back({5, int32_t(patchedSize), "", ""});

  // The target as the runtime holds it, applied by its engine to an overlay
  // of the original (nothing is written anywhere), must give the patched
  // file: its size and its CRC-32, taken above as the patched file went by,
  // so that the original is read only once more and the patched file not
  // again.
  std::vector<PatchEntry> entries;
  TargetRecord record = TargetRecordFor(target, entries);
  struct Half {
    BlockReader base;
    OverlayFile overlay;
    bool applied = false;
    uint32_t crc = 0;
    explicit Half(const std::string& path) : base(path), overlay(base.file()) {}
  };
  Half front(originalPath), back(originalPath);
  int64_t resultSize = -1;
  EngineBuffers* buffers = NewEngineBuffers();
  for (Half* part : {&front, &back}) {
    ProgressSink quiet;
    part->applied = part->base.ok() && !ApplyTargetPatch(part->overlay, record, quiet, *buffers).failed &&
                    part->overlay.Size(&resultSize);
  }
  FreeEngineBuffers(buffers);
  int64_t split = std::min(half, resultSize < 0 ? 0 : resultSize);
  {
    BesideThread beside([&] { back.applied = back.applied && OverlayCrc(back.overlay, split, INT64_MAX, 0, &back.crc); });
    front.applied = front.applied && OverlayCrc(front.overlay, 0, split, 0xFFFFFFFFu, &front.crc);
  }
  bool applied = front.applied && back.applied;
  uint32_t resultCrc = ~Crc32Join(front.crc, back.crc, resultSize - split);
  if (!applied || resultSize != patchedSize || resultCrc != ~patchedCrc) {
    error = resultSize != patchedSize
                ? Say(Message::DiffNotReproducedSize, {std::to_string(resultSize), std::to_string(patchedSize)})
                : Say(Message::DiffNotReproducedCrc);
    return false;
  }
  return true;
}
