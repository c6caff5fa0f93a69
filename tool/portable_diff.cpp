#include "tool/portable_diff.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "engine/overlay_file.h"
#include "engine/patch_engine.h"
#include "platform/file_io.h"
#include "tool/messages.h"
#include "tool/output_file.h"
#include "tool/package_diff.h"
#include "tool/tool_system.h"

namespace {

const int64_t MaxPattern = 255;
const int64_t ChunkBytes = 8;   // the seeds that find a pattern's candidates
// A whole file is indexed at every fourth place only: a quarter of the
// work. A match then holds an indexed chunk at one of four neighbouring
// offsets of its pattern, so a pattern is looked for through four.
const int64_t FileStride = 4;
const int64_t MinPattern = ChunkBytes + FileStride - 1;  // four whole chunks: a pattern can be looked for
const size_t CommonChunk = 64;  // a seed found more often than this finds nothing useful
const int64_t AnyByte = '?';
const int64_t AnyRun = '*';

// A version held in memory as an engine's file, only ever read: the entries
// are applied to an overlay of it to prove what they do.
class MemoryFile : public PatchFile {
 public:
  explicit MemoryFile(const std::string& bytes) : bytes_(bytes) {}
  bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) override {
    int64_t available = at < int64_t(bytes_.size()) ? int64_t(bytes_.size()) - at : 0;
    *got = int32_t(std::min<int64_t>(count, available));
    if (*got > 0) std::memcpy(buffer, bytes_.data() + at, size_t(*got));
    return true;
  }
  bool Write(int64_t, const void*, int32_t) override { return false; }
  bool SetEnd(int64_t) override { return false; }
  bool Size(int64_t* size) override {
    *size = int64_t(bytes_.size());
    return true;
  }
  bool Flush() override { return true; }
  uint32_t Error() override { return 0; }

 private:
  const std::string& bytes_;
};

uint64_t ChunkAt(const std::string& bytes, int64_t at) {
  uint64_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Where the 8-byte chunks asked for occur in one file, found in one pass:
// the candidates of every pattern that holds one of them whole.
class ChunkIndex {
 public:
  // The places a scan visits: every stride-th of the file.
  int64_t stride() const { return stride_; }
  void Want(uint64_t chunk) {
    places_.emplace(chunk, std::vector<int64_t>());
    uint64_t bit = Hash(chunk);
    filter_[bit >> 3] |= uint8_t(1u << (bit & 7));
  }
  // The file in two halves side by side, each on a thread of its own;
  // their findings are joined in order.
  void Scan(const std::string& bytes) {
    stride_ = FileStride;
    int64_t last = int64_t(bytes.size()) - ChunkBytes + 1, half = last / 2 / FileStride * FileStride;
    std::vector<std::pair<uint64_t, int64_t>> back;
    {
      BesideThread beside([&] { Hits(bytes, half, last, back); });
      std::vector<std::pair<uint64_t, int64_t>> front;
      Hits(bytes, 0, half, front);
      Keep(front);
    }
    Keep(back);
  }
  // Only the places in the given ranges (sorted, apart): where the file
  // differs from another, the rest being that other's.
  void ScanRanges(const std::string& bytes, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
    stride_ = 1;
    std::vector<std::pair<uint64_t, int64_t>> hits;
    for (const auto& [from, to] : ranges) Hits(bytes, from, std::min<int64_t>(to, int64_t(bytes.size()) - ChunkBytes + 1), hits);
    Keep(hits);
  }
  // The places of a chunk that was asked for; null when it is too common to help.
  const std::vector<int64_t>* Places(uint64_t chunk) const {
    auto found = places_.find(chunk);
    if (found == places_.end() || found->second.size() > CommonChunk) return nullptr;
    return &found->second;
  }

 private:
  static uint64_t Hash(uint64_t chunk) { return (chunk * 0x9E3779B97F4A7C15ull) >> 44; }  // 20 bits
  // The places in [from, to) whose chunk may be wanted (the filter lets a
  // few others through); only reads the index.
  void Hits(const std::string& bytes, int64_t from, int64_t to, std::vector<std::pair<uint64_t, int64_t>>& hits) const {
    for (int64_t at = (from + stride_ - 1) / stride_ * stride_; at < to; at += stride_) {
      uint64_t chunk = ChunkAt(bytes, at), bit = Hash(chunk);
      if (filter_[bit >> 3] & (1u << (bit & 7))) hits.push_back({chunk, at});
    }
  }
  void Keep(const std::vector<std::pair<uint64_t, int64_t>>& hits) {
    for (const auto& [chunk, at] : hits) {
      auto found = places_.find(chunk);
      if (found != places_.end() && found->second.size() <= CommonChunk) found->second.push_back(at);
    }
  }
  std::unordered_map<uint64_t, std::vector<int64_t>> places_;
  std::vector<uint8_t> filter_ = std::vector<uint8_t>(1 << 17, 0);
  int64_t stride_ = 1;
};

struct Version {
  std::string path;
  std::string bytes;
  ChunkIndex index;
};

// Whether pattern matches bytes at `at`, as the engine compares: in a
// wildcard pattern "?" is any byte.
bool MatchesAt(const std::string& bytes, int64_t at, const std::string& pattern, bool wildcard) {
  if (at < 0 || at + int64_t(pattern.size()) > int64_t(bytes.size())) return false;
  for (size_t k = 0; k < pattern.size(); k++)
    if (bytes[size_t(at) + k] != pattern[k] && !(wildcard && pattern[k] == AnyByte)) return false;
  return true;
}

// Every place the pattern matches in the version, found through the
// least common run of `stride` neighbouring whole chunks of it (one of
// them is indexed at every match); false when no such run can tell (a
// chunk too common, or holding a wildcard).
bool MatchesIn(const Version& version, const std::string& pattern, bool wildcard, std::vector<int64_t>& matches) {
  int64_t stride = version.index.stride(), bestOffset = -1;
  size_t bestCount = 0;
  for (int64_t k = 0; k + stride - 1 + ChunkBytes <= int64_t(pattern.size()); k++) {
    size_t count = 0;
    bool usable = true;
    for (int64_t j = k; j < k + stride && usable; j++) {
      const std::vector<int64_t>* places = nullptr;
      usable = !(wildcard && std::memchr(pattern.data() + j, AnyByte, size_t(ChunkBytes))) &&
               (places = version.index.Places(ChunkAt(pattern, j))) != nullptr;
      if (usable) count += places->size();
    }
    if (usable && (bestOffset < 0 || count < bestCount)) {
      bestOffset = k;
      bestCount = count;
    }
  }
  if (bestOffset < 0) return false;
  std::vector<int64_t> candidates;
  for (int64_t j = bestOffset; j < bestOffset + stride; j++)
    for (int64_t place : *version.index.Places(ChunkAt(pattern, j))) candidates.push_back(place - j);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  matches.clear();
  for (int64_t candidate : candidates)
    if (MatchesAt(version.bytes, candidate, pattern, wildcard)) matches.push_back(candidate);
  return true;
}

struct Run {
  int64_t start, end;  // the changed bytes (and any unchanged ones between them): [start, end)
};

// One run placed by content: its window in the original and where that
// window lies in every version.
struct Placement {
  int64_t windowStart = 0, windowEnd = 0;
  std::string pattern;
  bool wildcard = false;
  int32_t offset = 0;            // the search's start: chosen so that no version's match straddles a block
  std::vector<int64_t> matches;  // per version
};

// Where the run's neighbourhood lies in another version: the shift most of
// the chunks around it agree on. False when none stands out.
bool ShiftIn(const Version& original, const Version& other, const Run& run, int64_t* shift) {
  std::map<int64_t, int> votes;
  int64_t from = std::max<int64_t>(0, run.start - MaxPattern);
  int64_t to = std::min<int64_t>(int64_t(original.bytes.size()), run.end + MaxPattern) - ChunkBytes;
  for (int64_t at = from; at <= to; at++) {
    const std::vector<int64_t>* places = other.index.Places(ChunkAt(original.bytes, at));
    if (!places) continue;
    for (int64_t place : *places) votes[place - at]++;
  }
  int best = 0, second = 0;
  for (const auto& [candidate, count] : votes) {
    if (count > best) {
      second = best;
      best = count;
      *shift = candidate;
    } else if (count > second) {
      second = count;
    }
  }
  return best >= 2 && best > second;
}

// A search start below 1024 from which no version's match straddles one of
// the wildcard search's 1024-byte blocks; -1 when there is none.
int32_t BlockSafeOffset(const std::vector<int64_t>& matches, int64_t length) {
  for (int32_t offset = 0; offset < WildcardBlockSize; offset++) {
    bool safe = true;
    for (int64_t match : matches)
      if (match < offset || (match - offset) % WildcardBlockSize + length > WildcardBlockSize) safe = false;
    if (safe) return offset;
  }
  return -1;
}

// Whether the other version holds the bytes the run changes, as the
// original has them, where the run's neighbourhood lies (at shift): the fix
// is made to the same code there. Another byte there would be code the fix
// was never made for.
bool SameCodeIn(const Version& original, const Version& other, int64_t shift, const std::string& patched, const Run& run) {
  for (int64_t at = run.start; at < run.end; at++) {
    int64_t there = at + shift;
    if (original.bytes[size_t(at)] == patched[size_t(at)]) continue;
    if (there < 0 || there >= int64_t(other.bytes.size()) || other.bytes[size_t(there)] != original.bytes[size_t(at)])
      return false;
  }
  return true;
}

enum PlaceOutcome { Placed, NotUnique, AcrossBlocks };

// The shortest window around the run that matches exactly once in every
// version and nowhere in the patched file (where an earlier entry's bytes
// could make one that a later entry would find first), with at most a
// quarter of it wildcards. NotUnique when none fits in 255 bytes;
// AcrossBlocks when the only unique ones lie across a wildcard block in
// some version, whatever the search's start.
PlaceOutcome Place(const std::vector<Version*>& versions, const Version& patched, const std::vector<int64_t>& shifts,
                   const Run& run, Placement& out) {
  const std::string& original = versions[0]->bytes;
  PlaceOutcome outcome = NotUnique;
  int64_t size = int64_t(original.size()), changed = run.end - run.start;
  std::vector<int64_t> matches;
  for (int64_t length = std::max(MinPattern, changed); length <= MaxPattern; length++) {
    for (int64_t before = 0; before <= length - changed; before++) {
      int64_t start = run.start - before, end = start + length;
      if (start < 0 || end > size) continue;
      std::string pattern = original.substr(size_t(start), size_t(length));
      // The context bytes another version holds otherwise become wildcards.
      bool wildcard = false, fits = true;
      for (size_t v = 1; v < versions.size() && fits; v++) {
        const std::string& other = versions[v]->bytes;
        if (start + shifts[v] < 0 || end + shifts[v] > int64_t(other.size())) fits = false;
        for (int64_t k = 0; fits && k < length; k++)
          if (other[size_t(start + shifts[v] + k)] != original[size_t(start + k)]) {
            pattern[size_t(k)] = char(AnyByte);
            wildcard = true;
          }
      }
      if (!fits || std::count(pattern.begin(), pattern.end(), char(AnyByte)) * 4 > length) continue;
      // In a wildcard pattern a "*" would stand for any run of bytes: the
      // byte 2A there is matched as any one byte instead.
      if (wildcard) std::replace(pattern.begin(), pattern.end(), char(AnyRun), char(AnyByte));
      out.matches.assign(versions.size(), -1);
      bool unique = true;
      for (size_t v = 0; v < versions.size() && unique; v++) {
        unique = MatchesIn(*versions[v], pattern, wildcard, matches) && matches.size() == 1 &&
                 matches[0] == start + shifts[v];
        if (unique) out.matches[v] = matches[0];
      }
      if (!unique || !MatchesIn(patched, pattern, wildcard, matches) || !matches.empty()) continue;
      int32_t offset = wildcard ? BlockSafeOffset(out.matches, length) : 0;
      if (offset < 0) {
        outcome = AcrossBlocks;
        continue;
      }
      out.windowStart = start;
      out.windowEnd = end;
      out.pattern = pattern;
      out.wildcard = wildcard;
      out.offset = offset;
      return Placed;
    }
  }
  return outcome;
}

// The entry for a placed run: it writes the run's bytes of the patched file
// from the window's start. A wildcard entry keeps ("?") every byte it does
// not change; false when a changed byte is itself "?" and so cannot be
// written by one.
bool EntryFor(const std::string& original, const std::string& patched, const Run& run, const Placement& placed,
              EntryDescription& entry) {
  entry.kind = placed.wildcard ? ReplaceFirstWildcard : ReplaceFirst;
  entry.offset = placed.offset;
  entry.pattern = placed.pattern;
  entry.data = patched.substr(size_t(placed.windowStart), size_t(run.end - placed.windowStart));
  if (!placed.wildcard) return true;
  for (int64_t at = placed.windowStart; at < run.end; at++) {
    char& byte = entry.data[size_t(at - placed.windowStart)];
    if (original[size_t(at)] == patched[size_t(at)]) byte = char(AnyByte);
    else if (byte == char(AnyByte)) return false;
  }
  return true;
}

// The runs of differing bytes; runs closer than a pattern's least length
// are one run.
std::vector<Run> ChangedRuns(const std::string& original, const std::string& patched) {
  std::vector<Run> runs;
  const int64_t size = int64_t(original.size()), Stride = 4096;
  for (int64_t at = 0; at < size; at++) {
    if (at % Stride == 0 && at + Stride <= size && std::memcmp(&original[size_t(at)], &patched[size_t(at)], Stride) == 0) {
      at += Stride - 1;  // a whole stretch alike
      continue;
    }
    if (original[size_t(at)] == patched[size_t(at)]) continue;
    if (!runs.empty() && at - runs.back().end < MinPattern) runs.back().end = at + 1;
    else runs.push_back({at, at + 1});
  }
  return runs;
}

// A version read whole: only a regular file of less than 2 GiB (a device
// or a pipe might never end).
bool ReadVersion(const std::string& path, Version& version, std::string& error) {
  version.path = path;
  FileFacts facts = FactsOf(path);
  if (!facts.regular) {
    error = Say(Message::CannotReadBecause, {path, SystemReason(facts.exists ? NotARegularFileError : 2)});
    return false;
  }
  if (facts.size > LargestFileSize) {
    error = Say(Message::DiffFileTooLarge, {path});
    return false;
  }
  if (ReadWholeFile(path, version.bytes) && int64_t(version.bytes.size()) <= LargestFileSize) return true;
  error = Say(Message::CannotRead, {path});
  return false;
}

}  // namespace

std::string PatchedWindow(const EntryDescription& entry) {
  std::string window = entry.pattern;
  bool wildcard = entry.kind == ReplaceFirstWildcard || entry.kind == ReplaceAllWildcard;
  if (window.size() < entry.data.size()) window.resize(entry.data.size(), char(AnyByte));
  for (size_t k = 0; k < entry.data.size(); k++)
    if (!(wildcard && entry.data[k] == char(AnyByte))) window[k] = entry.data[k];
  // Searched for in the entry's own kind: there a 2A written would read as
  // "any run of bytes", so it is matched as any one byte.
  if (wildcard) std::replace(window.begin(), window.end(), char(AnyRun), char(AnyByte));
  return window;
}

bool DerivePortableTarget(const std::string& originalPath, const std::string& patchedPath,
                          const std::vector<std::string>& otherPaths, PortableTarget& result, std::string& error) {
  result = PortableTarget();
  // The files are read two at a time, on two threads.
  std::vector<Version> files(2 + otherPaths.size());
  std::vector<std::string> paths = {originalPath, patchedPath};
  paths.insert(paths.end(), otherPaths.begin(), otherPaths.end());
  std::vector<std::string> errors(paths.size());
  for (size_t k = 0; k < paths.size(); k += 2) {
    BesideThread beside([&] {
      if (k + 1 < paths.size()) ReadVersion(paths[k + 1], files[k + 1], errors[k + 1]);
    });
    ReadVersion(paths[k], files[k], errors[k]);
  }
  for (const std::string& failure : errors)
    if (!failure.empty()) {
      error = failure;
      return false;
    }
  const std::string& original = files[0].bytes;
  const std::string& patched = files[1].bytes;
  if (original.size() != patched.size()) {
    error = Say(Message::PortableNeedsSameSize, {originalPath, std::to_string(original.size()), patchedPath,
                                                 std::to_string(patched.size())});
    return false;
  }
  std::vector<Version*> versions = {&files[0]};
  for (size_t k = 2; k < files.size(); k++) versions.push_back(&files[k]);

  // Every chunk near a change, looked for in every version in one pass
  // each. In the patched file only near the changes: anywhere else it is
  // the original, where a pattern must match once, at its own (changed)
  // place.
  std::vector<Version*> indexed = versions;
  indexed.push_back(&files[1]);
  std::vector<Run> runs = ChangedRuns(original, patched);
  std::vector<std::pair<int64_t, int64_t>> nearChanges;
  for (const Run& run : runs) {
    int64_t from = std::max<int64_t>(0, run.start - MaxPattern);
    int64_t to = std::min<int64_t>(int64_t(original.size()), run.end + MaxPattern) - ChunkBytes;
    for (int64_t at = from; at <= to; at++)
      for (Version* version : indexed) version->index.Want(ChunkAt(original, at));
    if (!nearChanges.empty() && from <= nearChanges.back().second) nearChanges.back().second = to + 1;
    else nearChanges.push_back({from, to + 1});
  }
  for (Version* version : versions) version->index.Scan(version->bytes);
  files[1].index.ScanRanges(patched, nearChanges);

  // Place each run; two windows that overlap become one run, placed again.
  // A run that cannot be placed gets the reason it stays at its offset.
  std::vector<Placement> placements;
  std::vector<std::string> keptWhy;  // empty: placed
  for (size_t r = 0; r < runs.size();) {
    const Run& run = runs[r];
    std::string at = std::to_string(run.start), why;
    std::vector<int64_t> shifts(versions.size(), 0);
    for (size_t v = 1; v < versions.size() && why.empty(); v++) {
      if (!ShiftIn(*versions[0], *versions[v], run, &shifts[v]))
        why = Say(Message::PortableNotPlacedIn, {at, versions[v]->path});
      else if (!SameCodeIn(*versions[0], *versions[v], shifts[v], patched, run))
        why = Say(Message::PortableNotInOther, {at, versions[v]->path});
    }
    Placement placement;
    if (why.empty() && run.end - run.start > MaxPattern)
      why = Say(Message::PortableRunTooLong, {at, std::to_string(run.end - run.start)});
    if (why.empty()) {
      PlaceOutcome outcome = Place(versions, files[1], shifts, run, placement);
      if (outcome == NotUnique) why = Say(Message::PortableKeptAtOffset, {at});
      if (outcome == AcrossBlocks) why = Say(Message::PortableAcrossBlocks, {at});
    }
    // A window that reaches back over the bytes the entry before changes
    // (its data, or its whole window) would no longer be found after it.
    int64_t before = r == 0 ? 0 : keptWhy[r - 1].empty() ? placements[r - 1].windowEnd : runs[r - 1].end;
    if (why.empty() && r > 0 && placement.windowStart < before) {
      runs[r - 1].end = run.end;
      runs.erase(runs.begin() + long(r));
      placements.pop_back();
      keptWhy.pop_back();
      r--;
      continue;
    }
    placements.push_back(placement);
    keptWhy.push_back(why);
    r++;
  }

  TargetDescription& target = result.target;
  target.expectedSize = int32_t(original.size());
  result.versions.resize(versions.size());
  for (size_t v = 0; v < versions.size(); v++) result.versions[v].path = versions[v]->path;
  std::vector<int> runOf;  // per entry: the run it places; -1 for write_at
  for (size_t r = 0; r < runs.size(); r++) {
    EntryDescription entry;
    if (keptWhy[r].empty() && !EntryFor(original, patched, runs[r], placements[r], entry))
      keptWhy[r] = Say(Message::PortableWrites3F, {std::to_string(runs[r].start)});
    if (keptWhy[r].empty()) {
      runOf.push_back(int(r));
      int64_t context = int64_t(entry.pattern.size()) - (runs[r].end - runs[r].start);
      result.contextLengths.push_back(int(context));
      if (entry.kind == ReplaceFirstWildcard)
        result.warnings.push_back(Say(Message::PortableWildcardEntry,
                                      {std::to_string(target.entries.size()), std::to_string(entry.pattern.size()),
                                       std::to_string((entry.pattern.size() * 100 + 1023) / 1024)}));
      for (size_t v = 0; v < versions.size(); v++) result.versions[v].places.push_back(placements[r].matches[v]);
      target.entries.push_back(entry);
      continue;
    }
    // Kept where it is, in pieces of at most 255 bytes: this entry holds
    // for this build only, so the target keeps its size check.
    result.warnings.push_back(keptWhy[r]);
    target.checkSize = 1;
    for (int64_t at = runs[r].start; at < runs[r].end; at += MaxPattern) {
      int64_t length = std::min(MaxPattern, runs[r].end - at);
      target.entries.push_back({WriteAt, int32_t(at), patched.substr(size_t(at), size_t(length)), ""});
      runOf.push_back(-1);
      for (PortableVersion& version : result.versions) version.places.push_back(-1);
    }
  }

  // The proof, with the runtime's engine: the original becomes the patched
  // file byte for byte, and every other version changes exactly as much,
  // each entry where it was found. The changes kept at their offset hold
  // for the original only (the size check keeps them from other builds):
  // the other versions are proven on the entries placed by content.
  TargetDescription byContent = target;
  byContent.entries.clear();
  for (const EntryDescription& entry : target.entries)
    if (entry.kind != WriteAt) byContent.entries.push_back(entry);
  std::vector<PatchEntry> records, contentRecords;
  TargetRecord whole = TargetRecordFor(target, records), placedOnly = TargetRecordFor(byContent, contentRecords);
  EngineBuffers* buffers = NewEngineBuffers();
  bool proven = true;
  for (size_t v = 0; v < versions.size() && proven; v++) {
    // The bytes the version should end with where they differ from it.
    std::map<int64_t, char> changes;
    for (size_t e = 0; e < target.entries.size(); e++) {
      const EntryDescription& entry = target.entries[e];
      if (runOf[e] < 0) {
        for (size_t k = 0; v == 0 && k < entry.data.size(); k++) changes[entry.offset + int64_t(k)] = entry.data[k];
        continue;
      }
      const Run& run = runs[size_t(runOf[e])];
      const Placement& placement = placements[size_t(runOf[e])];
      int64_t shift = placement.matches[v] - placement.matches[0];
      for (int64_t at = run.start; at < run.end; at++)
        if (original[size_t(at)] != patched[size_t(at)]) changes[at + shift] = patched[size_t(at)];
    }
    const std::string& before = versions[v]->bytes;
    for (auto change = changes.begin(); change != changes.end();)  // a byte that is so already is no change
      change = before[size_t(change->first)] == change->second ? changes.erase(change) : std::next(change);
    MemoryFile base(before);
    OverlayFile file(base);
    ProgressSink quiet;
    std::vector<OverlayFile::Range> ranges;
    int64_t size = 0;
    proven = !ApplyTargetPatch(file, v == 0 ? whole : placedOnly, quiet, *buffers).failed && file.Size(&size) &&
             size == int64_t(before.size()) && file.ChangedRanges(ranges);
    // Exactly the bytes expected differ, each as expected.
    size_t changed = 0;
    for (const OverlayFile::Range& range : ranges) {
      for (int64_t at = range.start; proven && at < range.end; at++) {
        char byte = 0;
        int32_t got = 0;
        auto change = changes.find(at);
        proven = file.Read(at, &byte, 1, &got) && got == 1 && change != changes.end() && change->second == byte;
        changed++;
      }
    }
    proven = proven && changed == changes.size();
    if (!proven) error = v == 0 ? Say(Message::PortableNotReproduced, {versions[v]->path})
                                : Say(Message::PortableNotProven, {versions[v]->path});
  }
  FreeEngineBuffers(buffers);
  return proven;
}
