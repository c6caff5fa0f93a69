// The one-read pass against the entry-by-entry applier: the same bytes, the
// same counts, on random packages of up to sixteen entries.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/patch_engine.h"
#include "engine/patch_pass.h"
#include "package/package_model.h"
#include "platform/process.h"
#include "tests/test_support.h"
#include "workflow/held_changes.h"

namespace {

// Holds what one way of applying a target produced, so the two appliers can be compared field by
// field; readWhole and crc are filled only by ApplyByPasses, and stay at their defaults from
// ApplyEntryByEntry.
struct Result {
  std::string file;
  int32_t written = 0;
  bool truncated = false;
  bool failed = false;
  bool readWhole = false;
  uint32_t crc = 0;
};

// Copies text, including its terminating zero, into a buffer from AllocateOrDie and returns it;
// here it becomes the scratch-file name of HeldChanges.
char* Owned(const std::string& text) {
  char* name = static_cast<char*>(AllocateOrDie(uint32_t(text.size() + 1)));
  memcpy(name, text.c_str(), text.size() + 1);
  return name;
}

// As a run does it: the first pass holds its changes, which are then made;
// every later pass works on the file as the one before left it.
Result ApplyByPasses(const std::string& before, const TargetRecord& target, bool readWhole) {
  TempFolder folder;
  std::string path = folder.Path("target.bin");
  WriteFileBytes(path, before);
  FileHandle handle = OpenTargetFile(path.c_str());
  EXPECT_TRUE(handle != nullptr);
  SystemFile file(handle);
  Result result;
  ProgressSink quiet;
  {
    // held collects the first pass's changes while the file is still being read; its scratch file
    // is the target's path with a .changes suffix, and the check after the block expects it to be
    // gone.
    HeldChanges held(Owned(path + ".changes"));
    PassRequest request;
    // sizeAtOpen gives the pass the length the file had when it was opened, before any change.
    request.sizeAtOpen = int64_t(before.size());
    request.readWhole = readWhole;
    PassResult pass = RunPatchPass(file, target, request, held, quiet);
    result.written = pass.outcome.bytesWritten;
    result.truncated = pass.outcome.truncated;
    result.failed = pass.outcome.failed;
    result.readWhole = pass.readWhole;
    result.crc = pass.crc;
    // Replay must succeed before any later pass starts, since each later pass reads the bytes the
    // earlier ones left.
    EXPECT_TRUE(held.Replay(file, quiet));
    // pass.next is the first entry a pass did not handle; later passes resume there and write
    // straight back into the file, which is both their input and their output, until every entry
    // is done or one fails.
    for (int32_t next = pass.next; next < target.entryCount && !result.failed;) {
      request.first = next;
      // Only the first pass is asked to read the whole file, so its crc covers the untouched
      // bytes.
      request.readWhole = false;
      PassResult later = RunPatchPass(file, target, request, file, quiet);
      result.written += later.outcome.bytesWritten;
      // Truncation sticks once any pass reports it, while failed takes the latest pass's value and
      // ends the loop.
      result.truncated = result.truncated || later.outcome.truncated;
      result.failed = later.outcome.failed;
      // Each later pass must handle at least one entry, or the loop would never end.
      EXPECT_GT(later.next, next);
      next = later.next;
    }
  }
  CloseFile(handle);
  EXPECT_FALSE(FileExists(path + ".changes")) << "the scratch file goes with the changes";
  result.file = ReadFileBytes(path);
  return result;
}

// Reference result: ApplyToPath opens the file by its path and applies the entries itself; the
// pass-based run must match its bytes and counts.
Result ApplyEntryByEntry(const std::string& before, const TargetRecord& target) {
  TempFolder folder;
  std::string path = folder.Path("target.bin");
  WriteFileBytes(path, before);
  RecordedProgress progress;
  PatchOutcome outcome = ApplyToPath(path, target, progress);
  Result result;
  result.file = ReadFileBytes(path);
  result.written = outcome.bytesWritten;
  result.truncated = outcome.truncated;
  result.failed = outcome.failed;
  return result;
}

// Renders the file size and every entry, in kind, offset, data, pattern order, as one line for
// SCOPED_TRACE, so a failing random round can be rebuilt by hand.
std::string Describe(const std::vector<EntryDescription>& entries, size_t size) {
  std::string text = "file of " + std::to_string(size) + " bytes";
  for (const EntryDescription& e : entries)
    text += " | kind " + std::to_string(e.kind) + " at " + std::to_string(e.offset) + " data " + e.data +
            " pattern " + e.pattern;
  return text;
}

// Draws length characters from alphabet, each picked by random() % letters.
std::string RandomText(std::mt19937& random, int length, const char* alphabet) {
  std::string text;
  size_t letters = strlen(alphabet);
  for (int k = 0; k < length; k++) text += alphabet[random() % letters];
  return text;
}

// Loads the entries as the package's first target and applies it both ways to the same starting
// bytes; the contents, bytes written and truncation flag must match.
void ExpectSame(const std::string& before, const std::vector<EntryDescription>& entries, bool readWhole) {
  ProgramPackage loaded;
  LoadEntries(loaded, entries);
  const TargetRecord& target = loaded.value.targets[0];
  Result expected = ApplyEntryByEntry(before, target);
  Result got = ApplyByPasses(before, target, readWhole);
  SCOPED_TRACE(Describe(entries, before.size()));
  // Both runs must complete, or comparing their results would say nothing.
  ASSERT_FALSE(expected.failed);
  ASSERT_FALSE(got.failed);
  ASSERT_EQ(got.file.size(), expected.file.size());
  // Sizes are already known equal here, so std::mismatch stays in range and the message gives the
  // index of the first differing byte.
  ASSERT_TRUE(got.file == expected.file) << "first difference at "
                                         << std::mismatch(got.file.begin(), got.file.end(), expected.file.begin())
                                                    .first -
                                                got.file.begin();
  ASSERT_EQ(got.written, expected.written);
  ASSERT_EQ(got.truncated, expected.truncated);
  if (readWhole) {
    ASSERT_TRUE(got.readWhole);
    // The crc must be the standard CRC-32 of the starting bytes: started from ~0 and complemented
    // at the end.
    ASSERT_EQ(got.crc, ~Crc32Update(reinterpret_cast<const uint8_t*>(before.data()), int32_t(before.size()), ~0u));
  }
}

TEST(PatchPass, AgreesWithTheEntryByEntryApplier) {
  // A fixed seed makes every round, and so every failure, repeatable.
  std::mt19937 random(1811);
  for (int round = 0; round < 700; round++) {
    static const int sizes[] = {0, 20, 1000, 32700, 65500, 1048000, 2200000};
    // One round in ten may pick any of the seven sizes, including the two above a mebibyte; the
    // others choose among the first five, which keeps most rounds small.
    int sizeBase = sizes[random() % (round % 10 == 0 ? 7 : 5)];
    int size = sizeBase + int(random() % 200);
    // One round in three uses letters that also occur in the long patterns, so chance partial
    // matches turn up.
    std::string before = RandomText(random, size, round % 3 ? "xyzw" : "AB?x");
    // Long patterns that occur, some of them across block and read borders.
    std::vector<std::string> longPatterns;
    for (int k = 0; k < 4; k++) longPatterns.push_back(RandomText(random, 8 + int(random() % 8), "ABCD?*"));
    // An empty file gets no plants, since random() % size would divide by zero.
    int plants = size > 0 ? int(random() % 12) : 0;
    for (int k = 0; k < plants; k++) {
      const std::string& pattern = longPatterns[random() % 4];
      static const int borders[] = {1024, 32768, 32763, 65531, 1 << 20, 2 << 20};
      // Half the plants land up to 19 bytes before a border, so for example a 12-byte pattern at
      // 32768 - 5 straddles it; the rest go anywhere in the file.
      int at = random() % 2 ? borders[random() % 6] - int(random() % 20) : int(random() % size_t(size));
      // A plant that would start below zero or run past the end is dropped, so the file's size
      // never changes.
      if (at >= 0 && size_t(at) + pattern.size() <= before.size()) before.replace(size_t(at), pattern.size(), pattern);
    }
    std::vector<EntryDescription> entries;
    int count = int(random() % 16) + 1;
    for (int e = 0; e < count; e++) {
      EntryDescription entry;
      entry.kind = uint8_t(random() % 8);
      // where chooses the offset: 0 gives -1, 1 just past the end, 2 at least 70000 past it, 3 to
      // 5 zero, and 6 to 9 anywhere from 0 to size.
      int where = int(random() % 10);
      entry.offset = where == 0   ? -1
                     : where == 1 ? size + int(random() % 300)           // past the end
                     : where == 2 ? size + 70000 + int(random() % 9000)  // far past it
                     : where <= 5 ? 0
                                  : int(random() % size_t(size + 1));
      if (random() % 2) {
        entry.pattern = longPatterns[random() % 4];
      } else {
        entry.pattern = RandomText(random, int(random() % 3) + 1, "AB?*xy");
      }
      // One entry in five gets up to 39 data bytes, the rest up to 11.
      int dataLength = random() % 5 == 0 ? int(random() % 40) : int(random() % 12);
      entry.data = RandomText(random, dataLength, "ABXY?");
      // Writes of a pattern's own bytes make later entries find them.
      if (random() % 6 == 0 && e > 0) entry.data = entries[size_t(random() % size_t(e))].pattern;
      // Kinds 0 and 5 carry no pattern, as in the fixed rows of the next test.
      if (entry.kind == 0 || entry.kind == 5) entry.pattern.clear();
      // Half of the kind 5 entries get an offset inside the file rather than the drawn one.
      if (entry.kind == 5 && random() % 2) entry.offset = int(random() % size_t(size + 1));
      entries.push_back(entry);
    }
    // Whether the first pass reads the whole file is drawn afresh each round.
    ExpectSame(before, entries, random() % 2 == 0);
    // Stopping at the first fatal failure keeps that round's trace the one reported.
    if (HasFatalFailure()) return;
  }
}

// The places where the stages meet: a write or a replacement of one entry
// that makes, or breaks, the pattern of the next, in every order.
TEST(PatchPass, EntriesSeeWhatTheOnesBeforeLeft) {
  std::string file(200000, '.');
  file.replace(100000, 12, "AAAABBBBCCCC");
  file.replace(32760, 12, "AAAABBBBCCCC");  // across the first plain border
  struct Row {
    std::vector<EntryDescription> entries;
    const char* what;
  };
  // Each entry lists kind, offset, data, pattern; rows of kind 0 and 5 name only an offset, the
  // others a pattern to find.
  const Row rows[] = {
      {{{2, 0, "ZZZZBBBBCCCC", "AAAABBBBCCCC"}, {2, 0, "Q", "ZZZZBBBBCCCC"}}, "a replacement the next entry finds"},
      {{{0, 150000, "AAAABBBBCCCC", ""}, {2, 0, "W", "AAAABBBBCCCC"}}, "a write the next entry finds"},
      {{{2, 0, "W", "AAAABBBBCCCC"}, {0, 100000, "AAAABBBBCCCC", ""}}, "a write after the search is not found"},
      {{{1, 0, ".", "AAAABBBBCCCC"}, {2, 0, "AAAAxxxxxxxx", "AAAABBBBCCCC"}}, "the first place taken by the first"},
      {{{2, 0, "AAAA", "...."}, {2, 0, "!", "AAAAAAAA"}}, "dense writes that make new places"},
      {{{0, 199990, "AAAABBBBCCCC", ""}, {2, 0, "E", "AAAABBBBCCCC"}}, "a write that lengthens the file, then found"},
      {{{5, 100004, "", ""}, {2, 0, "T", "AAAABBBBCCCC"}}, "a cut through a place, then a search"},
      {{{2, 0, "1", "AAAABBBBCCCC"}, {5, 50, "", ""}, {0, 60, "X", ""}}, "a cut, then a write past it"},
      {{{0, 300000, "FAR", ""}, {2, 0, "G", "FAR"}}, "a write far past the end, then found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row is checked with and without the whole-file read.
    ExpectSame(file, row.entries, true);
    ExpectSame(file, row.entries, false);
  }
}

// Changes past what memory holds go to the scratch file and come back in
// their order; the pass still reads the file once.
TEST(PatchPass, ManyChangesGoThroughTheScratchFile) {
  // With every byte an "A", the one-byte pattern matches at each of the 6 << 20 positions.
  std::string file(6 << 20, 'A');
  ExpectSame(file, {{2, 0, "B", "A"}, {2, 5, "CC", "BB"}}, true);
}

// Takes every change and counts them.
struct CountingOutput : PatchFile {
  int64_t writes = 0;
  int failAfter = -1;
  // Reads report zero bytes and fail, so this output cannot stand in as an input.
  bool Read(int64_t, void*, int32_t, int32_t* got) override {
    *got = 0;
    return false;
  }
  // With failAfter negative every write succeeds and writes is not counted; with failAfter 3,
  // writes 0, 1 and 2 succeed and the fourth fails.
  bool Write(int64_t, const void*, int32_t) override { return failAfter < 0 || writes++ < failAfter; }
  bool SetEnd(int64_t) override { return true; }
  bool Size(int64_t*) override { return false; }
  bool Flush() override { return true; }
  // A fixed code, which the failure test expects to find in the pass's outcome.
  uint32_t Error() override { return 112; }
};

// A pass reads each byte of the file once, whatever the entries.
TEST(PatchPass, ReadsTheFileOnce) {
  CountingFile file;
  file.bytes.assign(5 << 20, 'q');
  // Forty 12-byte markers, 123457 bytes apart, the last starting at 39 * 123457 = 4814823, well
  // inside the 5 << 20 bytes.
  for (int k = 0; k < 40; k++) file.bytes.replace(size_t(k) * 123457, 12, "PATTERN-" + std::to_string(1000 + k));
  std::vector<EntryDescription> entries;
  // Entries look for the even-numbered markers 1000 to 1030, each present once, and write the 8
  // bytes of "patched!".
  for (int k = 0; k < 16; k++) entries.push_back({2, 0, "patched!", "PATTERN-" + std::to_string(1000 + k * 2)});
  entries.push_back({0, 77, "write", ""});
  ProgramPackage loaded;
  LoadEntries(loaded, entries);
  for (bool readWhole : {false, true}) {
    // Reset for each mode, so each pass's reading is counted alone.
    file.read = 0;
    CountingOutput output;
    ProgressSink quiet;
    PassRequest request;
    request.sizeAtOpen = int64_t(file.bytes.size());
    request.readWhole = readWhole;
    PassResult pass = RunPatchPass(file, loaded.value.targets[0], request, output, quiet);
    EXPECT_FALSE(pass.outcome.failed);
    // All 17 entries are handled in this one pass.
    EXPECT_EQ(pass.next, 17);
    EXPECT_EQ(file.read, int64_t(file.bytes.size()));
    // Sixteen 8-byte writes plus the 5-byte one: 128 + 5 = 133.
    EXPECT_EQ(pass.outcome.bytesWritten, 16 * 8 + 5);
  }
}

// An output that fails stops the pass and says so: the file is only read.
TEST(PatchPass, AnOutputThatFailsStopsThePass) {
  CountingFile file;
  file.bytes.assign(3 << 20, 'q');
  for (int k = 0; k < 20; k++) file.bytes.replace(size_t(k) * 150001, 4, "PQRS");
  ProgramPackage loaded;
  LoadEntries(loaded, {{2, 0, "1234", "PQRS"}});
  CountingOutput output;
  // The first three writes succeed and the fourth fails, while 20 matches are there to be written.
  output.failAfter = 3;
  ProgressSink quiet;
  PassRequest request;
  request.sizeAtOpen = int64_t(file.bytes.size());
  PassResult pass = RunPatchPass(file, loaded.value.targets[0], request, output, quiet);
  EXPECT_TRUE(pass.outcome.failed);
  // The failure is reported as the output's, and the output's Error code is carried into the
  // outcome.
  EXPECT_TRUE(pass.outputFailed);
  EXPECT_EQ(pass.outcome.error, 112u);
}

}  // namespace
