#include "builder/package_diff.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <thread>

#include "builder/patch_program.h"
#include "engine/overlay_file.h"
#include "package/payload_reader.h"
#include "engine/patch_engine.h"
#include "package/package_model.h"

namespace {

// An entry costs 6 bytes besides its data: a gap shorter than that is
// cheaper written again than skipped.
const size_t EntryOverhead = 6;
const size_t MaxRun = 255;

size_t NextDifference(std::string_view a, std::string_view b, size_t from, size_t end) {
  const size_t chunk = 4096;
  while (from < end) {
    size_t step = end - from < chunk ? end - from : chunk;
    if (std::memcmp(a.data() + from, b.data() + from, step) != 0) {
      while (a[from] == b[from]) from++;
      return from;
    }
    from += step;
  }
  return end;
}

}  // namespace

MappedFile::MappedFile(const std::string& path) {
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return;
  struct stat status;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    if (status.st_size == 0) {
      ok = true;
    } else {
      void* at = mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
      if (at != MAP_FAILED) {
        madvise(at, size_t(status.st_size), MADV_SEQUENTIAL);
        bytes = std::string_view(static_cast<const char*>(at), size_t(status.st_size));
        ok = true;
      }
    }
  }
  close(descriptor);
}

MappedFile::~MappedFile() {
  if (!bytes.empty()) munmap(const_cast<char*>(bytes.data()), bytes.size());
}

static void FindChangedRuns(std::string_view original, std::string_view patched, TargetDescription& target) {
  size_t common = original.size() < patched.size() ? original.size() : patched.size();
  size_t at = NextDifference(original, patched, 0, common);
  while (at < common) {
    size_t start = at, end = at + 1;
    for (;;) {
      size_t next = NextDifference(original, patched, end, common);
      if (next >= common || next - end >= EntryOverhead || next + 1 - start > MaxRun) {
        at = next;
        break;
      }
      end = next + 1;
    }
    target.entries.push_back({0, int32_t(start), std::string(patched.substr(start, end - start)), ""});
  }
  for (size_t start = common; start < patched.size(); start += MaxRun)
    target.entries.push_back({0, int32_t(start), std::string(patched.substr(start, MaxRun)), ""});
  if (patched.size() < original.size()) target.entries.push_back({5, int32_t(patched.size()), "", ""});
}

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

// The overlay's bytes equal patched, read block by block.
static bool OverlayEquals(OverlayFile& overlay, std::string_view patched, size_t* firstDifference) {
  static char block[1 << 16];
  size_t at = 0;
  for (;;) {
    int32_t got = 0;
    if (!overlay.Read(int64_t(at), block, sizeof block, &got)) return false;
    if (got == 0) break;
    size_t comparable = std::min(size_t(got), at < patched.size() ? patched.size() - at : 0);
    size_t same = comparable;
    if (std::memcmp(block, patched.data() + at, comparable) != 0) {
      same = 0;
      while (block[same] == patched[at + same]) same++;
    }
    if (same < size_t(got)) {
      *firstDifference = at + same;
      return false;
    }
    at += size_t(got);
  }
  *firstDifference = at;
  return at == patched.size();
}

bool DeriveTarget(const std::string& originalPath, std::string_view original, std::string_view patched,
                  TargetDescription& target, std::string& error) {
  // Two independent jobs side by side: the checksum of the original and the
  // search for changed runs.
  std::thread checksum([&] {
    target.expectedCrc =
        ~Crc32Update(reinterpret_cast<const uint8_t*>(original.data()), int32_t(original.size()), 0xFFFFFFFFu);
  });
  target.entries.clear();
  target.expectedSize = int32_t(original.size());
  target.checkSize = 1;
  target.checkCrc = 1;
  FindChangedRuns(original, patched, target);
  checksum.join();

  // The target as the runtime holds it, applied by its engine to an overlay
  // of the original: nothing is written anywhere.
  std::vector<PatchEntry> entries;
  TargetRecord record = TargetRecordFor(target, entries);
  FileHandle handle = OpenFileForReading(originalPath.c_str());
  if (!handle) {
    error = originalPath + ": cannot be read to verify the package";
    return false;
  }
  SystemFile file(handle);
  OverlayFile overlay(file);
  ProgressSink quiet;
  PatchOutcome outcome = ApplyTargetPatch(overlay, record, quiet);
  size_t difference = 0;
  bool same = !outcome.failed && OverlayEquals(overlay, patched, &difference);
  CloseFile(handle);
  if (!same) {
    error = "the package does not reproduce the patched file (first difference at byte " + std::to_string(difference) + ")";
    return false;
  }
  return true;
}
