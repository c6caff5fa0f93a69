// Applying one target's entries to its file, in place.
#include <string.h>

#include "engine/engine_buffers.h"
#include "engine/patch_engine.h"
#include "package/package_model.h"

namespace {


const uint8_t AnyByte = '?';
const uint8_t AnyRun = '*';

bool ReadThroughWindow(PatchFile& file, ReadWindow& w, int64_t at, uint8_t* out, int32_t want, int32_t* got) {
  int64_t end = w.start + w.length;
  if (!w.valid || at < w.start || at > end || (at + want > end && !w.reachedEnd)) {
    int32_t n = 0;
    w.valid = false;
    if (!file.Read(at, w.bytes, int32_t(sizeof w.bytes), &n)) return false;
    w.start = at;
    w.length = n;
    w.valid = true;
    w.reachedEnd = n < int32_t(sizeof w.bytes);
    end = at + n;
  }
  int64_t available = end - at;
  *got = int32_t(available < want ? available : want);
  memcpy(out, w.bytes + (at - w.start), size_t(*got));
  return true;
}

void StartGathering(PendingWrites& pending, int64_t at) {
  pending.start = at;
  pending.low = int32_t(sizeof pending.bytes);
  pending.high = 0;
}

// Writes every run of gathered bytes, lowest first.
bool FlushWrites(PatchFile& file, PendingWrites& p) {
  bool ok = true;
  for (int32_t k = p.low; k < p.high && ok;) {
    if (!p.dirty[k]) {
      k++;
      continue;
    }
    int32_t run = k;
    while (run < p.high && p.dirty[run]) run++;
    ok = file.Write(p.start + k, p.bytes + k, run - k);
    k = run;
  }
  if (p.low < p.high) memset(p.dirty + p.low, 0, size_t(p.high - p.low));
  p.low = int32_t(sizeof p.bytes);
  p.high = 0;
  return ok;
}

// Bytes about to be written at `at`: copied into the kept tail and into the
// window where they hold them; a write that reaches past the window's end
// (the file may have grown) empties it.
inline void NoteWrite(EngineBuffers& b, int64_t at, const uint8_t* bytes, int32_t count) {
  SharedTail& t = b.sharedTail;
  if (t.length > 0 && at < t.start + t.length && at + count > t.start)
    for (int32_t k = 0; k < count; k++)
      if (at + k >= t.start && at + k < t.start + t.length) t.bytes[at + k - t.start] = bytes[k];
  ReadWindow& w = b.readWindow;
  if (!w.valid || count <= 0) return;
  int64_t end = w.start + w.length;
  if (at + count > end) {
    w.valid = false;
    return;
  }
  for (int32_t k = 0; k < count; k++)
    if (at + k >= w.start) w.bytes[at + k - w.start] = bytes[k];
}

bool HasByte(const ShortText& text, uint8_t byte) { return memchr(text.bytes, byte, text.length) != nullptr; }

const uint8_t* Bytes(const ShortText& text) { return reinterpret_cast<const uint8_t*>(text.bytes); }

// Gathers data for `at` (inside the gathering range); with wildcard data a
// "?" keeps the byte the file will hold there. Returns the bytes counted.
__attribute__((always_inline)) inline int32_t GatherData(EngineBuffers& b, int64_t at, const ShortText& data,
                                                         bool wildcardData) {
  PendingWrites& p = b.pending;
  int32_t from = int32_t(at - p.start);
  const uint8_t* bytes = Bytes(data);
  if (data.length == 0) return 0;
  if (from < p.low) p.low = from;
  if (from + data.length > p.high) p.high = from + data.length;
  if (!wildcardData) {
    for (int32_t k = 0; k < data.length; k++) {
      p.bytes[from + k] = bytes[k];
      p.dirty[from + k] = 1;
    }
    NoteWrite(b, at, bytes, data.length);
    return data.length;
  }
  int32_t counted = 0;
  for (int32_t k = 0; k < data.length; k++) {
    if (wildcardData && bytes[k] == AnyByte) continue;
    p.bytes[from + k] = bytes[k];
    p.dirty[from + k] = 1;
    counted++;
  }
  // Keep the window and tail as the file will stand, run by run.
  for (int32_t k = 0; k < data.length;) {
    int32_t run = k;
    bool keep = wildcardData && bytes[k] == AnyByte;
    while (run < data.length && (wildcardData && bytes[run] == AnyByte) == keep) run++;
    if (!keep) NoteWrite(b, at + k, bytes + k, run - k);
    k = run;
  }
  return counted;
}

// Returns false when a read or write failed (the outcome says which).
bool RunSearchEntry(PatchFile& file, const PatchEntry& entry, int32_t size, PatchOutcome& outcome,
                    ProgressSink& progress, EngineBuffers& b) {
  bool wildcardKind = entry.kind == ReplaceFirstWildcard || entry.kind == ReplaceAllWildcard;
  bool wildcardSearch = wildcardKind && HasByte(entry.pattern, AnyByte);
  bool wildcardData = wildcardKind && HasByte(entry.data, AnyByte);
  bool firstOnly = entry.kind == ReplaceFirst || entry.kind == ReplaceFirstWildcard;
  const uint8_t* pattern = Bytes(entry.pattern);
  int32_t patternLength = entry.pattern.length;
  // Every match covers exactly the pattern's length unless a "*" stands in a
  // wildcard pattern: then a match's span is not known in advance.
  bool fixedSpan = !wildcardSearch || !HasByte(entry.pattern, AnyRun);
  uint8_t complement[255];
  ComplementText(pattern, patternLength, complement);
  uint8_t* block = wildcardSearch ? b.wildcardBlock : b.plainBlock;
  int32_t blockSize = wildcardSearch ? WildcardBlockSize : PlainBlockSize;
  auto search = [&](int32_t from, int32_t n) {
    return FindInBlockFrom(pattern, patternLength, wildcardSearch, fixedSpan, block, n, from);
  };
  auto fail = [&]() {
    outcome.failed = true;
    outcome.error = file.Error();
    return false;
  };

  SharedTail& sharedTail = b.sharedTail;
  b.readWindow.valid = false;
  sharedTail.length = 0;
  if (entry.offset >= 0) {
    int64_t blockStart = entry.offset;
    for (;;) {
      progress.SearchPercent(ProgressPercent(blockStart, size));
      int32_t n = 0;
      if (wildcardSearch) {
        if (!ReadThroughWindow(file, b.readWindow, blockStart, block, blockSize, &n)) return fail();
      } else {
        int32_t kept = sharedTail.length > 0 && sharedTail.start == blockStart ? sharedTail.length : 0;
        memcpy(block, sharedTail.bytes, size_t(kept));
        sharedTail.length = 0;
        int32_t got = 0;
        if (!file.Read(blockStart + kept, block + kept, blockSize - kept, &got)) return fail();
        n = kept + got;
      }
      if (n == 0) break;
      int64_t blockEnd = blockStart + n;
      if (!wildcardSearch && n == PlainBlockSize && blockEnd < size) {
        // The next block starts inside this one: keep what they share
        // before the search hides matches in the buffer.
        int32_t share = patternLength + 1;
        memcpy(sharedTail.bytes, block + n - share, size_t(share));
        sharedTail.start = blockEnd - share;
        sharedTail.length = share;
      }

      StartGathering(b.pending, blockStart);
      int64_t nextStart = blockEnd;
      bool replaced = false;
      int32_t replacements = 0;
      int32_t previous = 0;
      // Searching the block again from its first byte after each
      // replacement finds what a search from `from` finds: only the
      // complement just written changed the block, so a new match can only
      // be one that overlaps it.
      int32_t from = 1;
      for (int32_t pos = search(from, n); pos != 0; pos = search(from, n)) {
        // The complement just written over this place did not hide it (a
        // pattern that matches its own complement): every further search of
        // the block would find it again, forever. It is written already.
        if (pos == previous || replacements++ >= MaxReplacementsPerBlock) break;
        previous = pos;
        int64_t matchAt = blockStart + pos - 1;
        outcome.bytesWritten += GatherData(b, matchAt, entry.data, wildcardData);
        if (firstOnly) {
          if (!FlushWrites(file, b.pending)) return fail();
          progress.SearchPercent(0);
          return true;
        }
        replaced = true;
        nextStart = matchAt + entry.data.length;
        // Hide the match in the block; the file is not touched by this.
        for (int32_t k = 0; k < patternLength && pos - 1 + k < n; k++) block[pos - 1 + k] = complement[k];
        if (fixedSpan) from = pos - patternLength + 1 > 1 ? pos - patternLength + 1 : 1;
      }
      if (!FlushWrites(file, b.pending)) return fail();

      if (n == PlainBlockSize && blockEnd < size) {
        nextStart = blockEnd - patternLength - 1;  // blocks share the pattern's length + 1 bytes
      } else if (replaced && nextStart <= blockStart) {
        break;  // empty data at the block's first byte: the same block would be read again, forever
      }
      if (nextStart > LargestFileSize) break;
      blockStart = nextStart;
    }
  }
  progress.SearchPercent(0);
  return true;
}

// A write outside any search: gathered and written at once.
bool WriteEntryData(PatchFile& file, const PatchEntry& entry, PatchOutcome& outcome, EngineBuffers& b) {
  StartGathering(b.pending, entry.offset);
  outcome.bytesWritten += GatherData(b, entry.offset, entry.data, false);
  if (FlushWrites(file, b.pending)) return true;
  outcome.failed = true;
  outcome.error = file.Error();
  return false;
}

}  // namespace

int32_t ProgressPercent(int64_t done, int64_t total) {
  if (total == 0) return 0;
  double percent = double(done) / double(total) * 100.0;
  if (percent >= 2147483647.0) return 0x7FFFFFFF;
  if (percent <= -2147483648.0) return int32_t(-0x7FFFFFFF - 1);
  // Round half to even, without leaning on the run-time's rounding mode.
  double whole = double(int64_t(percent));
  if (whole > percent) whole -= 1.0;  // floor for negative values
  double fraction = percent - whole;
  if (fraction > 0.5 || (fraction == 0.5 && int64_t(whole) % 2 != 0)) whole += 1.0;
  return int32_t(whole);
}

PatchOutcome ApplyTargetPatch(PatchFile& file, const TargetRecord& target, ProgressSink& progress,
                              EngineBuffers& buffers) {
  PatchOutcome outcome = {0, false, false, 0};
  int64_t fullSize = 0;
  if (!file.Size(&fullSize)) {
    outcome.failed = true;
    outcome.error = file.Error();
    return outcome;
  }
  // Positions are signed 32-bit: a file of 2 GiB or more cannot be addressed.
  if (fullSize > LargestFileSize) {
    outcome.failed = true;
    outcome.error = FileTooLargeError;
    return outcome;
  }
  int32_t size = int32_t(fullSize);
  for (int32_t i = 0; i < target.entryCount; i++) {
    const PatchEntry& entry = target.entries[i];
    progress.EntryStarted(i, target.entryCount);
    // A negative offset cannot be a position: such an entry does nothing.
    if (entry.offset < 0) continue;
    if (entry.kind == WriteAt) {
      if (!WriteEntryData(file, entry, outcome, buffers)) break;
    } else if (entry.kind == TruncateAt) {
      if (!file.SetEnd(entry.offset)) {
        outcome.failed = true;
        outcome.error = file.Error();
        break;
      }
      outcome.truncated = true;
    } else if (!RunSearchEntry(file, entry, size, outcome, progress, buffers)) {
      break;
    }
  }
  return outcome;
}
