// The core every front end calls: the overlay, the journal under injected
// faults, and the target run's results for each kind of input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/journal.h"
#include "engine/overlay_file.h"
#include "engine/patch_engine.h"
#include "package/package_model.h"
#include "tests/test_support.h"
#include "workflow/fixed_texts.h"
#include "ui/start_action.h"
#include "workflow/target_patch.h"
#include "tool/apply_report.h"

namespace {

// ---- The overlay against a real file, operation for operation.

struct Operation {
  enum Kind { Write, SetEnd } kind;
  int64_t at;  // the position, or the new size
  std::string bytes;
};

// The ranges where two byte strings differ, over their common length.
std::vector<OverlayFile::Range> Differences(const std::string& a, const std::string& b) {
  std::vector<OverlayFile::Range> ranges;
  size_t common = std::min(a.size(), b.size());
  for (size_t k = 0; k < common; k++) {
    if (a[k] == b[k]) continue;
    size_t end = k;
    while (end < common && a[end] != b[end]) end++;
    ranges.push_back({int64_t(k), int64_t(end)});
    k = end;
  }
  return ranges;
}

std::string ReadAll(PatchFile& file) {
  int64_t size = 0;
  EXPECT_TRUE(file.Size(&size));
  std::string bytes(size_t(size), '\0');
  int32_t got = 0;
  if (size > 0) {
    EXPECT_TRUE(file.Read(0, &bytes[0], int32_t(size), &got));
  }
  bytes.resize(size_t(got));
  return bytes;
}

TEST(OverlayFile, ReadsLikeTheRealFileAndLeavesItAlone) {
  const std::string base = "0123456789abcdefghij";
  struct Row {
    std::vector<Operation> operations;
    const char* what;
  };
  const Row rows[] = {
      {{{Operation::Write, 3, "XYZ"}}, "a write inside"},
      {{{Operation::Write, 25, "past"}}, "a write past the end leaves zeros between"},
      {{{Operation::SetEnd, 8, ""}}, "truncate shorter"},
      {{{Operation::SetEnd, 30, ""}}, "truncate longer"},
      {{{Operation::SetEnd, 5, ""}, {Operation::SetEnd, 12, ""}}, "cut, then lengthen: the cut bytes read as zeros"},
      {{{Operation::SetEnd, 6, ""}, {Operation::Write, 9, "W"}}, "write after a cut"},
      {{{Operation::Write, 2, "AAAA"}, {Operation::Write, 4, "BBBB"}, {Operation::Write, 1, "C"}}, "overlapping writes"},
      {{{Operation::Write, 2, "AB"}, {Operation::Write, 4, "CD"}}, "touching writes"},
      {{{Operation::Write, 4, "4567"}}, "a write of the same bytes changes nothing"},
      {{{Operation::Write, 10, "QQ"}, {Operation::SetEnd, 11, ""}, {Operation::Write, 0, "0"}}, "write, cut into it"},
      {{{Operation::Write, 18, "WXYZ"}}, "a write across the end"},
      {{{Operation::SetEnd, 4, ""}, {Operation::Write, 22, "G"}, {Operation::Write, 6, "H"}}, "cut, then grow by writes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder folder;
    std::string realPath = folder.Path("real"), basePath = folder.Path("base");
    WriteFileBytes(realPath, base);
    WriteFileBytes(basePath, base);
    FileHandle realHandle = OpenTargetFile(realPath.c_str());
    FileHandle baseHandle = OpenFileForReading(basePath.c_str());
    ASSERT_TRUE(realHandle && baseHandle);
    SystemFile real(realHandle), baseFile(baseHandle);
    OverlayFile overlay(baseFile);
    for (const Operation& op : row.operations) {
      if (op.kind == Operation::Write) {
        ASSERT_TRUE(real.Write(op.at, op.bytes.data(), int32_t(op.bytes.size())));
        ASSERT_TRUE(overlay.Write(op.at, op.bytes.data(), int32_t(op.bytes.size())));
      } else {
        ASSERT_TRUE(real.SetEnd(op.at));
        ASSERT_TRUE(overlay.SetEnd(op.at));
      }
    }
    std::string expected = ReadAll(real);
    EXPECT_EQ(ReadAll(overlay), expected);
    // Reads at every place and of every length agree too.
    for (int64_t at = 0; at <= int64_t(expected.size()) + 2; at++) {
      char a[8] = {0}, b[8] = {0};
      int32_t gotA = 0, gotB = 0;
      ASSERT_TRUE(overlay.Read(at, a, 5, &gotA));
      ASSERT_TRUE(real.Read(at, b, 5, &gotB));
      ASSERT_EQ(std::string(a, size_t(gotA)), std::string(b, size_t(gotB))) << "at " << at;
    }
    std::vector<OverlayFile::Range> changed;
    ASSERT_TRUE(overlay.ChangedRanges(changed));
    EXPECT_EQ(changed, Differences(base, expected));
    // The base with the changed ranges and the writes past its end laid on
    // (zeros in the rest of the growth) is the file: what the page builds
    // its download from.
    std::vector<OverlayFile::Range> grown;
    ASSERT_TRUE(overlay.WrittenPastBase(grown));
    std::string rebuilt = base;
    rebuilt.resize(expected.size(), '\0');
    for (const auto* list : {&changed, &grown})
      for (const OverlayFile::Range& range : *list) {
        char bytes[64] = {0};
        int32_t got = 0;
        ASSERT_TRUE(overlay.Read(range.start, bytes, int32_t(range.end - range.start), &got));
        rebuilt.replace(size_t(range.start), size_t(got), bytes, size_t(got));
      }
    EXPECT_EQ(rebuilt, expected);
    int64_t baseSize = 0;
    EXPECT_TRUE(overlay.BaseSize(&baseSize));
    EXPECT_EQ(baseSize, int64_t(base.size()));
    CloseFile(realHandle);
    CloseFile(baseHandle);
    EXPECT_EQ(ReadFileBytes(basePath), base);
  }
}

// Many small changes read the base a window at a time, not once per change
// (in the page each read is a slice of the user's file).
TEST(OverlayFile, ManySmallChangesReadTheBaseByWindows) {
  CountingFile base;
  base.bytes.assign(1 << 20, 'b');
  OverlayFile overlay(base);
  for (int64_t at = 0; at < int64_t(base.bytes.size()); at += 16) ASSERT_TRUE(overlay.Write(at, "xy", 2));
  std::vector<OverlayFile::Range> changed;
  ASSERT_TRUE(overlay.ChangedRanges(changed));
  EXPECT_EQ(changed.size(), base.bytes.size() / 16);
  EXPECT_LE(base.reads, 16 + 1);
  // Reading back what was written needs no base at all.
  char bytes[2];
  int32_t got = 0;
  for (const OverlayFile::Range& range : changed) ASSERT_TRUE(overlay.Read(range.start, bytes, 2, &got));
  EXPECT_LE(base.reads, 16 + 1);
}

// ---- The journal: whatever stops a run, the file comes back whole.

// Files on a simulated disk. What is written stays in the cache until Flush
// puts it on the disk. Writes, cuts and flushes are counted across the
// disk's files; from the failAt-th on, each fails: with `power`, the power
// went at that moment (nothing more reaches any file); without, the disk is
// full and only that file's writes fail (put-backs included with failAfter).
struct Disk {
  int operations = 0;
  int failAt = 0;  // 0: never
  bool power = true;
  volatile int* interrupt = nullptr;  // set: raised at operation failAt instead of a failure
};

struct DiskFile : PatchFile {
  Disk& disk;
  std::string cached, durable;
  bool failing = false;  // this file's changes count towards disk.failAt
  bool failAfter = true;
  uint32_t error = 0;
  DiskFile(Disk& on, std::string bytes) : disk(on), cached(bytes), durable(std::move(bytes)) {}
  bool Dead() const { return disk.power && disk.failAt && disk.operations >= disk.failAt; }
  bool Change() {
    if (Dead()) return false;
    if (!failing && !disk.power) return true;
    disk.operations++;
    if (disk.interrupt) {
      if (disk.operations == disk.failAt) *disk.interrupt = 1;
      return true;
    }
    bool fails = disk.failAt && (failAfter ? disk.operations >= disk.failAt : disk.operations == disk.failAt);
    if (fails) error = disk.power ? 21 : 112;  // ERROR_NOT_READY, ERROR_DISK_FULL
    return !fails;
  }
  bool Read(int64_t at, void* buffer, int32_t count, int32_t* got) override {
    *got = 0;
    if (Dead()) return false;
    if (at < int64_t(cached.size())) {
      *got = int32_t(std::min<int64_t>(count, int64_t(cached.size()) - at));
      memcpy(buffer, cached.data() + at, size_t(*got));
    }
    return true;
  }
  bool Write(int64_t at, const void* bytes, int32_t count) override {
    if (!Change()) return false;
    if (at + count > int64_t(cached.size())) cached.resize(size_t(at + count), '\0');
    memcpy(&cached[size_t(at)], bytes, size_t(count));
    return true;
  }
  bool SetEnd(int64_t size) override {
    if (!Change()) return false;
    cached.resize(size_t(size), '\0');
    return true;
  }
  bool Size(int64_t* size) override {
    *size = int64_t(cached.size());
    return !Dead();
  }
  bool Flush() override {
    if (!Change()) return false;
    durable = cached;
    return true;
  }
  uint32_t Error() override { return error; }
};

JournalHeader HeaderOf(const std::string& before) {
  JournalHeader header = {};
  header.sizeBefore = int64_t(before.size());
  strcpy(header.name, "target");
  return header;
}

// Begins the journal and applies the loaded target through it: true when
// the run ended whole, its changes committed. *outcome is the applier's.
bool ApplyThroughJournal(const ProgramPackage& loaded, JournaledFile& journal, const std::string& before,
                         PatchOutcome* outcome = nullptr) {
  RecordedProgress progress;
  PatchOutcome applied = {};
  bool begun = journal.Begin(HeaderOf(before));
  if (begun) applied = ApplyTargetPatch(journal, loaded.value.targets[0], progress, TestBuffers());
  if (outcome) *outcome = applied;
  return begun && !applied.failed && journal.Commit();
}

struct JournalCase {
  std::string before;
  std::vector<EntryDescription> entries;
  const char* what;
};

std::string BlocksWithMatches() {
  std::string blocks(70000, '.');
  for (size_t at = 100; at < blocks.size(); at += 997) blocks.replace(at, 2, "AB");
  return blocks;
}

// Packages with growth, cuts and searches over several blocks; the last one
// writes more than a batch holds, so it goes to the journal in several.
const std::vector<JournalCase>& JournalCases() {
  static const std::vector<JournalCase> rows = {
      {BlocksWithMatches(),
       {{2, 0, "XYZ", "AB"}, {0, 69990, "past the end", ""}, {5, 50000, "", ""}, {0, 10, "w", ""}},
       "replace-all over blocks, a write past the end, a cut, a write"},
      {"A1A2A3A4A5" + std::string(3000, 'z') + "A6",
       {{4, 0, "?Z", "A?"}, {5, 4, "", ""}, {0, 8, "grow", ""}},
       "wildcard replace-all, a cut, a write that lengthens again"},
      {std::string(PendingBytesBound + 4096, 'k'),
       {{0, 0, "small", ""}, {0, 16, std::string(PendingBytesBound, 'n'), ""}, {5, 100, "", ""}, {0, 200, "more", ""}},
       "a write that fills a batch, a cut of 4 MiB, writes past the end"},
  };
  return rows;
}

// What the entries make of the bytes, applied straight.
std::string PatchedBytes(const JournalCase& row) {
  ProgramPackage loaded;
  Disk disk;
  DiskFile file(disk, row.before);
  LoadEntries(loaded, row.entries);
  RecordedProgress progress;
  EXPECT_FALSE(ApplyTargetPatch(file, loaded.value.targets[0], progress, TestBuffers()).failed);
  return file.cached;
}

// The power fails at every write, cut and flush of a run in turn, and the
// disk keeps any mix of what was not flushed: all of it (the process was
// killed), none of it, or only the target's or only the journal's. The
// next run's recovery must give back the original, byte for byte.
TEST(Journal, EveryPowerLossIsPutBackByTheNextRun) {
  ProgramPackage loaded;
  struct Kept {
    bool target, journal;
  };
  const Kept mixes[] = {{true, true}, {false, false}, {true, false}, {false, true}};
  for (const JournalCase& row : JournalCases()) {
    SCOPED_TRACE(row.what);
    const std::string patched = PatchedBytes(row);
    int losses = 0;
    for (int k = 1;; k++) {
      SCOPED_TRACE("power lost at operation " + std::to_string(k));
      Disk disk;
      disk.failAt = k;
      DiskFile target(disk, row.before), journalFile(disk, "");
      target.failing = journalFile.failing = true;
      LoadEntries(loaded, row.entries);
      {
        JournaledFile journal(target, journalFile);
        bool whole = ApplyThroughJournal(loaded, journal, row.before);
        if (!target.Dead()) {
          ASSERT_TRUE(whole);
          EXPECT_TRUE(target.durable == patched);
          break;  // past the run's last operation: it finished
        }
      }
      losses++;
      for (const Kept& mix : mixes) {
        Disk after;
        DiskFile rebooted(after, mix.target ? target.cached : target.durable);
        DiskFile journalAfter(after, mix.journal ? journalFile.cached : journalFile.durable);
        uint32_t error = 0;
        ASSERT_EQ(RecoverFromJournal(rebooted, journalAfter, &error), JournalPutBack);
        ASSERT_TRUE(rebooted.durable == row.before) << "kept target " << mix.target << ", journal " << mix.journal;
      }
    }
    EXPECT_GT(losses, 4);
  }
}

// A change that fails (a full disk) stops the apply, and the journal puts
// every byte and the size back at once; so does a journal whose own writes
// or flushes fail. A put-back that fails too says so, and keeps the journal
// whole for the next run.
TEST(Journal, EveryFailedWriteIsPutBackAtOnce) {
  ProgramPackage loaded;
  for (const JournalCase& row : JournalCases()) {
    for (bool journalFails : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (journalFails ? ", the journal's writes fail" : ", the target's writes fail"));
      int faults = 0;
      for (int k = 1; k < 400; k++) {
        Disk disk;
        disk.failAt = k;
        disk.power = false;
        DiskFile target(disk, row.before), journalFile(disk, "");
        (journalFails ? journalFile : target).failing = true;
        (journalFails ? journalFile : target).failAfter = false;
        LoadEntries(loaded, row.entries);
        JournaledFile journal(target, journalFile);
        if (ApplyThroughJournal(loaded, journal, row.before)) break;
        SCOPED_TRACE("fault at change " + std::to_string(k));
        faults++;
        EXPECT_EQ(journal.Error(), 112u);
        ASSERT_TRUE(journal.RollBack());
        ASSERT_TRUE(target.cached == row.before);
      }
      EXPECT_GT(faults, 1);
    }
  }
}

// Ctrl+C at any moment of the write phase: the apply stops at its next
// read or change with InterruptedError, and every byte goes back.
TEST(Journal, AnInterruptionAtAnyMomentIsPutBack) {
  ProgramPackage loaded;
  for (const JournalCase& row : JournalCases()) {
    SCOPED_TRACE(row.what);
    int stops = 0;
    for (int k = 1; k < 400; k++) {
      volatile int stop = 0;
      Disk disk;
      disk.failAt = k;
      disk.power = false;
      disk.interrupt = &stop;
      DiskFile target(disk, row.before), journalFile(disk, "");
      target.failing = journalFile.failing = true;
      LoadEntries(loaded, row.entries);
      JournaledFile journal(target, journalFile, &stop);
      if (ApplyThroughJournal(loaded, journal, row.before)) {
        if (!stop) break;  // past the run's last change
        continue;          // raised after the last change: the patch is whole
      }
      SCOPED_TRACE("interrupted at change " + std::to_string(k));
      stops++;
      EXPECT_EQ(journal.Error(), InterruptedError);
      ASSERT_TRUE(journal.RollBack());
      ASSERT_TRUE(target.cached == row.before);
    }
    EXPECT_GT(stops, 1);
  }
}

TEST(Journal, APutBackThatFailsSaysSoAndTheNextRunFinishesIt) {
  ProgramPackage loaded;
  const std::string before = "0123456789";
  Disk disk;
  disk.power = false;
  disk.failAt = 2;
  DiskFile target(disk, before), journalFile(disk, "");
  target.failing = true;  // the second write and every one after it fail
  LoadEntries(loaded, {{0, 2, "AB", ""}, {0, 5, "CD", ""}});
  JournaledFile journal(target, journalFile);
  RecordedProgress progress;
  ASSERT_TRUE(journal.Begin(HeaderOf(before)));
  EXPECT_FALSE(ApplyTargetPatch(journal, loaded.value.targets[0], progress, TestBuffers()).failed);
  EXPECT_FALSE(journal.Commit());
  EXPECT_FALSE(journal.RollBack());
  EXPECT_EQ(journal.Error(), 112u);
  EXPECT_NE(target.cached, before);
  // Room again: the journal, untouched by the failed put-back, finishes it.
  disk.failAt = 0;
  uint32_t error = 0;
  EXPECT_EQ(RecoverFromJournal(target, journalFile, &error), JournalPutBack);
  EXPECT_EQ(target.cached, before);
}

// Recovery touches only a target the journal can be of: a damaged header,
// another program's file of the journal's name, or a size the run never
// gave the file, and nothing is written.
TEST(Journal, AJournalOfAnotherFileIsLeftAlone) {
  ProgramPackage loaded;
  const std::string before = "0123456789";
  Disk disk;
  DiskFile target(disk, before), journalFile(disk, "");
  LoadEntries(loaded, {{0, 2, "AB", ""}, {0, 12, "grow", ""}});
  {
    JournaledFile journal(target, journalFile);
    ASSERT_TRUE(ApplyThroughJournal(loaded, journal, before));
  }
  const std::string patched = target.cached;  // 16 bytes
  struct Row {
    std::string target;
    std::string journal;
    JournalRecovery outcome;
    std::string after;
    const char* what;
  };
  std::string flippedMagic = journalFile.cached, flippedSize = journalFile.cached;
  flippedMagic[2] ^= 1;
  flippedSize[8] ^= 1;
  const Row rows[] = {
      {patched, journalFile.cached, JournalPutBack, before, "the run's own journal"},
      {"a newer version of the file, longer than any size the run gave it", journalFile.cached, JournalNotMatching,
       "", "a size the run never gave the file"},
      {patched, flippedMagic, JournalNotMatching, "", "a file that does not start as a journal"},
      {patched, flippedSize, JournalPutBack, patched,
       "a header that never reached the disk whole: no change was made after it"},
      {patched, "[settings]\nname = 1\n", JournalNotMatching, "", "another program's file"},
      {patched, "", JournalPutBack, patched, "empty: made, and the run stopped before its header"},
      {patched, journalFile.cached.substr(0, 100), JournalPutBack, patched, "a header cut short"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Disk other;
    DiskFile file(other, row.target), journal(other, row.journal);
    uint32_t error = 0;
    EXPECT_EQ(RecoverFromJournal(file, journal, &error), row.outcome);
    EXPECT_EQ(file.cached, row.after.empty() ? row.target : row.after);
    EXPECT_EQ(journal.cached, row.journal);
  }
}

// ---- The target run: one result for each kind of input.

const std::string Original = "Hello, patch world";

uint32_t CrcOf(const std::string& bytes) {
  return ~Crc32Update(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()), 0xFFFFFFFFu);
}

TargetDescription CheckedTarget(std::vector<EntryDescription> entries) {
  TargetDescription target;
  target.fileName = "target.bin";
  target.expectedSize = int32_t(Original.size());
  target.expectedCrc = CrcOf(Original);
  target.checkSize = target.checkCrc = 1;
  target.entries = std::move(entries);
  return target;
}

TargetRunResult RunOn(const std::string& path, const TargetDescription& target, bool backup,
                      TargetRunProgress* watch = nullptr) {
  ProgramPackage loaded;
  PackageDescription package;
  package.targets = {target};
  LoadPackage(loaded, package);
  TargetRunOptions options;
  options.backupWanted = backup;
  TargetRunProgress quiet;
  TargetRunProgress& progress = watch ? *watch : quiet;
  TargetRunResult result = RunTargetPatch(path.c_str(), loaded.value.targets[0], options, progress);
  FinishTargetRun(result);
  return result;
}

// One table from inputs to the run's result, and from the result to what
// each front end shows: the dialog's box and the tool's exit code.
TEST(TargetRun, OneResultPerInputAndWhatEachFrontEndShows) {
  TargetDescription wrongSize = CheckedTarget({{0, 0, "J", ""}});
  wrongSize.expectedSize = 5;
  TargetDescription wrongCrc = CheckedTarget({{0, 0, "J", ""}});
  wrongCrc.expectedCrc ^= 1;
  const std::string patched = "Jello, patch world";
  // Names one over the limit of 255 bytes once ".bak.partial" or ".journal" is added.
  const std::string backupTooLong(244, 'n'), journalTooLong(248, 'j');
  struct Row {
    std::string name;  // "" a missing file, "/" the folder, else created with Original
    std::string journal;  // beside the target: "folder", "foreign" (another program's file), or nothing
    TargetDescription target;
    bool backupWanted;
    bool backupExists;
    TargetRunStatus status;
    uint32_t error;
    BackupStatus backup;
    std::string after;
    const char* dialogComplaint;  // null: the report box
    int toolExit;
    const char* what;
  };
  const Row rows[] = {
      {"", "", CheckedTarget({}), true, false, OpenFailed, 2, BackupNotWanted, Original, OpenFailedComplaint, 1,
       "a missing file"},
      {"/", "", CheckedTarget({}), true, false, OpenFailed, NotARegularFileError, BackupNotWanted, Original,
       OpenFailedComplaint, 1, "a folder"},
      {"t", "", wrongSize, true, false, SizeMismatch, 0, BackupNotWanted, Original, SizeMismatchComplaint, 1,
       "a wrong size"},
      {"t", "", wrongCrc, true, false, CrcMismatch, 0, BackupNotWanted, Original, CrcMismatchComplaint, 1,
       "a wrong checksum"},
      {"t", "", CheckedTarget({{0, 0, "J", ""}}), true, false, Patched, 0, BackupMade, patched, nullptr, 0,
       "patched with a backup"},
      {"t", "", CheckedTarget({{0, 0, "J", ""}}), false, false, Patched, 0, BackupNotWanted, patched, nullptr, 0,
       "patched without one"},
      {"t", "", CheckedTarget({{0, 0, "J", ""}}), true, true, Patched, 0, BackupExists, patched, nullptr, 0,
       "an existing backup is kept"},
      {backupTooLong, "", CheckedTarget({{0, 0, "J", ""}}), true, false, Patched, 0, BackupFailed, patched, nullptr,
       0, "a backup that cannot be made"},
      {journalTooLong, "", CheckedTarget({{0, 0, "J", ""}}), true, false, JournalFailed, 206, BackupNotWanted,
       Original, OpenFailedComplaint, 1, "a journal that cannot be made: nothing written, no backup"},
      {"t", "folder", CheckedTarget({{0, 0, "J", ""}}), true, false, JournalFailed, NotARegularFileError,
       BackupNotWanted, Original, OpenFailedComplaint, 1, "the journal's name taken by a folder"},
      {"t", "foreign", CheckedTarget({{0, 0, "J", ""}}), true, false, JournalForeign, 0, BackupNotWanted, Original,
       OpenFailedComplaint, 1, "another program's file of the journal's name, left alone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder folder;
    std::string target = folder.Path(row.name.empty() || row.name == "/" ? "t" : row.name);
    if (!row.name.empty()) WriteFileBytes(target, Original);
    if (row.backupExists) WriteFileBytes(target + ".bak", "older");
    if (row.journal == "folder") mkdir((target + ".journal").c_str(), 0700);
    if (row.journal == "foreign") WriteFileBytes(target + ".journal", "[settings]\n");
    std::string path = row.name == "/" ? folder.Path("") : target;
    TargetRunResult result = RunOn(path, row.target, row.backupWanted);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(result.backup, row.backup);
    if (!row.name.empty()) {
      EXPECT_EQ(ReadFileBytes(target), row.after);
    }
    if (row.status == SizeMismatch) {
      EXPECT_EQ(result.foundSize, Original.size());
    }
    if (row.status == CrcMismatch) {
      EXPECT_EQ(result.foundCrc, CrcOf(Original));
    }
    if (row.backup == BackupFailed) {
      EXPECT_EQ(result.backupError, 206u);  // the name is too long
    }
    if (row.journal == "foreign") {
      EXPECT_EQ(ReadFileBytes(target + ".journal"), "[settings]\n");
    }
    if (row.journal.empty()) {
      EXPECT_FALSE(FileExists(target + ".journal"));
      EXPECT_FALSE(FileExists(target + ".bak.partial"));
    }
    EXPECT_EQ(ReadFileBytes(target + ".bak"), row.backupExists ? "older" : row.backup == BackupMade ? Original : "");
    // What the front ends make of it.
    EXPECT_EQ(ResultBoxFor(result.status).complaint, row.dialogComplaint);
    EXPECT_EQ(ExitCodeFor(result.status), row.toolExit);
  }
  // The dialog's own test before any run: no path at all.
  EXPECT_EQ(ResultBoxFor(NoFileChosen).complaint, NoFileChosenMessage);
  EXPECT_FALSE(ResultBoxFor(NoFileChosen).startsWithPath);
  // A patch that failed and was put back: a failure in both.
  EXPECT_EQ(ResultBoxFor(PatchFailed).complaint, OpenFailedComplaint);
  EXPECT_EQ(ExitCodeFor(PatchFailed), 1);
}

// A run that died half way left its journal and a half-patched file: the
// next run puts the file back first (so the backup is of the original),
// then patches it whole. A stale partial backup is no backup.
TEST(TargetRun, AnInterruptedRunIsPutBackThenFinished) {
  TempFolder folder;
  std::string path = folder.Path("target.bin");
  WriteFileBytes(path, Original);
  WriteFileBytes(path + ".bak.partial", "Hello, pa");
  {
    // The first run: one of the two changes reached the file, then it died.
    FileHandle handle = OpenTargetFile(path.c_str());
    FileHandle journalHandle = CreateNewFileForUpdate((path + ".journal").c_str());
    ASSERT_TRUE(handle && journalHandle);
    SystemFile file(handle), journalFile(journalHandle);
    JournaledFile journal(file, journalFile);
    ASSERT_TRUE(journal.Begin(HeaderOf(Original)));
    ASSERT_TRUE(journal.Write(0, "J", 1));
    ASSERT_TRUE(journal.Commit());
    CloseFile(journalHandle);
    CloseFile(handle);
  }
  ASSERT_EQ(ReadFileBytes(path), "Jello, patch world");
  TargetRunResult result = RunOn(path, CheckedTarget({{0, 0, "J", ""}, {0, 7, "P", ""}}), true);
  EXPECT_EQ(result.status, Patched);
  EXPECT_TRUE(result.recovered);
  EXPECT_EQ(ReadFileBytes(path), "Jello, Patch world");
  EXPECT_EQ(ReadFileBytes(path + ".bak"), Original);
  EXPECT_FALSE(FileExists(path + ".journal"));
  EXPECT_FALSE(FileExists(path + ".bak.partial"));
}

// The backup is the original in its times and permissions too.
TEST(TargetRun, TheBackupKeepsTheOriginalsTimesAndMode) {
  TempFolder folder;
  std::string path = folder.Path("target.bin");
  WriteFileBytes(path, Original);
  ASSERT_EQ(chmod(path.c_str(), 04751), 0);
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(RunOn(path, CheckedTarget({{0, 0, "J", ""}}), true).status, Patched);
  struct stat backup;
  ASSERT_EQ(stat((path + ".bak").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_mode & 07777, 04751u);
  EXPECT_EQ(backup.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(ReadFileBytes(path + ".bak"), Original);
}

// A private file's copy is private while it is made too, not only once done.
TEST(TargetRun, TheBackupBeingMadeIsAsPrivateAsTheOriginal) {
  TempFolder folder;
  std::string path = folder.Path("target.bin");
  WriteFileBytes(path, Original);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  struct Watch : TargetRunProgress {
    std::string partial;
    std::vector<unsigned> modes;
    void ChecksumBlock(int32_t, int32_t) override {
      struct stat status;
      if (stat(partial.c_str(), &status) == 0) modes.push_back(status.st_mode & 07777);
    }
  } watch;
  watch.partial = path + ".bak.partial";
  ASSERT_EQ(RunOn(path, CheckedTarget({{0, 0, "J", ""}}), true, &watch).status, Patched);
  ASSERT_FALSE(watch.modes.empty());
  for (unsigned mode : watch.modes) EXPECT_EQ(mode, 0600u);
}

// Where the journal cannot be made or written, the run stops before the
// first change: no crash, no backup, no journal, the file as it was.
TEST(TargetRun, AJournalThatCannotBeWrittenStopsTheRunFirst) {
  {
    SCOPED_TRACE("a full disk");
    TempFolder folder;
    SmallDisk disk(folder.Path(""));
    if (disk.mounted()) {
      std::string path = folder.Path("t");
      WriteFileBytes(path, std::string(20000, 'o'));
      disk.Fill(0);
      TargetDescription target = CheckedTarget({{0, 0, "JJ", ""}, {5, 100, "", ""}});
      target.checkSize = target.checkCrc = 0;
      TargetRunResult result = RunOn(path, target, true);
      EXPECT_EQ(result.status, JournalFailed);
      EXPECT_EQ(result.error, DiskFullError);
      EXPECT_EQ(ReadFileBytes(path), std::string(20000, 'o'));
      for (const char* suffix : {".journal", ".bak", ".bak.partial"}) EXPECT_FALSE(FileExists(path + suffix)) << suffix;
    }
  }
  {
    SCOPED_TRACE("a folder nothing can be made in");
    // As root, permission bits do not stop a create; the immutable flag does.
    char folderName[] = "immutable-XXXXXX";
    ASSERT_TRUE(mkdtemp(folderName));
    std::string folder = folderName, path = folder + "/t";
    WriteFileBytes(path, Original);
    if (system(("chattr +i " + folder + " 2>/dev/null").c_str()) == 0) {
      TargetRunResult result = RunOn(path, CheckedTarget({{0, 0, "J", ""}}), true);
      EXPECT_EQ(result.status, JournalFailed);
      EXPECT_EQ(result.error, 5u);
      system(("chattr -i " + folder).c_str());
      EXPECT_EQ(ReadFileBytes(path), Original);
    }
    system(("rm -rf " + folder).c_str());
  }
}

// Special files fail the open test at once: no read, no hang.
TEST(TargetRun, OnlyRegularFilesAreTargets) {
  TempFolder folder;
  std::string fifo = folder.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(20);  // a hang would end the test run rather than stall it
  for (const std::string& path : {fifo, folder.Path(""), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    TargetDescription target = CheckedTarget({{0, 0, "J", ""}});
    target.checkSize = 0;
    TargetRunResult result = RunOn(path, target, true);
    EXPECT_EQ(result.status, OpenFailed);
    EXPECT_EQ(result.error, NotARegularFileError);
    EXPECT_FALSE(FileExists(path + ".bak"));
  }
  alarm(0);
}

// While one run holds the file, a second one fails its open test as "in use".
TEST(TargetRun, ASecondRunOnTheSameFileIsRefused) {
  TempFolder folder;
  std::string path = folder.Path("target.bin");
  WriteFileBytes(path, Original);
  FileHandle first = OpenTargetFile(path.c_str());
  ASSERT_TRUE(first);
  TargetRunResult second = RunOn(path, CheckedTarget({{0, 0, "J", ""}}), true);
  EXPECT_EQ(second.status, OpenFailed);
  EXPECT_EQ(second.error, SharingViolationError);
  CloseFile(first);
  EXPECT_EQ(ReadFileBytes(path), Original);
  EXPECT_EQ(RunOn(path, CheckedTarget({{0, 0, "J", ""}}), false).status, Patched);
}

}  // namespace
