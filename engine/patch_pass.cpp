// One read of a target for all its entries.
//
// The file is read into a window a MiB at a time. The entries are stages
// over that window, in their order, each working in place: a stage may read
// or write a position only once every stage before it is done with it, and
// no stage after it has come to it yet. So a stage sees each byte exactly as
// the stages before it left it, as if each entry had run over the whole file
// in turn. A stage advances a block at a time, as the entry-by-entry applier
// does, once the stages before it have passed the block and the 255 bytes a
// write may reach beyond it. Bytes every stage has passed are final: where
// they differ from the bytes read they go to the output, and the window
// slides on.
//
// Finding every pattern is one scan: the bytes read are sampled every few
// positions against a table of the patterns' 4-byte pieces, which gives each
// long plain pattern the places it occurs in the file as read. A stage then
// searches a block itself only where it holds such a place, or where an
// earlier stage has written: elsewhere the bytes are as read, and hold none.
#include "engine/patch_pass.h"

#include <string.h>

#include "engine/journal.h"
#include "package/package_model.h"
#include "platform/process.h"

namespace {

const int32_t LoadSize = 16 * CrcBlockSize;
const int32_t GranuleShift = 8;  // written bytes are marked per 256
const int32_t Granule = 1 << GranuleShift;
// Writes that end no further than this past the end stay in the stream;
// one further away ends the pass (the window would have to hold the gap).
const int64_t NearSlack = 65536;
// A stage lags the one before it by at most a block and a write: the window
// holds that much for each, so their number per pass is bounded.
const int32_t MaxStages = 256;
const int32_t StageLag = PlainBlockSize + 2 * Granule;
// Places found for one pattern within the window; more, and its stage
// searches its blocks itself (a pattern that is nearly everywhere).
const int32_t PlaceLimit = 8192;
// Patterns at least this long are found by the shared scan.
const int32_t SharedScanMinimum = 8;
const int32_t HashBits = 16;
const int64_t Never = int64_t(1) << 62;
const uint8_t AnyByte = '?';
const uint8_t AnyRun = '*';

struct Stage {
  bool searches;  // one search entry; else a run of write_at entries
  bool done;
  // A run of write_at entries: first to end, in the order of their offsets
  // and without overlapping; made is the next one to make.
  int32_t first;
  int32_t end;
  int32_t made;
  int64_t reach;    // where the run's last entry ends
  int64_t extent;   // where this stage's own writes reach
  // A search entry, as the applier runs it.
  const PatchEntry* entry;
  bool wildcardSearch, wildcardData, firstOnly, fixedSpan;
  int32_t blockSize;
  int64_t blockStart;
  uint8_t complement[255];
  // The places its pattern occurs in the bytes read, sorted; valid while shared.
  bool shared;
  int32_t* places;
  int32_t placeCount;
  int32_t cursor;
};

struct PieceNode {
  int32_t stage;
  int32_t offset;  // of the piece in the pattern
  int32_t next;    // the next node of the same hash, -1 for none
};

struct Pass {
  PatchFile* file;
  PatchFile* output;
  ProgressSink* progress;
  const PassRequest* request;
  const TargetRecord* target;
  PassResult result;
  bool failed;

  Stage* stages;
  int32_t stageCount;
  int32_t tailFirst, tailEnd;  // the cuts and far writes made after the stream

  // The window: positions base .. base + capacity.
  uint8_t* bytes;     // as the stages leave them
  uint8_t* original;  // as read; zero past the end
  uint8_t* marked;    // a granule a stage wrote to
  int32_t capacity;
  int32_t reserve;    // kept free at the end for the stream's growth
  int64_t base;
  int64_t loadedEnd;
  bool loadedAll;
  int64_t sizeRead;
  int64_t outputEnd;  // the end of the last write sent to the output
  uint32_t crcRegister;
  int32_t crcDone, crcTotal;

  // The shared scan.
  int32_t stride;  // 0: no pattern is shared
  int64_t sampled;
  uint32_t hashMarks[(1 << HashBits) / 32];
  int32_t hashHeads[1 << HashBits];
  PieceNode* nodes;

  uint8_t block[PlainBlockSize];  // a stage's copy of the block it replaces in
};

bool Has(const ShortText& text, uint8_t byte) { return memchr(text.bytes, byte, text.length) != nullptr; }
const uint8_t* Bytes(const ShortText& text) { return reinterpret_cast<const uint8_t*>(text.bytes); }

inline uint32_t PieceHash(const uint8_t* at) {
  uint32_t piece;
  memcpy(&piece, at, 4);
  return (piece * 2654435761u) >> (32 - HashBits);
}

bool Fail(Pass& p, uint32_t error, bool output) {
  if (!p.failed) {
    p.failed = true;
    p.result.outcome.failed = true;
    p.result.outcome.error = error;
    p.result.outputFailed = output;
  }
  return false;
}

// An entry that changes nothing whatever the file holds.
bool DoesNothing(const PatchEntry& entry) {
  return entry.offset < 0 || (entry.kind == WriteAt && entry.data.length == 0);
}

// ---- Planning ----

void StartSearchStage(Stage& s, const PatchEntry& entry) {
  bool wildcardKind = entry.kind == ReplaceFirstWildcard || entry.kind == ReplaceAllWildcard;
  s.searches = true;
  s.entry = &entry;
  s.wildcardSearch = wildcardKind && Has(entry.pattern, AnyByte);
  s.wildcardData = wildcardKind && Has(entry.data, AnyByte);
  s.firstOnly = entry.kind == ReplaceFirst || entry.kind == ReplaceFirstWildcard;
  // A match covers exactly the pattern unless a "*" stands in a wildcard search.
  s.fixedSpan = !s.wildcardSearch || !Has(entry.pattern, AnyRun);
  s.blockSize = s.wildcardSearch ? WildcardBlockSize : PlainBlockSize;
  s.blockStart = entry.offset;
  ComplementText(Bytes(entry.pattern), entry.pattern.length, s.complement);
  s.shared = !s.wildcardSearch && entry.pattern.length >= SharedScanMinimum;
}

// The stages from request.first on, and the cuts and far writes that end
// the pass; result.next is the entry after them.
void Plan(Pass& p, int64_t size) {
  const TargetRecord& target = *p.target;
  int32_t count = target.entryCount - p.request->first;
  p.stages = static_cast<Stage*>(AllocateOrDie(uint32_t(count > MaxStages ? MaxStages : count > 0 ? count : 1) *
                                               uint32_t(sizeof(Stage))));
  int32_t k = p.request->first;
  bool tail = false;
  for (; k < target.entryCount; k++) {
    const PatchEntry& entry = target.entries[k];
    if (DoesNothing(entry)) continue;
    bool farWrite = entry.kind == WriteAt && int64_t(entry.offset) + entry.data.length > size + NearSlack;
    if (entry.kind == TruncateAt || farWrite) {
      tail = true;
      break;
    }
    Stage* last = p.stageCount > 0 ? &p.stages[p.stageCount - 1] : nullptr;
    if (entry.kind == WriteAt && last && !last->searches && last->reach <= entry.offset) {
      last->end = k + 1;
      last->reach = int64_t(entry.offset) + entry.data.length;
      continue;
    }
    if (p.stageCount == MaxStages) break;
    Stage& s = p.stages[p.stageCount++];
    memset(&s, 0, sizeof s);
    if (entry.kind == WriteAt) {
      s.first = s.made = k;
      s.end = k + 1;
      s.reach = int64_t(entry.offset) + entry.data.length;
    } else {
      StartSearchStage(s, entry);
    }
  }
  p.tailFirst = p.tailEnd = k;
  if (tail) {
    // Cuts and writes go on until the next entry that searches.
    while (k < target.entryCount && (DoesNothing(target.entries[k]) || target.entries[k].kind == WriteAt ||
                                     target.entries[k].kind == TruncateAt))
      k++;
    p.tailEnd = k;
  }
  p.result.next = k;
}

// ---- The shared scan ----

void StartSharedScan(Pass& p) {
  int32_t shortest = 256, pieces = 0;
  for (int32_t j = 0; j < p.stageCount; j++)
    if (p.stages[j].searches && p.stages[j].shared && p.stages[j].entry->pattern.length < shortest)
      shortest = p.stages[j].entry->pattern.length;
  if (shortest == 256) return;
  // Every occurrence holds one sampled position within its first stride
  // bytes, and the piece there lies inside the pattern.
  p.stride = shortest - 3;
  for (int32_t j = 0; j < p.stageCount; j++)
    if (p.stages[j].searches && p.stages[j].shared) pieces += p.stride;
  p.nodes = static_cast<PieceNode*>(AllocateOrDie(uint32_t(pieces) * uint32_t(sizeof(PieceNode))));
  memset(p.hashHeads, 0xFF, sizeof p.hashHeads);
  int32_t n = 0;
  for (int32_t j = 0; j < p.stageCount; j++) {
    Stage& s = p.stages[j];
    if (!s.searches || !s.shared) continue;
    s.places = static_cast<int32_t*>(AllocateOrDie(PlaceLimit * uint32_t(sizeof(int32_t))));
    for (int32_t offset = 0; offset < p.stride; offset++, n++) {
      uint32_t hash = PieceHash(Bytes(s.entry->pattern) + offset);
      p.nodes[n] = {j, offset, p.hashHeads[hash]};
      p.hashHeads[hash] = n;
      p.hashMarks[hash >> 5] |= 1u << (hash & 31);
    }
  }
}

void NotePlace(Stage& s, int64_t at) {
  if (s.placeCount == PlaceLimit) {
    s.shared = false;  // nearly everywhere: the stage searches for itself from now on
    return;
  }
  int32_t k = s.placeCount++;
  while (k > 0 && s.places[k - 1] > at) {
    s.places[k] = s.places[k - 1];
    k--;
  }
  s.places[k] = int32_t(at);
}

// Samples the bytes read so far that the last scan left, and notes every
// place where a shared pattern occurs in them.
void SharedScan(Pass& p) {
  if (p.stride == 0) return;
  // A stage searches a block only once the bytes 256 past it are read.
  int64_t limit = p.loadedAll ? p.sizeRead - 3 : p.loadedEnd - Granule;
  int64_t i = p.sampled;
  // Places before the window are behind every stage: none needs them.
  if (i < p.base) i += (p.base - i + p.stride - 1) / p.stride * p.stride;
  for (; i < limit; i += p.stride) {
    uint32_t hash = PieceHash(p.original + (i - p.base));
    if (!(p.hashMarks[hash >> 5] & (1u << (hash & 31)))) continue;
    for (int32_t n = p.hashHeads[hash]; n >= 0; n = p.nodes[n].next) {
      Stage& s = p.stages[p.nodes[n].stage];
      int64_t at = i - p.nodes[n].offset;
      int32_t length = s.entry->pattern.length;
      if (!s.shared || s.done || at < s.blockStart || at + length > p.loadedEnd) continue;
      if (memcmp(p.original + (at - p.base), s.entry->pattern.bytes, size_t(length)) == 0) NotePlace(s, at);
    }
  }
  p.sampled = i;
}

// ---- The window ----

bool Marked(const Pass& p, int64_t from, int64_t to) {
  for (int64_t g = (from - p.base) >> GranuleShift; g <= (to - 1 - p.base) >> GranuleShift; g++)
    if (p.marked[g]) return true;
  return false;
}

// Writes count bytes at `at` into the window (with skipAny, "?" bytes keep
// what is there). Returns the bytes written, or -1 when the window cannot
// hold them.
int32_t WriteToWindow(Pass& p, int64_t at, const uint8_t* bytes, int32_t count, bool skipAny, int64_t* reach) {
  int64_t from = at - p.base;
  if (from < 0 || from + count > p.capacity) {
    Fail(p, FileTooLargeError, false);
    return -1;
  }
  int32_t written = 0;
  for (int32_t k = 0; k < count; k++) {
    if (skipAny && bytes[k] == AnyByte) continue;
    p.bytes[from + k] = bytes[k];
    p.marked[(from + k) >> GranuleShift] = 1;
    written++;
    if (at + k + 1 > *reach) *reach = at + k + 1;
  }
  return written;
}

// Sends the bytes of positions base .. to that differ from those read.
bool SendChanges(Pass& p, int64_t to) {
  int32_t end = int32_t(to - p.base);
  int32_t run = -1;  // where the current run of changed bytes began
  for (int32_t k = 0; k <= end; k++) {
    bool changed = k < end && p.marked[k >> GranuleShift] && p.bytes[k] != p.original[k];
    if (changed && run < 0) run = k;
    if (!changed && run >= 0) {
      if (!p.output->Write(p.base + run, p.bytes + run, k - run)) return Fail(p, p.output->Error(), true);
      if (p.base + k > p.outputEnd) p.outputEnd = p.base + k;
      run = -1;
    }
    if (k < end && !p.marked[k >> GranuleShift]) k = ((k >> GranuleShift) + 1) * Granule - 1;  // a clean granule
  }
  return true;
}

// Sends what is final before `to` and moves the window on to it.
bool Slide(Pass& p, int64_t to) {
  to &= ~int64_t(Granule - 1);
  if (to <= p.base) return true;
  if (!SendChanges(p, to)) return false;
  int32_t gone = int32_t(to - p.base), kept = int32_t(p.loadedEnd - to);
  memmove(p.bytes, p.bytes + gone, size_t(kept));
  memmove(p.original, p.original + gone, size_t(kept));
  int32_t granules = p.capacity >> GranuleShift, goneGranules = gone >> GranuleShift;
  memmove(p.marked, p.marked + goneGranules, size_t(granules - goneGranules));
  memset(p.marked + granules - goneGranules, 0, size_t(goneGranules));
  for (int32_t j = 0; j < p.stageCount; j++) {
    Stage& s = p.stages[j];
    if (!s.places) continue;
    int32_t drop = 0;
    while (drop < s.placeCount && s.places[drop] < to) drop++;
    memmove(s.places, s.places + drop, size_t(s.placeCount - drop) * sizeof(int32_t));
    s.placeCount -= drop;
    s.cursor = s.cursor > drop ? s.cursor - drop : 0;
  }
  p.base = to;
  return true;
}

// Reads the next part of the file into the window: the checksum, the copy
// and the shared scan take it as it comes.
bool Load(Pass& p) {
  const volatile int* stop = p.request->stop;
  if (stop && *stop) return Fail(p, InterruptedError, false);
  int32_t used = int32_t(p.loadedEnd - p.base);
  int32_t room = p.capacity - p.reserve - used;
  if (room < LoadSize) return Fail(p, FileTooLargeError, false);  // the lag bound failed: never so
  int32_t got = 0;
  if (!p.file->Read(p.loadedEnd, p.bytes + used, LoadSize, &got)) return Fail(p, p.file->Error(), false);
  if (p.loadedEnd + got > LargestFileSize) return Fail(p, FileTooLargeError, false);  // it grew while read
  if (got == 0) {
    p.loadedAll = true;
    p.sizeRead = p.loadedEnd;
    memset(p.bytes + used, 0, size_t(p.capacity - used));
    memset(p.original + used, 0, size_t(p.capacity - used));
    SharedScan(p);
    return true;
  }
  memcpy(p.original + used, p.bytes + used, size_t(got));
  for (int32_t step = 0; step < got; step += CrcBlockSize) {
    int32_t length = got - step < CrcBlockSize ? got - step : CrcBlockSize;
    p.crcDone = int32_t(uint32_t(p.crcDone) + uint32_t(length));  // wraps like the 32-bit total
    p.progress->ChecksumBlock(p.crcDone, p.crcTotal);
    p.crcRegister = Crc32Update(p.bytes + used + step, length, p.crcRegister);
  }
  if (p.request->copy) p.request->copy->Original(p.bytes + used, got);
  p.loadedEnd += got;
  SharedScan(p);
  return true;
}

// ---- The stages ----

// Whether the block at s.blockStart of n bytes holds a match as the file
// now stands.
bool BlockMatches(Pass& p, Stage& s, int32_t n) {
  int64_t start = s.blockStart, end = start + n;
  int32_t length = s.entry->pattern.length;
  if (s.shared && end <= (p.loadedAll ? p.sizeRead : p.loadedEnd) && !Marked(p, start, end)) {
    while (s.cursor < s.placeCount && s.places[s.cursor] < start) s.cursor++;
    return s.cursor < s.placeCount && s.places[s.cursor] + length <= end;
  }
  const uint8_t* here = p.bytes + (start - p.base);
  const uint8_t* pattern = Bytes(s.entry->pattern);
  return (s.wildcardSearch ? FindWildcard(pattern, length, here, n) : FindPlain(pattern, length, here, n)) != 0;
}

// One block of a search entry, exactly as the applier does it: the matches
// of the block as read, each replaced in turn, each hidden in the block by
// its complement so that the next search passes over it.
bool SearchBlock(Pass& p, Stage& s, int32_t n) {
  const PatchEntry& entry = *s.entry;
  const uint8_t* pattern = Bytes(entry.pattern);
  int32_t patternLength = entry.pattern.length;
  int64_t blockStart = s.blockStart, blockEnd = blockStart + n;
  int64_t nextStart = blockEnd;
  bool replaced = false;
  if (BlockMatches(p, s, n)) {
    uint8_t* block = p.block;
    memcpy(block, p.bytes + (blockStart - p.base), size_t(n));
    auto search = [&](int32_t from) {
      return FindInBlockFrom(pattern, patternLength, s.wildcardSearch, s.fixedSpan, block, n, from);
    };
    int32_t replacements = 0, previous = 0, from = 1;
    for (int32_t pos = search(from); pos != 0; pos = search(from)) {
      // A complement that did not hide the match (a pattern that matches
      // its own complement) would find it forever: it is written already.
      if (pos == previous || replacements++ >= MaxReplacementsPerBlock) break;
      previous = pos;
      int64_t matchAt = blockStart + pos - 1;
      int32_t counted = WriteToWindow(p, matchAt, Bytes(entry.data), entry.data.length, s.wildcardData, &s.extent);
      if (counted < 0) return false;
      p.result.outcome.bytesWritten += counted;
      p.progress->EntryWrote(int32_t(s.entry - p.target->entries), matchAt, counted);
      if (s.firstOnly) {
        s.done = true;
        return true;
      }
      replaced = true;
      nextStart = matchAt + entry.data.length;
      for (int32_t k = 0; k < patternLength && pos - 1 + k < n; k++) block[pos - 1 + k] = s.complement[k];
      if (s.fixedSpan) from = pos - patternLength + 1 > 1 ? pos - patternLength + 1 : 1;
    }
  }
  if (n == PlainBlockSize && blockEnd < p.request->sizeAtOpen) {
    nextStart = blockEnd - patternLength - 1;  // full blocks share the pattern's length + 1 bytes
  } else if (replaced && nextStart <= blockStart) {
    s.done = true;  // empty data at the block's first byte: the same block again, forever
    return true;
  }
  if (nextStart > LargestFileSize) s.done = true;
  s.blockStart = nextStart;
  return true;
}

// Runs stage s as far as the stages before it allow: they are done with
// every position before upAvail, or wholly done (upDone) with the file
// upLength long.
bool Advance(Pass& p, Stage& s, int64_t upAvail, bool upDone, int64_t upLength) {
  const PatchEntry* entries = p.target->entries;
  while (!s.done && !s.searches) {
    if (s.made == s.end) {
      s.done = true;
      break;
    }
    const PatchEntry& entry = entries[s.made];
    if (DoesNothing(entry) || entry.kind != WriteAt) {
      s.made++;
      continue;
    }
    if (!upDone && int64_t(entry.offset) + entry.data.length > upAvail) break;
    if (WriteToWindow(p, entry.offset, Bytes(entry.data), entry.data.length, false, &s.extent) < 0) return false;
    p.result.outcome.bytesWritten += entry.data.length;
    p.progress->EntryWrote(s.made, entry.offset, entry.data.length);
    s.made++;
  }
  while (!s.done && s.searches) {
    if (!upDone && s.blockStart + s.blockSize + Granule > upAvail) break;
    int64_t length = upLength > s.extent ? upLength : s.extent;
    int64_t left = upDone ? length - s.blockStart : s.blockSize;
    if (left <= 0) {
      s.done = true;  // the read at or past the end
      break;
    }
    if (!SearchBlock(p, s, int32_t(left < s.blockSize ? left : s.blockSize))) return false;
  }
  return true;
}

// Runs every stage as far as it can go. Returns where the last stage's
// output is final (Never once the whole file is) and sets *length, the
// file's length then, and *allDone, whether every stage is done.
int64_t AdvanceAll(Pass& p, int64_t* length, bool* allDone) {
  *allDone = true;
  int64_t avail = p.loadedAll ? Never : p.loadedEnd;
  bool done = p.loadedAll;
  int64_t upLength = p.sizeRead;
  for (int32_t j = 0; j < p.stageCount && !p.failed; j++) {
    Stage& s = p.stages[j];
    if (!Advance(p, s, avail, done, upLength)) break;
    int64_t low = s.done ? Never : s.searches ? s.blockStart : p.target->entries[s.made].offset;
    if (low < avail) avail = low;
    done = done && s.done;
    *allDone = *allDone && s.done;
    if (done && s.extent > upLength) upLength = s.extent;
  }
  *length = upLength;
  return avail;
}

// The cuts and far writes after the stream, in their order.
bool RunTail(Pass& p) {
  for (int32_t k = p.tailFirst; k < p.tailEnd; k++) {
    const PatchEntry& entry = p.target->entries[k];
    if (DoesNothing(entry)) continue;
    if (entry.kind == TruncateAt) {
      if (!p.output->SetEnd(entry.offset)) return Fail(p, p.output->Error(), true);
      p.result.outcome.truncated = true;
      p.progress->EntryCut(k);
      continue;
    }
    if (!p.output->Write(entry.offset, entry.data.bytes, entry.data.length)) return Fail(p, p.output->Error(), true);
    p.result.outcome.bytesWritten += entry.data.length;
    p.progress->EntryWrote(k, entry.offset, entry.data.length);
  }
  return true;
}

void RunStream(Pass& p, int64_t size) {
  int64_t spread = 0;
  for (int32_t j = 0; j < p.stageCount; j++) spread += p.stages[j].searches ? StageLag : 2 * Granule;
  p.reserve = int32_t(NearSlack + spread / 64 + 2 * Granule);  // 512 bytes a stage of growth past the end
  p.capacity = int32_t((LoadSize + spread + p.reserve + Granule) & ~int64_t(Granule - 1));
  p.bytes = static_cast<uint8_t*>(AllocateOrDie(uint32_t(p.capacity)));
  p.original = static_cast<uint8_t*>(AllocateOrDie(uint32_t(p.capacity)));
  p.marked = static_cast<uint8_t*>(AllocateOrDie(uint32_t(p.capacity >> GranuleShift)));
  memset(p.marked, 0, size_t(p.capacity >> GranuleShift));
  p.crcRegister = 0xFFFFFFFFu;
  p.crcTotal = int32_t(uint32_t(uint64_t(size)));  // the low 32 bits, as the window shows them
  StartSharedScan(p);
  int64_t length = 0;
  bool allDone = false;
  for (;;) {
    if (!Load(p)) break;
    int64_t final = AdvanceAll(p, &length, &allDone);
    // Without a checksum or a copy to make, the read ends with the last stage.
    if (p.failed || p.loadedAll || (allDone && !p.request->readWhole)) break;
    if (p.loadedEnd - p.base + LoadSize > p.capacity - p.reserve &&
        !Slide(p, final < p.loadedEnd ? final : p.loadedEnd))
      break;
  }
  // Past the bytes read the file is as it was, until it is read whole:
  // then its end is the stages' own, which may lie past the last change.
  if (!p.failed && SendChanges(p, p.loadedAll ? length : p.loadedEnd) && p.loadedAll && length > p.outputEnd &&
      length > p.sizeRead && !p.output->SetEnd(length))
    Fail(p, p.output->Error(), true);
  p.result.readWhole = p.loadedAll;
  p.result.crc = ~p.crcRegister;
  for (int32_t j = 0; j < p.stageCount; j++) ReleaseMemory(p.stages[j].places);
  ReleaseMemory(p.nodes);
  ReleaseMemory(p.marked);
  ReleaseMemory(p.original);
  ReleaseMemory(p.bytes);
}

}  // namespace

PassResult RunPatchPass(PatchFile& file, const TargetRecord& target, const PassRequest& request, PatchFile& output,
                        ProgressSink& progress) {
  Pass* pass = static_cast<Pass*>(AllocateOrDie(sizeof(Pass)));
  memset(pass, 0, sizeof *pass);
  Pass& p = *pass;
  p.file = &file;
  p.output = &output;
  p.progress = &progress;
  p.request = &request;
  p.target = &target;
  p.result.next = target.entryCount > request.first ? target.entryCount : request.first;
  int64_t size = 0;
  if (!file.Size(&size)) {
    Fail(p, file.Error(), false);
  } else if (size > LargestFileSize) {
    Fail(p, FileTooLargeError, false);
  } else {
    Plan(p, size);
    bool searches = false;
    for (int32_t j = 0; j < p.stageCount; j++) searches = searches || p.stages[j].searches;
    if (searches || request.readWhole) {
      RunStream(p, size);
    } else {
      p.tailFirst = request.first;  // nothing to read: every write goes out as it stands
      p.result.crc = 0;
    }
    if (!p.failed) RunTail(p);
    p.result.onlyDifferences = p.tailFirst == p.tailEnd;
  }
  PassResult result = p.result;
  ReleaseMemory(p.stages);
  ReleaseMemory(pass);
  return result;
}
